#!/usr/bin/python3
"""Faults seen end to end on mrvn: a kill in the middle of a run, a full disk, read errors,
an unreadable folder, an over-long path.

    test_faults.py PATH/TO/mrvn PATH/TO/fault_shim.so [unittest arguments]

Read and write errors come from the LD_PRELOAD shim of tests/faults (see its header for the
variables); the full disk is a small tmpfs, mounted where this runs as root.
"""

import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_mrvn as fx  # the SSH fixtures: Slot, ssh_bytes  # noqa: E402

MRVN = None
SHIM = None
TEMP_NAME = re.compile(r"^\..*\.[A-Za-z0-9]{6}\.tmp$")


def run(*args, env=None, timeout_s=120):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run([MRVN] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=timeout_s, env=e)


def faulty(**variables):
    """Environment that loads the shim with the given MORVANE_FAULT_* variables."""
    env = {"LD_PRELOAD": SHIM}
    env.update({"MORVANE_FAULT_" + k: str(v) for k, v in variables.items()})
    return env


write, read = fx.write, fx.read


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if TEMP_NAME.match(n))


class FaultCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="mrvn-faults-")
        self.addCleanup(tmp.cleanup)  # cleanups run last first: after anything mounted in it
        self.tmp = tmp.name

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def assertFailedWith(self, r, path, reason):
        self.assertEqual(r.returncode, 1, f"stdout: {r.stdout!r}\nstderr: {r.stderr!r}")
        lines = [l for l in r.stderr.splitlines() if l.startswith(f"mrvn: {path}")]
        self.assertTrue(lines, f"no line naming {path} in {r.stderr!r}")
        self.assertTrue(any(reason in l for l in lines), f"{reason!r} not in {lines!r}")


# --- a kill in the middle of unpack-all ---------------------------------------------------

class KillTest(FaultCase):
    """SIGKILL at random moments of `unpack-all -j 8`: every BMP under its final name is
    whole (its size is the one in its header, its bytes those of a complete run), the rest
    is absent; what else is left is temporary files only."""

    def corpus(self):
        root = self.path("corpus")
        rng = random.Random(7)
        for i in range(90):
            slots = [fx.Slot(f"s{k:03d}", 512, 512, pixels=rng.randbytes(512 * 512),
                             palette=rng.randbytes(1024)) for k in range(3)]
            write(os.path.join(root, f"d{i % 3}", f"t{i:03d}.ssh"), fx.ssh_bytes(slots))
        return root

    def check(self, root, complete, what):
        for name in os.listdir(root):
            p = os.path.join(root, name)
            if name.endswith(".bmp"):
                data = read(p)
                self.assertGreaterEqual(len(data), 6, f"{what}: {name}")
                self.assertEqual(len(data), struct.unpack_from("<I", data, 2)[0], f"{what}: {name}")
                self.assertEqual(data, complete[name], f"{what}: {name}")
            elif not os.path.isdir(p):
                self.assertRegex(name, TEMP_NAME, f"{what}: left behind")

    def test_kill_leaves_every_bmp_whole_or_absent(self):
        root = self.corpus()
        start = time.monotonic()
        r = run("unpack-all", root, "-j", "8")
        took = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        complete = {n: read(os.path.join(root, n)) for n in os.listdir(root) if n.endswith(".bmp")}
        self.assertEqual(len(complete), 270)
        rng = random.Random(11)
        cut_short = 0
        for round_, fresh in enumerate([True] * 4 + [False] * 4):
            what = f"kill {round_ + 1} ({'fresh run' if fresh else 'over earlier output'})"
            if not fresh and round_ == 4:
                self.assertEqual(run("unpack-all", root, "-j", "8").returncode, 0)
            if fresh:
                for n in complete:
                    if os.path.exists(os.path.join(root, n)):
                        os.remove(os.path.join(root, n))
            p = subprocess.Popen([MRVN, "unpack-all", root, "-j", "8"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.05, 0.9) * took)
            if p.poll() is None:
                cut_short += 1
            p.send_signal(signal.SIGKILL)
            p.wait()
            self.check(root, complete, what)
            if not fresh:
                # Over earlier output every file is there, the old or the new one.
                self.assertEqual(sorted(n for n in os.listdir(root) if n.endswith(".bmp")),
                                 sorted(complete), what)
        self.assertGreater(cut_short, 0, "every run ended before its kill: no kill was tested")


