#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the Debian packages from a built tree with CPack, unpacks them into a temporary
root and checks what a user would get: the files, the dependencies, the desktop files, and
the unpacked programs themselves (versions, help, the window headless to a screenshot)."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None

CLIENT_FILES = {
    "usr/bin/vennor",
    "usr/bin/vennor-cli",
    "usr/lib/vennor/libvennor_daycharts.so",
    "usr/libexec/vennor/vennor-desktop",
    "usr/share/applications/{id}.desktop",
    "usr/share/metainfo/{id}.metainfo.xml",
    "usr/share/icons/hicolor/16x16/apps/{id}.png",
    "usr/share/icons/hicolor/32x32/apps/{id}.png",
    "usr/share/icons/hicolor/48x48/apps/{id}.png",
    "usr/share/icons/hicolor/256x256/apps/{id}.png",
    "usr/share/icons/hicolor/scalable/apps/{id}.svg",
    "usr/share/man/man1/vennor.1.gz",
    "usr/share/man/man1/vennor-cli.1.gz",
    "usr/share/doc/vennor/vennor.ini.example",
    "usr/share/doc/vennor/holidays.txt.example",
    "usr/share/doc/vennor/README.md",
    "usr/share/doc/vennor/README.zh.md",
    "usr/share/doc/vennor/LICENSE",
    "usr/share/lintian/overrides/vennor",
    "usr/share/doc/vennor/copyright",
    "usr/share/doc/vennor/changelog.gz",
}
STANDIN_FILES = {
    "usr/bin/feed-server",
    "usr/bin/quote-server",
    "usr/share/man/man1/feed-server.1.gz",
    "usr/share/man/man1/quote-server.1.gz",
    "usr/share/doc/vennor-stand-ins/copyright",
    "usr/share/doc/vennor-stand-ins/changelog.gz",
}


