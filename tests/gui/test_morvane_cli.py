"""morvane's command line where there is no display: help and the version are printed and the
program ends with 0, without starting the windows."""

import os
import subprocess
import sys
import unittest

MORVANE = sys.argv.pop(1)


def run(*args):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return subprocess.run([MORVANE, *args], env=env, capture_output=True, text=True, timeout=20)


class WithoutDisplay(unittest.TestCase):
    def test_help_and_version(self):
        # --help-all lists the window system's options too: a window application (on the
        # offscreen platform) tells them, and may note its settings on stderr.
        for args, wanted, quiet in [
            (["--help"], "Usage: ", True),
            (["-h"], "Usage: ", True),
            (["--version"], "Morvane 0.1", True),
            (["-v"], "Morvane 0.1", True),
            (["some.ssh", "--help"], "Usage: ", True),
            (["--help-all"], "-platform", False),
        ]:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(wanted, r.stdout)
                if quiet:
                    self.assertEqual(r.stderr, "")

    def test_help_names_the_files_it_opens(self):
        out = run("--help").stdout
        self.assertIn("[FILE...]", out)
        self.assertIn("SSH or FSH files to open", out)

    def test_an_unknown_option_is_an_error(self):
        r = run("--help", "--no-such-option")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no-such-option", r.stderr)
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