# --- a full disk --------------------------------------------------------------------------

class DiskFullTest(FaultCase):
    """Outputs on a 1 MiB tmpfs: a write that does not fit fails with the reason, exit 1,
    and the file that was there stays whole."""

    def setUp(self):
        super().setUp()
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "none", self.disk],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("a 1 MiB tmpfs cannot be mounted here (needs root and mount rights): "
                          + (r.stderr.strip() or f"exit {r.returncode}"))
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])

    def fill(self, keep_free):
        st = os.statvfs(self.disk)
        free = st.f_bavail * st.f_frsize
        write(os.path.join(self.disk, "filler"), bytes(max(0, free - keep_free)))

    def test_existing_outputs_stay_whole(self):
        ssh = self.path("src", "f.ssh")
        write(ssh, fx.ssh_bytes([fx.Slot("0001", 512, 512, pixels=bytes(512 * 512))]))
        big = self.path("src", "big.pal")
        write(big, bytes(range(256)) * 8192)  # 2 MiB
        old = b"old file " * 5000
        cases = [
            (["unpack", ssh, "-o", self.disk], "f.ssh_0001.bmp"),
            (["test-palette", "{dst}"], "hc.pal"),
            (["flip-rb", big, "{dst}"], "flipped.pal"),
        ]
        for args, name in cases:
            with self.subTest(args[0]):
                dst = os.path.join(self.disk, name)
                write(dst, old)
                self.fill(keep_free=100_000)
                r = run(*[a.format(dst=dst) for a in args])
                self.assertFailedWith(r, dst, "No space left on device")
                self.assertEqual(read(dst), old)
                self.assertEqual(leftovers(self.disk), [])
                os.remove(os.path.join(self.disk, "filler"))


# --- read and write errors through the shim ------------------------------------------------

class ReadErrorTest(FaultCase):
    """A source that fails with EIO partway: exit 1, the reason and the source named, the old
    target unchanged and nothing left beside it."""

    def test_palette_tools(self):
        src = self.path("src.pal")
        write(src, bytes(random.Random(3).randbytes(200_000)))
        cases = [
            (["flip-rb", src, "{dst}"], 65536),
            (["convert-ps2-pal", src, "{dst}"], 100),
            (["convert-ps2-pal", src, "{dst}", "--keep-rb"], 0),
        ]
        for args, after in cases:
            with self.subTest(args=" ".join(args[:1] + args[3:]), after=after):
                dst = self.path("dst.pal")
                write(dst, b"old target")
                r = run(*[a.format(dst=dst) for a in args],
                        env=faulty(READ="src.pal", READ_AFTER=after))
                self.assertFailedWith(r, src, "Input/output error")
                self.assertEqual(read(dst), b"old target")
                self.assertEqual(leftovers(self.tmp), [])

    def test_shim_changes_nothing_when_no_fault_is_named(self):
        src, dst = self.path("src.pal"), self.path("dst.pal")
        write(src, bytes(range(8)))
        r = run("--quiet", "flip-rb", src, dst, env=faulty())  # no result line: only faults
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(read(dst), bytes([2, 1, 0, 3, 6, 5, 4, 7]))


