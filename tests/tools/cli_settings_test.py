#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# vennor-cli settings on real files: what it reads, the token never in the clear, the
# problems the status strip names and the exit status.
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.environ["VENNOR_TOOLS_DIR"]
SOURCE = os.environ["VENNOR_SOURCE_DIR"]
TOKEN = "0123456789abcdef0123456789abcdef"


def run(config, prefix=()):
    r = subprocess.run([*prefix, os.path.join(TOOLS, "vennor-cli"), "settings", "--config", config],
                       capture_output=True, timeout=60)
    lines = [json.loads(line) for line in r.stdout.decode().splitlines()]
    return r, {l["key"]: l for l in lines if "key" in l}, [l["problem"] for l in lines if "problem" in l]


class CliSettingsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, data):
        path = os.path.join(self.dir, "vennor.ini")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_the_example_file(self):
        r, keys, problems = run(os.path.join(SOURCE, "config/vennor.ini.example"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(problems, [])
        self.assertEqual(keys["FeedServerAddress"], {"key": "FeedServerAddress", "value": "127.0.0.1", "from": "file"})
        self.assertEqual(keys["IndexQuoteToken"]["value"], "********")
        self.assertEqual(keys["JournalDays"], {"key": "JournalDays", "value": "10", "from": "default"})
        self.assertEqual(keys["StockUrlTemplate"]["from"], "missing")
        self.assertEqual(keys["Theme"], {"key": "Theme", "value": "浅色", "from": "default"})
        # Every key the example names (it names exactly the table's keys).
        with open(os.path.join(SOURCE, "config/vennor.ini.example"), encoding="utf-8") as f:
            named = {m.group(1) for m in (re.match(r"^;?([A-Za-z]+)=", l) for l in f) if m}
        self.assertEqual(set(keys), named)

    def test_files_with_problems(self):
        cases = [
            ("values as written, a bad address and a number out of bounds",
             b"FeedServerAddress=10.0.0\nStockUrlTemplate=https://q.example/s?c={code},x;y\nJournalDays=0\n"
             b"IndexQuoteToken=" + TOKEN.encode() + b"\n" + "Theme= 深色 \nRiseFallColors=蓝涨\n".encode(),
             {"StockUrlTemplate": ("https://q.example/s?c={code},x;y", "file"), "JournalDays": ("10", "default"),
              "Theme": ("深色", "file"), "RiseFallColors": ("红涨绿跌", "default")},
             ["FeedServerAddress 不是 IPv4 地址", "JournalDays 应为 1 到 3650 的整数",
              "RiseFallColors 应为 红涨绿跌、绿涨红跌 或 低调"]),
            ("binary", b"\x00\xff\xfe" * 100, {"FeedServerAddress": ("", "missing")}, ["设置文件不是 UTF-8 文本"]),
            ("huge", b"#" * (1024 * 1024 + 1), {}, ["设置文件超过 1 MiB"]),
        ]
        for name, data, expect, named in cases:
            with self.subTest(name):
                r, keys, problems = run(self.write(data))
                self.assertEqual(r.returncode, 1, r.stderr)
                for key, (value, source) in expect.items():
                    self.assertEqual((keys[key]["value"], keys[key]["from"]), (value, source), key)
                for p in named:
                    self.assertIn(p, problems)
                self.assertNotIn(TOKEN.encode(), r.stdout + r.stderr)
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        r, _, problems = run(fifo)
        self.assertEqual(r.returncode, 1)
        self.assertIn("设置文件不是普通文件", problems)

    def test_a_link_to_a_file_it_cannot_read(self):
        prefix = ()
        if os.geteuid() == 0:
            if not os.access("/usr/bin/setpriv", os.X_OK):
                self.skipTest("root without setpriv: permission bits do not bind")
            prefix = ("/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        target = self.write(b"FeedServerAddress=10.0.0.1\n")
        os.chmod(target, 0)
        link = os.path.join(self.dir, "link.ini")
        os.symlink(target, link)
        r, keys, problems = run(link, prefix)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("设置文件无权读取", problems)
        self.assertEqual(keys["FeedServerAddress"]["from"], "missing")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