def run(cmd, **kw):
    kw.setdefault("timeout", 300)
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def files_of(deb):
    """Files and links in a .deb (no folders), without the leading './'."""
    listing = run(["dpkg-deb", "-c", deb], check=True).stdout
    return {line.split()[5][2:] for line in listing.splitlines() if not line.startswith("d")}


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vennor-package-")
        cls.dir = cls.tmp.name
        cpack = run(["cpack", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B",
                     os.path.join(cls.dir, "out")], cwd=cls.dir, timeout=600)
        if cpack.returncode != 0:
            raise AssertionError("cpack failed:\n" + cpack.stdout + cpack.stderr)
        arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        cls.client = os.path.join(cls.dir, "out", f"vennor_{ARGS.version}_{arch}.deb")
        cls.standins = os.path.join(cls.dir, "out", f"vennor-stand-ins_{ARGS.version}_{arch}.deb")
        cls.root = os.path.join(cls.dir, "root")
        for deb in (cls.client, cls.standins):
            if not os.path.isfile(deb):
                raise AssertionError(f"{deb} not built; cpack said:\n{cpack.stdout}")
            subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, rel):
        return os.path.join(self.root, rel)

    def test_file_lists(self):
        client = {f.format(id=ARGS.app_id) for f in CLIENT_FILES}
        self.assertEqual(files_of(self.client), client)
        self.assertEqual(files_of(self.standins), STANDIN_FILES)
        for program in ("vennor", "vennor-cli", "feed-server", "quote-server"):
            self.assertTrue(os.access(self.path("usr/bin/" + program), os.X_OK), program)
        self.assertTrue(os.access(self.path("usr/libexec/vennor/vennor-desktop"), os.X_OK))

    def test_dependencies_come_from_the_binaries(self):
        fields = lambda deb, f: run(["dpkg-deb", "-f", deb, f], check=True).stdout
        client_deps = fields(self.client, "Depends")
        for lib in ("libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libcurl4", "libxlsxwriter", "libqt6charts6"):
            self.assertIn(lib, client_deps)
        for test_only in ("gtest", "benchmark", "httplib"):
            self.assertNotIn(test_only, client_deps)
        # Without a CJK font every Chinese text of the window is boxes: a hard dependency.
        self.assertIn("fonts-wqy-microhei | fonts-noto-cjk", client_deps)
        self.assertIn("qt6-translations-l10n", fields(self.client, "Recommends"))
        self.assertIn("libcpp-httplib", fields(self.standins, "Depends"))

    def test_desktop_files_validate_and_agree(self):
        desktop = self.path(f"usr/share/applications/{ARGS.app_id}.desktop")
        metainfo = self.path(f"usr/share/metainfo/{ARGS.app_id}.metainfo.xml")
        r = run(["desktop-file-validate", desktop])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        r = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        entry = dict(line.split("=", 1) for line in open(desktop, encoding="utf-8") if "=" in line)
        # The menu starts the installed launcher, and the icon is the one in hicolor, named by
        # the app id as the notifications name it.
        self.assertEqual(entry["Exec"].strip(), "/usr/libexec/vennor/vennor-desktop")
        self.assertEqual(entry["Icon"].strip(), ARGS.app_id)
        # The class Qt gives the window's WM_CLASS: the application name.
        self.assertEqual(entry["StartupWMClass"].strip(), "Vennor")
        for key in ("Name[zh_CN]", "Comment[zh_CN]"):
            self.assertIn(key, entry)
        self.assertEqual(set(entry["Categories"].strip().strip(";").split(";")), {"Office", "Finance"})
        meta = open(metainfo, encoding="utf-8").read()
        self.assertIn(f"<launchable type=\"desktop-id\">{ARGS.app_id}.desktop</launchable>", meta)
        self.assertIn(f"<release version=\"{ARGS.version}\"", meta)
        self.assertIn("<caption>", meta)
        self.assertIn("<project_license>GPL-3.0-or-later</project_license>", meta)

    def test_licence_and_machine_readable_copyright(self):
        with open("/usr/share/common-licenses/GPL-3", encoding="utf-8") as f:
            gpl3 = f.read()
        with open(self.path("usr/share/doc/vennor/LICENSE"), encoding="utf-8") as f:
            self.assertEqual(f.read(), gpl3)
        for package in ("vennor", "vennor-stand-ins"):
            with self.subTest(package=package):
                with open(self.path(f"usr/share/doc/{package}/copyright"), encoding="utf-8") as f:
                    text = f.read()
                paragraphs = [p for p in text.split("\n\n") if p.strip()]
                header = paragraphs[0].splitlines()
                self.assertEqual(header[0], "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
                files = [p for p in paragraphs if p.startswith("Files:")]
                self.assertEqual(len(files), 1)
                self.assertIn("\nLicense: GPL-3.0+", files[0])
                self.assertTrue(any(p.startswith("License: GPL-3.0+\n") for p in paragraphs))
                self.assertIn("/usr/share/common-licenses/GPL-3", text)
                self.assertNotIn("all rights reserved", text.lower())

    def test_manual_names_settings_keys_strip_and_files(self):
        r = run(["man", "--nh", "--nj", "-l", "-Tutf8", self.path("usr/share/man/man1/vennor.1.gz")],
                env=dict(os.environ, MANWIDTH="200", LANG="C.UTF-8"))
        self.assertEqual(r.returncode, 0, r.stderr)
        page = re.sub(".\x08", "", r.stdout)  # without the overstrikes that make bold and underline
        for word in ("FeedServerAddress", "IndexQuoteToken", "FeedConnectTimeoutMs", "JournalMaxMiB",
                     "StockUrlTemplate", "F9", "Ctrl+C", "重连中", "设置问题", "vennor.log", "CodeNameMap.txt",
                     "AlertRepeatMinutes", "加入自选", "watchlist.txt"):
            self.assertIn(word, page)

    def test_lintian_finds_no_error(self):
        r = run(["lintian", "--fail-on", "error", self.client, self.standins], timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("\nE: ", "\n" + r.stdout)

    def test_unpacked_programs_answer(self):
        r = run([self.path("usr/bin/vennor"), "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, f"vennor {ARGS.version}\n"))
        r = run([self.path("usr/bin/vennor-cli"), "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("usage: vennor-cli"), r.stdout)

    def test_menu_launcher_runs_the_window_in_the_data_folder(self):
        # The launcher as the menu starts it: the window headless to a screenshot, with the
        # working folder made under XDG_DATA_HOME.
        work = os.path.join(self.dir, "menu")
        data = os.path.join(work, "data")
        shot = os.path.join(work, "window.png")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # A runtime folder of its own: a window of the user's elsewhere would be raised instead.
        runtime = os.path.join(work, "runtime")
        env.update(QT_QPA_PLATFORM="offscreen", HOME=work, XDG_DATA_HOME=data, VENNOR_SCREENSHOT=shot,
                   VENNOR_SCREENSHOT_AFTER_MS="500", VENNOR_CONFIG=os.path.join(work, "no-settings.ini"),
                   XDG_RUNTIME_DIR=runtime)
        os.makedirs(runtime, mode=0o700)
        r = run([self.path("usr/libexec/vennor/vennor-desktop")], env=env, cwd="/", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isdir(os.path.join(data, "vennor")))
        with open(shot, "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(png), 1000)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--app-id", required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.build_dir = os.path.abspath(ARGS.build_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
