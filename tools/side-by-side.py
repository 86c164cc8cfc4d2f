#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""One Markdown table of two bench runs: figure | before | after | target | met after.

    tools/side-by-side.py BEFORE.json AFTER.json

Each file holds `run_bench.py --json` output (one object per line; other lines are skipped).
Figures are matched by name, a thread id at the end of a name left out ("... (1234)"); a
figure on one side only shows "—" on the other, one without a value (failed, not measured)
"n/a". A value with a floor shows its ratio to it beside it."""
import json
import re
import sys


def load(path):
    figures, seen = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("{"):
                continue
            o = json.loads(line)
            name = re.sub(r" \(\d+\)$", "", o["figure"])
            seen[name] = seen.get(name, 0) + 1
            if seen[name] > 1:
                name += f" #{seen[name]}"
            figures[name] = o
    return figures


def number(x):
    if abs(x) >= 100:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    return f"{x:.3g}"


def cell(o):
    if o is None:
        return "—"
    if o.get("value") is None:
        return "n/a"
    text = number(o["value"])
    if o.get("ratio") is not None:
        text += f" ({o['ratio']:.2f} ×)"
    return text


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    before, after = load(sys.argv[1]), load(sys.argv[2])
    names = list(after) + [n for n in before if n not in after]
    esc = lambda s: str(s).replace("|", "\\|")
    print("| figure | before | after | target | met after |")
    print("| --- | --- | --- | --- | --- |")
    for n in names:
        b, a = before.get(n), after.get(n)
        target = (a or b).get("target") or "—"
        met = "—" if a is None or a.get("met") is None else ("yes" if a["met"] else "NO")
        print(f"| {esc(n)} | {cell(b)} | {cell(a)} | {esc(target)} | {met} |")


if __name__ == "__main__":
    main()
