#!/usr/bin/python3
"""The .deb that CPack builds: its control fields (the library dependencies come from
dpkg-shlibdeps) and its file list (the installed layout under /usr, nothing elsewhere).

    test_deb.py --build BUILD_DIR --cpack CPACK
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = CPACK = None
APP_ID = "org.morvane.Morvane"


class Deb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        absent = [t for t in ("dpkg-deb", "dpkg-shlibdeps") if not shutil.which(t)]
        if absent:
            raise unittest.SkipTest(f"not installed: {', '.join(absent)} (Debian: dpkg-dev)")
        cls.top = tempfile.mkdtemp(prefix="morvane-deb-")
        r = subprocess.run([CPACK, "-G", "DEB", "--config",
                            os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.top],
                           capture_output=True, text=True, cwd=cls.top)
        debs = glob.glob(os.path.join(cls.top, "morvane_*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            shutil.rmtree(cls.top, ignore_errors=True)
            raise AssertionError("cpack gave no package:\n" + r.stdout + r.stderr)
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def field(self, name):
        r = subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "morvane")
        self.assertRegex(os.path.basename(self.deb), r"^morvane_\d+\.\d+\.\d+-1_[a-z0-9]+\.deb$")
        self.assertEqual(self.field("Section"), "graphics")
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Description"))
        depends = {re.split(r"[ (]", d.strip())[0] for d in self.field("Depends").split(",")}
        for lib in ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"):
            self.assertIn(lib, depends)
        # Versions come with the libraries dpkg-shlibdeps found.
        self.assertRegex(self.field("Depends"), r"libc6 \(>= [0-9.]+\)")

    def test_file_list(self):
        r = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = {}
        for line in r.stdout.splitlines():
            mode, path = line.split()[0], line.split()[-1]
            entries[path.lstrip(".").rstrip("/")] = mode
        files = {p for p, m in entries.items() if not m.startswith("d")}
        for p in ("/usr/bin/mrvn", "/usr/bin/morvane", "/usr/libexec/morvane/impbig.exe",
                  "/usr/share/morvane/bmp_header.bin", f"/usr/share/applications/{APP_ID}.desktop",
                  f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
                  f"/usr/share/mime/packages/{APP_ID}.xml",
                  f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                  f"/usr/share/icons/hicolor/256x256/apps/{APP_ID}.png",
                  "/usr/share/man/man1/mrvn.1.gz", "/usr/share/man/man1/morvane.1.gz",
                  "/usr/share/bash-completion/completions/mrvn", "/usr/share/doc/morvane/copyright"):
            self.assertIn(p, files)
        self.assertEqual([p for p in files if not p.startswith("/usr/")], [])
        for p in ("/usr/bin/mrvn", "/usr/bin/morvane", "/usr/libexec/morvane/impbig.exe"):
            self.assertEqual(entries[p], "-rwxr-xr-x", p)
        self.assertEqual(entries["/usr/share/morvane/bmp_header.bin"], "-rw-r--r--")

    def test_copyright_names_the_licences(self):
        out = os.path.join(BUILD, "deb-copyright")
        shutil.rmtree(out, ignore_errors=True)
        r = subprocess.run(["dpkg-deb", "-x", self.deb, out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "usr/share/doc/morvane/copyright")) as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"))
        # Every License: field of a stanza has its text in the file.
        used = set(re.findall(r"^License: (\S+)$", text, re.M))
        self.assertEqual(used, {"GPL-3.0-or-later", "BSD-3-clause", "Expat"})
        for name in used:
            self.assertRegex(text, rf"(?m)^License: {re.escape(name)}\n [A-Z]")
        shutil.rmtree(out, ignore_errors=True)


def main():
    global BUILD, CPACK
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--cpack", required=True)
    p.add_argument("rest", nargs=argparse.REMAINDER)
    args = p.parse_args()
    BUILD, CPACK = os.path.abspath(args.build), args.cpack
    unittest.main(argv=[sys.argv[0], "-v", *args.rest])


if __name__ == "__main__":
    main()
