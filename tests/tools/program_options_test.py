#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The four programs' command lines as a user meets them: --help and --version on standard
output with status 0, and anything not understood named on standard error with status 2.
Run with no display at all, so none of these may need one."""
import os
import subprocess
import sys
import unittest

BIN = os.environ["VENNOR_TOOLS_DIR"]
VERSION = sys.argv.pop(1)
PROGRAMS = ["vennor", "vennor-cli", "feed-server", "quote-server"]
NO_DISPLAY = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}


def run(program, *args, env=NO_DISPLAY):
    return subprocess.run([os.path.join(BIN, program), *args], capture_output=True, text=True, env=env,
                          timeout=120)


class ProgramOptionsTest(unittest.TestCase):
    def test_help_and_version(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                r = run(program, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(f"usage: {program}"), r.stdout)
                self.assertIn("--version", r.stdout)
                r = run(program, "--version")
                self.assertEqual((r.returncode, r.stdout), (0, f"{program} {VERSION}\n"), r.stderr)

    def test_command_help(self):
        for command in ["feed", "overview", "names", "history", "settings"]:
            with self.subTest(command=command):
                r = run("vennor-cli", command, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(f"usage: vennor-cli {command}"), r.stdout)
        r = run("feed-server", "--help")
        for option in ("--replay", "--date", "--speed"):
            self.assertIn(option, r.stdout)

    def test_not_understood(self):
        cases = [(program, ["--no-such-option"], "--no-such-option") for program in PROGRAMS] + [
            ("vennor", ["--config"], "--config"),
            ("vennor", ["--config="], "--config"),
            ("vennor-cli", ["bogus-command"], "bogus-command"),
            ("vennor-cli", ["feed", "--bogus"], "--bogus"),
            ("vennor-cli", ["overview", "--passes", "x"], "--passes"),
            ("vennor-cli", ["history", "--bogus"], "--bogus"),
            ("vennor-cli", ["history", "--date", "2024-02-30"], "--date"),
            ("vennor-cli", ["history", "--list", "7"], "--list"),
            ("vennor-cli", ["history", "--journal"], "--journal"),
            ("feed-server", ["--port"], "--port"),
            ("feed-server", ["--replay"], "--replay"),
            ("feed-server", ["--speed", "2"], "--speed"),
            ("feed-server", ["--replay", "journal.sqlite", "--speed", "-1"], "--speed"),
            ("quote-server", ["--port", "70000"], "--port"),
        ]
        for program, args, named in cases:
            with self.subTest(program=program, args=args):
                r = run(program, *args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(named, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_quote_server_listens_where_the_readme_says(self):
        # README and the example settings name port 18080 for the quote stand-in.
        p = subprocess.Popen([os.path.join(BIN, "quote-server"), "--address", "127.0.26.1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(p.stdout.readline(), "quote-server listening on 127.0.26.1:18080\n")
        finally:
            p.terminate()
            p.wait(timeout=30)

    def test_window_rejects_what_qt_leaves(self):
        # Qt takes its own one-dash options; whatever is left is named, before any window.
        offscreen = dict(NO_DISPLAY, QT_QPA_PLATFORM="offscreen")
        for args, named in ((["-no-such-qt-option"], "-no-such-qt-option"), (["stray"], "stray")):
            with self.subTest(args=args):
                r = run("vennor", *args, env=offscreen)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(named, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