class WriteErrorTest(FaultCase):
    """A write that fails partway (ENOSPC from the shim): the existing BMP stays whole, the
    other slots are still written, exit 1 with the reason."""

    def test_unpack_keeps_the_old_bmp(self):
        out = self.path("out")
        ssh = self.path("src", "f.ssh")
        write(ssh, fx.ssh_bytes([fx.Slot("0001", 64, 64), fx.Slot("0002", 8, 8)]))
        old = self.path("out", "f.ssh_0001.bmp")
        write(old, b"old bmp")
        # Only the big slot passes the limit; the folder is matched, as the file being
        # written has no name yet.
        r = run("unpack", ssh, "-o", out, env=faulty(WRITE="/out/", WRITE_AFTER=2000))
        self.assertFailedWith(r, old, "No space left on device")
        self.assertEqual(read(old), b"old bmp")
        self.assertTrue(os.path.isfile(self.path("out", "f.ssh_0002.bmp")))
        self.assertEqual(leftovers(out), [])


# --- folders ------------------------------------------------------------------------------

def big_bytes(members):
    """A BIG archive ("BIGF") holding the (name, bytes) members in order."""
    header = 16 + sum(8 + len(n) + 1 for n, _ in members)
    entries, offset = b"", header
    for name, data in members:
        entries += struct.pack(">II", offset, len(data)) + name.encode() + b"\0"
        offset += len(data)
    body = b"".join(d for _, d in members)
    return (b"BIGF" + struct.pack("<I", header + len(body)) +
            struct.pack(">II", len(members), header) + entries + body)


class FolderTest(FaultCase):
    def test_unreadable_folder_is_reported(self):
        root = self.path("root")
        write(os.path.join(root, "locked", "a.ssh"), fx.ssh_bytes([fx.Slot("0001", 4, 1)]))
        write(os.path.join(root, "open", "b.ssh"), fx.ssh_bytes([fx.Slot("0002", 4, 1)]))
        r = run("unpack-all", root, env=faulty(OPENDIR="/locked"))
        self.assertFailedWith(r, os.path.join(root, "locked"), "Permission denied")
        self.assertTrue(os.path.isfile(os.path.join(root, "b.ssh_0002.bmp")))

    def test_unreadable_folder_fails_the_big_unpack(self):
        # With an archive beside the locked folder and without one: the found archive is
        # still unpacked, and either way the run fails naming the folder.
        for with_archive in (True, False):
            with self.subTest(with_archive=with_archive):
                root = self.path(f"big{int(with_archive)}")
                write(os.path.join(root, "locked", "a.big"), big_bytes([("x.ssh", b"x" * 10)]))
                if with_archive:
                    write(os.path.join(root, "open", "b.big"),
                          big_bytes([("menu.ssh", b"menu bytes")]))
                else:
                    os.makedirs(os.path.join(root, "open"))
                r = run("unpack-big", root, env=faulty(OPENDIR="/locked"))
                self.assertFailedWith(r, os.path.join(root, "locked"), "Permission denied")
                self.assertFalse(os.path.exists(os.path.join(root, "x.ssh")))
                if with_archive:
                    self.assertEqual(read(os.path.join(root, "menu.ssh")), b"menu bytes")

    def test_over_long_folder_gives_its_reason(self):
        deep = self.tmp + "/" + "/".join(["d" * 200] * 30)  # longer than PATH_MAX
        r = run("unpack-all", deep)
        self.assertFailedWith(r, deep, "File name too long")

    def test_over_long_paths_of_the_palette_tools(self):
        deep = self.tmp + "/" + "/".join(["d" * 200] * 30)
        src = self.path("src.pal")
        write(src, bytes(8))
        for args, named in [(["flip-rb", deep + "/x.pal", self.path("y.pal")], deep + "/x.pal"),
                            (["test-palette", deep + "/x.pal"], deep + "/x.pal"),
                            (["flip-rb", src, deep + "/x.pal"], deep + "/x.pal")]:
            with self.subTest(args[0]):
                self.assertFailedWith(run(*args), named, "File name too long")


def main():
    global MRVN, SHIM
    if len(sys.argv) < 3:
        sys.exit("usage: test_faults.py PATH/TO/mrvn PATH/TO/fault_shim.so [unittest arguments]")
    MRVN = os.path.abspath(sys.argv.pop(1))
    SHIM = os.path.abspath(sys.argv.pop(1))
    fx.MRVN = MRVN
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
