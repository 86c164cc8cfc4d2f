#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads the running window through the AT-SPI bus as a screen reader does and checks what
# it finds. Exit 0: as expected; 1: a difference (printed); 77: the window never appeared.
import sys
import time

import pyatspi


def find_app(timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name.lower() in ("vennor", "vennor.bin"):
                return app
        time.sleep(0.3)
    return None


def walk(node, depth=0):
    yield node
    if depth > 12 or node.getRole() == pyatspi.ROLE_TABLE:
        return
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    app = find_app(30)
    if app is None:
        print("SKIP: the window did not appear on the accessibility bus")
        return 77
    deadline = time.time() + 20
    nodes = []
    while time.time() < deadline:
        nodes = list(walk(app))
        if sum(1 for n in nodes if n.getRole() == pyatspi.ROLE_TABLE) >= 5:
            break
        time.sleep(0.3)
    errors = []
    tables = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_TABLE}
    want = {"趋势累计300选股": (6, 4), "热点强势抓板": (6, 4), "抄底出票就买": (4, 4), "竞价异动选股": (4, 4), "综合Vennor": (20, 13)}
    for name, (rows, cols) in want.items():
        if name not in tables:
            errors.append("no table named %s (tables: %s)" % (name, sorted(tables)))
            continue
        t = tables[name].queryTable()
        if (t.nRows, t.nColumns) != (rows, cols):
            errors.append("%s: %dx%d, want %dx%d" % (name, t.nRows, t.nColumns, rows, cols))
    if "综合Vennor" in tables:
        t = tables["综合Vennor"].queryTable()
        header = [t.getColumnHeader(c).name if t.getColumnHeader(c) else None for c in range(t.nColumns)]
        if header[:3] != ["序号", "代码", "名称"]:
            errors.append("ranking headers %s" % header)
        row = [t.getAccessibleAt(0, c).name for c in range(4)]
        if row != ["01", "300301", "Kelvaro", "888.88"]:
            errors.append("ranking row 0 %s" % row)
        # 300301 is on the watch list: its row says so beside its texts, the next row does not.
        marks = [[t.getAccessibleAt(r, c).description for c in range(3)] for r in range(2)]
        if marks != [["自选"] * 3, [""] * 3]:
            errors.append("watch marks of ranking rows 0 and 1 %s" % marks)
    labels = {n.name for n in nodes if n.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)}
    for text in ("综合Vennor", "趋势累计300选股", "13164.43|10.01%", "2000"):
        if text not in labels:
            errors.append("no label %s" % text)
    names = {n.name for n in nodes}
    for text in ("帐号", "密码", "连接状态"):
        if text not in names:
            errors.append("nothing named %s" % text)
    for e in errors:
        print("FAIL:", e)
    if not errors:
        print("read %d tables and %d labels through AT-SPI" % (len(tables), len(labels)))
    return 1 if errors else 0


sys.exit(main())
