#!/usr/bin/python3
"""End-to-end tests of the mrvn command line, run as a subprocess.

    test_mrvn.py PATH/TO/mrvn [unittest arguments]

The SSH fixtures are built here byte by byte (the same layout as tests/fixtures/SshBuilder.h);
BMP files are checked against their expected bytes and opened with Pillow, a reader that
shares no code with ours.
"""

import json
import os
import pty
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    from PIL import Image
except ImportError:  # reported by the test that needs it
    Image = None

MRVN = None  # set from the command line


# --- SSH files from a description -------------------------------------------------------

def block(bid, width, height, data, size=None):
    size = len(data) + 16 if size is None else size
    return (bytes([bid]) + size.to_bytes(3, "little") + struct.pack("<hh", width, height)
            + bytes(8) + bytes(data))


def linear_index(e):
    r = e % 32
    return e + 8 if 8 <= r <= 15 else e - 8 if 16 <= r <= 23 else e


class Slot:
    """One slot: image block, 256-entry palette block, third block, 32 trailer bytes."""

    def __init__(self, name, width, height, pixels=None, palette=None, seed=0):
        rng = random.Random(f"{name!r}{width}x{height}{seed}")
        self.name = name.encode("latin-1") if isinstance(name, str) else bytes(name)
        self.width, self.height = width, height
        n = max(width, 0) * max(height, 0)
        self.pixels = bytes(rng.randrange(256) for _ in range(n)) if pixels is None else pixels
        self.palette = (bytes(rng.randrange(256) for _ in range(1024))
                        if palette is None else palette)
        self.offset = None  # directory offset; by default where the slot is laid

    def body(self):
        return (block(0x7B, self.width, self.height, self.pixels)
                + block(0x21, 256, 1, self.palette) + block(0x6F, 0, 0, bytes(4)) + bytes(32))


def ssh_bytes(slots, count=None):
    at = 16 + 8 * len(slots)
    directory, bodies = b"", b""
    for s in slots:
        off = at + len(bodies) if s.offset is None else s.offset
        directory += s.name.ljust(4, b"\0")[:4] + (off & 0xFFFFFFFF).to_bytes(4, "little")
        bodies += s.body()
    count = len(slots) if count is None else count
    total = at + len(bodies)
    return b"SHPS" + struct.pack("<iI", total, count & 0xFFFFFFFF) + b"G357" + directory + bodies


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def template():
    return read(os.path.join(os.path.dirname(MRVN), "bmp_header.bin"))


def expected_bmp(slot):
    """The file the BMP writer must give for a width that is a multiple of 4."""
    t = template()[:54]
    n = len(slot.pixels)
    head = (t[:2] + struct.pack("<I", 1078 + n) + t[6:18]
            + struct.pack("<ii", slot.width, -slot.height) + t[26:34] + struct.pack("<I", n)
            + t[38:54])
    pal = b"".join(bytes([slot.palette[4 * linear_index(d) + k] for k in (2, 1, 0, 3)])
                   for d in range(256))
    return head + pal + slot.pixels


# The commands that end with a summary line on stderr; the tests run them with --quiet, so that
# stderr holds only what they check, except where the summary itself is the point.
SUMMING = {"unpack", "unpack-all", "export", "unpack-big", "flip-rb", "convert-ps2-pal",
           "test-palette"}


def mrvn(*args, timeout_s=60, summary=False, **kw):
    quiet = ["--quiet"] if not summary and args and args[0] in SUMMING else []
    return subprocess.run([MRVN] + quiet + [str(a) for a in args], capture_output=True,
                          text=True, timeout=timeout_s, **kw)


class MrvnCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="mrvn-test-")
        self.tmp = self._tmp.name
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.out)

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def ssh(self, rel, slots, **kw):
        p = self.path(rel)
        write(p, ssh_bytes(slots, **kw))
        return p

    def assertStatus(self, r, status):
        self.assertEqual(r.returncode, status, f"stdout: {r.stdout!r}\nstderr: {r.stderr!r}")

    def assertErrorLine(self, stderr, path):
        """stderr holds a line "mrvn: PATH: message" with a non-empty message."""
        prefix = f"mrvn: {path}: "
        lines = [l for l in stderr.splitlines() if l.startswith(prefix)]
        self.assertTrue(lines, f"no line starting {prefix!r} in {stderr!r}")
        self.assertTrue(all(len(l) > len(prefix) for l in lines))

    def listing(self, folder):
        return sorted(os.listdir(folder))


# --- list ---------------------------------------------------------------------------------

class ListTest(MrvnCase):
    def test_one_line_per_slot_tab_separated(self):
        slots = [
            Slot("0001", 64, 64),
            Slot(b"AB\0\0", 4, 2),         # zero bytes shown as \0
            Slot(b"\xe9t\xe9 ", 8, 1),      # Windows-1252 to UTF-8, trailing blank kept
            Slot(b"a\tb\0", 4, 1),          # a tab cannot split the columns
            Slot("wide", -32767, 1, pixels=b"\x01"),  # width field 0x8001
            Slot("tall", 1, -2, pixels=b"\x01"),      # height field 0xFFFE
        ]
        f = self.ssh("t.ssh", slots)
        r = mrvn("list", f)
        self.assertStatus(r, 0)
        self.assertEqual(r.stderr, "")
        offsets, at = [], 16 + 8 * len(slots)
        for s in slots:
            offsets.append(at)
            at += len(s.body())
        expected = "".join(f"{i}\t{name}\t{off}\t{w}\t{h}\n" for i, (name, off, w, h) in enumerate([
            ("0001", offsets[0], 64, 64),
            ("AB\\0\\0", offsets[1], 4, 2),
            ("été ", offsets[2], 8, 1),
            ("a\\tb\\0", offsets[3], 4, 1),
            ("wide", offsets[4], -32767, 1),
            ("tall", offsets[5], 1, -2),
        ], start=1))
        self.assertEqual(r.stdout, expected)

    def test_header_line_and_json_of_a_strict_file(self):
        slots = [Slot("0001", 64, 64), Slot(b"AB\0\0", 4, 2), Slot(b"\xe9t\xe9 ", 8, 1)]
        f = self.ssh("t.ssh", slots)
        plain = mrvn("list", f).stdout
        r = mrvn("list", f, "--header")
        self.assertStatus(r, 0)
        self.assertEqual(r.stdout, "slot\tname\toffset\twidth\theight\n" + plain)
        r = mrvn("list", f, "--json")
        self.assertStatus(r, 0)
        listed = json.loads(r.stdout)
        at = 16 + 8 * len(slots)
        self.assertEqual(len(listed), 3)
        for i, (s, got) in enumerate(zip(slots, listed), start=1):
            with self.subTest(slot=i):
                # Names as text, zero bytes as they are (JSON escapes them, nothing is lost).
                self.assertEqual(got["name"], s.name.decode("cp1252"))
                self.assertEqual((got["slot"], got["offset"], got["width"], got["height"]),
                                 (i, at, s.width, s.height))
                self.assertEqual((got["pixelType"], got["paletteColours"], got["longName"]),
                                 ("8-bit", 256, ""))
                # The three blocks and the trailers, where they sit in the file.
                n = s.width * s.height
                self.assertEqual([(x.get("id"), x["offset"], x.get("size")) for x in got["records"]],
                                 [(0x7B, at, n + 16), (0x21, at + n + 16, 1040),
                                  (0x6F, at + n + 1056, 20), (None, at + n + 1076, None)])
                self.assertEqual(got["records"][3]["trailers"], [0, 0])
                at += len(s.body())
        r = mrvn("info", f, "--json")
        self.assertStatus(r, 0)
        info = json.loads(r.stdout)
        self.assertEqual({k: info[k] for k in ("container", "layout", "compression",
                                               "directoryId", "length")},
                         {"container": "SHPS", "layout": "blocks", "compression": None,
                          "directoryId": "G357", "length": os.path.getsize(f)})
        self.assertEqual([x["records"] for x in info["slots"]],
                         [x["records"] for x in listed])
        self.assertEqual(mrvn("list", f, "--json", "--header").returncode, 2)

    def test_shared_and_out_of_order_offsets_are_listed_as_stored(self):
        a, b = Slot("aaaa", 4, 1), Slot("bbbb", 4, 1)
        first = 16 + 8 * 3
        c = Slot("cccc", 4, 1)
        c.offset = first  # shares slot 1's bytes
        f = self.ssh("t.ssh", [a, b, c])
        r = mrvn("list", f)
        self.assertStatus(r, 0)
        self.assertEqual([l.split("\t")[2] for l in r.stdout.splitlines()],
                         [str(first), str(first + len(a.body())), str(first)])

    def test_unreadable_files(self):
        bad_offset = Slot("neg!", 4, 1)
        bad_offset.offset = 0x80000000  # a negative offset: no file position
        cases = {
            "missing": None,
            "count0": ssh_bytes([Slot("0001", 4, 1)], count=0),
            "negcount": ssh_bytes([Slot("0001", 4, 1)], count=-1),
            "hugecount": ssh_bytes([Slot("0001", 4, 1)], count=0x7FFFFFFF),
            "negoffset": ssh_bytes([bad_offset]),
            "short": ssh_bytes([Slot("0001", 64, 64)])[:-100],
            "empty": b"",
        }
        for name, data in cases.items():
            with self.subTest(name):
                p = self.path(name + ".ssh")
                if data is not None:
                    write(p, data)
                r = mrvn("list", p)
                self.assertStatus(r, 1)
                self.assertEqual(r.stdout, "")
                self.assertErrorLine(r.stderr, p)


# --- unpack and unpack-all ----------------------------------------------------------------

class UnpackTest(MrvnCase):
    def test_every_slot_of_every_file(self):
        a = self.ssh("src/a.ssh", [Slot("0001", 8, 2), Slot("logo", 4, 4)])
        b = self.ssh("src/B.SSH", [Slot("0000", 4, 1)])
        r = mrvn("unpack", a, b, "-o", self.out)
        self.assertStatus(r, 0)
        self.assertEqual(r.stderr, "")
        self.assertEqual(self.listing(self.out),
                         ["B.SSH_0000.bmp", "a.ssh_0001.bmp", "a.ssh_logo.bmp"])

    def test_unreadable_file_is_reported_and_the_others_are_written(self):
        a = self.ssh("src/a.ssh", [Slot("0001", 4, 1)])
        bad = self.ssh("src/bad.ssh", [Slot("0001", 4, 1)], count=0)
        missing = self.path("src", "missing.ssh")
        c = self.ssh("src/c.ssh", [Slot("0002", 4, 1)])
        r = mrvn("unpack", a, bad, missing, c, "-o", self.out)
        self.assertStatus(r, 1)
        self.assertErrorLine(r.stderr, bad)
        self.assertErrorLine(r.stderr, missing)
        self.assertEqual(len(r.stderr.splitlines()), 2, r.stderr)
        self.assertEqual(self.listing(self.out), ["a.ssh_0001.bmp", "c.ssh_0002.bmp"])

    def test_missing_output_folder(self):
        a = self.ssh("src/a.ssh", [Slot("0001", 4, 1)])
        # A missing output folder is made, with its parents ...
        made = self.path("made", "deeper")
        self.assertStatus(mrvn("unpack", a, "-o", made), 0)
        self.assertEqual(os.listdir(made), ["a.ssh_0001.bmp"])
        # ... unless it cannot be: then nothing is written.
        write(self.path("plain"), b"x")
        nowhere = self.path("plain", "sub")
        r = mrvn("unpack", a, "-o", nowhere)
        self.assertStatus(r, 1)
        self.assertErrorLine(r.stderr, nowhere)
        self.assertFalse(os.path.exists(nowhere))

    def test_existing_bmp_is_replaced(self):
        s = Slot("0001", 4, 1)
        a = self.ssh("src/a.ssh", [s])
        target = os.path.join(self.out, "a.ssh_0001.bmp")
        write(target, b"x" * 5000)
        self.assertStatus(mrvn("unpack", a, "-o", self.out), 0)
        self.assertEqual(read(target), expected_bmp(s))

    def test_names_keep_trailing_blanks_and_replace_zero_bytes(self):
        a = self.ssh("src/a.ssh", [Slot("ab  ", 4, 1), Slot(b"cd\0\0", 4, 1)])
        self.assertStatus(mrvn("unpack", a, "-o", self.out), 0)
        self.assertEqual(self.listing(self.out), ["a.ssh_ab  .bmp", "a.ssh_cd__.bmp"])


class UnpackAllTest(MrvnCase):
    def test_subfolders_first_and_everything_lands_in_the_folder(self):
        # Two files named t.ssh: the subfolder's comes first and keeps t.ssh_0001.bmp; the
        # folder's own writes its picture beside it under t.ssh_0001~2.bmp.
        own = Slot("0001", 4, 1, pixels=b"\x01\x01\x01\x01")
        sub = Slot("0001", 4, 1, pixels=b"\x02\x02\x02\x02")
        self.ssh("out/t.ssh", [own])
        self.ssh("out/sub/t.ssh", [sub])
        self.ssh("out/sub/deeper/b.SSH", [Slot("0002", 4, 1), Slot("0003", 8, 1)])
        self.ssh("out/sub/c.Ssh", [Slot("0004", 4, 1)])
        self.ssh("out/pack.ssh/e.ssh", [Slot("0005", 4, 1)])  # a folder, searched like any
        write(self.path("out", "notes.txt"), b"not an SSH file")
        write(self.path("out", "sub", "x.ssh.bak"), b"neither")
        r = mrvn("unpack-all", self.out)
        self.assertStatus(r, 0)
        self.assertEqual(r.stderr, "")
        self.assertEqual(
            [n for n in self.listing(self.out) if n.endswith(".bmp")],
            ["b.SSH_0002.bmp", "b.SSH_0003.bmp", "c.Ssh_0004.bmp", "e.ssh_0005.bmp",
             "t.ssh_0001.bmp", "t.ssh_0001~2.bmp"])
        self.assertEqual(read(os.path.join(self.out, "t.ssh_0001.bmp")), expected_bmp(sub))
        self.assertEqual(read(os.path.join(self.out, "t.ssh_0001~2.bmp")), expected_bmp(own))
        for base, _dirs, names in os.walk(self.path("out")):
            if base == self.out:
                continue
            self.assertFalse([n for n in names if n.endswith(".bmp")], base)

    def test_order_within_a_subfolder_tree(self):
        # sub/x/t.ssh is unpacked before sub/t.ssh, which is unpacked before the folder's own
        # files: the first file of a name keeps it, whatever the number of workers.
        deep_t = Slot("0001", 4, 1, pixels=b"\x03" * 4)
        sub_t = Slot("0001", 4, 1, pixels=b"\x04" * 4)
        sub_u = Slot("0001", 4, 1, pixels=b"\x05" * 4)
        deep_u = Slot("0001", 4, 1, pixels=b"\x06" * 4)
        self.ssh("out/sub/x/t.ssh", [deep_t])
        self.ssh("out/sub/t.ssh", [sub_t])
        self.ssh("out/sub/u.ssh", [sub_u])
        self.ssh("out/sub/x/u.ssh", [deep_u])
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                self.assertStatus(mrvn("unpack-all", self.out, "-j", jobs), 0)
                for name, slot in (("t.ssh_0001.bmp", deep_t), ("t.ssh_0001~2.bmp", sub_t),
                                   ("u.ssh_0001.bmp", deep_u), ("u.ssh_0001~2.bmp", sub_u)):
                    self.assertEqual(read(os.path.join(self.out, name)), expected_bmp(slot),
                                     name)
                for name in os.listdir(self.out):
                    if name.endswith(".bmp"):
                        os.remove(os.path.join(self.out, name))

    def test_unreadable_file_is_reported_and_skipped(self):
        self.ssh("out/a.ssh", [Slot("0001", 4, 1)])
        bad = self.path("out", "sub", "bad.ssh")
        write(bad, b"SHPS\0\0\0\0")  # ends inside the header
        self.ssh("out/sub/z.ssh", [Slot("0002", 4, 1)])
        r = mrvn("unpack-all", self.out)
        self.assertStatus(r, 1)
        self.assertErrorLine(r.stderr, bad)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertEqual([n for n in self.listing(self.out) if n.endswith(".bmp")],
                         ["a.ssh_0001.bmp", "z.ssh_0002.bmp"])

    def test_folder_without_ssh_files(self):
        write(self.path("out", "sub", "readme.txt"), b"x")
        r = mrvn("unpack-all", self.out)
        self.assertStatus(r, 0)
        self.assertEqual((r.stdout, r.stderr), ("", ""))
        self.assertEqual(self.listing(self.out), ["sub"])

    def test_missing_folder(self):
        nowhere = self.path("nowhere")
        r = mrvn("unpack-all", nowhere)
        self.assertStatus(r, 1)
        self.assertErrorLine(r.stderr, nowhere)

    def test_no_file_found_names_what_was_searched(self):
        write(self.path("out", "sub", "car.fsh"), b"x")
        for extra, said in (([], "no file to unpack under {} (searched *.ssh); --fsh takes "
                                 "*.fsh, *.fsb and *.qfs too"),
                            (["--fsh"], None)):
            with self.subTest(extra=extra):
                r = mrvn("unpack-all", self.path("out", "sub", "none") if extra else self.out,
                         *extra, summary=True)
                if said:
                    self.assertStatus(r, 0)
                    self.assertEqual(r.stderr, "mrvn: " + said.format(self.out) + "\n")
        os.mkdir(self.path("empty"))
        r = mrvn("unpack-all", self.path("empty"), "--fsh", summary=True)
        self.assertStatus(r, 0)
        self.assertEqual(r.stderr, f"mrvn: no file to unpack under {self.path('empty')} "
                                   "(searched *.ssh, *.fsh, *.fsb, *.qfs)\n")


class NameClashTest(MrvnCase):
    """No picture of a run replaces another: a later file whose output name is taken writes
    NAME~2.bmp (then ~3, ...: the first name that no file of the run has)."""

    def make_clashing_files(self, root):
        # a, b and c are searched in that order: b's "AAAA" clashes with a's and gets ~2, c's
        # finds ~2 taken by b and gets ~3; the names that no earlier file has stay as they are.
        slots = {
            "a": [Slot("AAAA", 4, 1, seed=1), Slot("CCCC", 4, 1, seed=2)],
            "b": [Slot("AAAA", 4, 1, seed=3), Slot("EEEE", 4, 1, seed=4)],
            "c": [Slot("AAAA", 4, 1, seed=5), Slot("CCCC", 4, 1, seed=6)],
        }
        for folder, file_slots in slots.items():
            self.ssh(os.path.join(root, folder, "x.ssh"), file_slots)
        return slots

    def test_flat_run_keeps_every_picture_whatever_the_workers(self):
        slots = self.make_clashing_files("src")
        expected = {
            "x.ssh_AAAA.bmp": slots["a"][0], "x.ssh_CCCC.bmp": slots["a"][1],
            "x.ssh_AAAA~2.bmp": slots["b"][0], "x.ssh_EEEE.bmp": slots["b"][1],
            "x.ssh_AAAA~3.bmp": slots["c"][0], "x.ssh_CCCC~2.bmp": slots["c"][1],
        }
        for jobs in ("1", "3", "8"):
            with self.subTest(jobs=jobs):
                out = self.path("out" + jobs)
                r = mrvn("unpack-all", self.path("src"), "-o", out, "-j", jobs, summary=True)
                self.assertStatus(r, 0)
                self.assertEqual(self.listing(out), sorted(expected))
                for name, slot in expected.items():
                    self.assertEqual(read(os.path.join(out, name)), expected_bmp(slot), name)
                self.assertEqual(r.stderr.splitlines()[-1],
                                 f"mrvn: 6 slots of 3 files written to {out}; 3 names clashed "
                                 "with an earlier file's and got a suffix (NAME~2, ...)")
                for folder, n in (("b", "1 picture"), ("c", "2 pictures")):
                    self.assertIn(f"mrvn: {self.path('src', folder, 'x.ssh')}: {n} "
                                  "written as NAME~N", r.stderr)

    def test_tree_writes_each_file_into_its_own_folder(self):
        slots = self.make_clashing_files("src")
        self.ssh("src/top.ssh", [Slot("TTTT", 4, 1)])
        for target in (None, self.path("mirror", "deep")):
            with self.subTest(target=target):
                args = ["-o", target] if target else []
                r = mrvn("unpack-all", self.path("src"), "--tree", *args, summary=True)
                self.assertStatus(r, 0)
                self.assertNotIn("clashed", r.stderr)
                root = target or self.path("src")
                for folder, file_slots in slots.items():
                    for s in file_slots:
                        name = "x.ssh_" + s.name.decode() + ".bmp"
                        self.assertEqual(read(os.path.join(root, folder, name)), expected_bmp(s))
                    self.assertEqual(len([n for n in os.listdir(os.path.join(root, folder))
                                          if n.endswith(".bmp")]), len(file_slots))
                self.assertTrue(os.path.isfile(os.path.join(root, "top.ssh_TTTT.bmp")))

    def test_unpack_of_two_files_of_one_name(self):
        a = self.ssh("a/x.ssh", [Slot("0001", 4, 1, seed=1)])
        b = self.ssh("b/x.ssh", [Slot("0001", 4, 1, seed=2), Slot("0002", 4, 1, seed=3)])
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                out = self.path("out" + jobs)
                r = mrvn("unpack", a, b, "-o", out, "-j", jobs, summary=True)
                self.assertStatus(r, 0)
                self.assertEqual(self.listing(out),
                                 ["x.ssh_0001.bmp", "x.ssh_0001~2.bmp", "x.ssh_0002.bmp"])
                self.assertEqual(read(os.path.join(out, "x.ssh_0001~2.bmp")),
                                 expected_bmp(Slot("0001", 4, 1, seed=2)))
                self.assertTrue(r.stderr.endswith(
                    f"3 slots written to {out}; 1 name clashed with an earlier file's and got "
                    "a suffix (NAME~2, ...)\n"), r.stderr)

    def test_unreadable_input_leaves_no_empty_folder(self):
        good = self.ssh("m.ssh", [Slot("0001", 4, 1)])
        for args in (["unpack", self.path("nosuch.ssh")], ["export", self.path("nosuch.ssh"),
                                                            "--raw"]):
            with self.subTest(args=args[0]):
                target = self.path("X", "Y")
                r = mrvn(*args, "-o", target)
                self.assertStatus(r, 1)
                self.assertFalse(os.path.exists(self.path("X")))
        # A folder that was there already stays, and one with a file in it is kept.
        self.assertStatus(mrvn("unpack", self.path("nosuch.ssh"), "-o", self.out), 1)
        self.assertTrue(os.path.isdir(self.out))
        self.assertStatus(mrvn("unpack", self.path("nosuch.ssh"), good, "-o",
                               self.path("X", "Y")), 1)
        self.assertEqual(self.listing(self.path("X", "Y")), ["m.ssh_0001.bmp"])


# --- export -------------------------------------------------------------------------------

class ExportTest(MrvnCase):
    def six_slots(self):
        return [Slot(f"s{i}  "[:4] if i % 2 else f"{i:04d}", 4 * i, i, seed=i) for i in range(1, 7)]

    def test_raw_is_the_stored_bytes(self):
        slots = self.six_slots()
        slots[1].palette = bytes(range(256)) * 4 + b"tail"  # a palette block of size 1044
        f = self.ssh("m.ssh", slots)
        r = mrvn("export", f, "-o", self.out, "--raw")
        self.assertStatus(r, 0)
        self.assertEqual(r.stderr, "")
        for i, s in enumerate(slots, start=1):
            name = s.name.decode().rstrip(" ")
            with self.subTest(slot=i):
                self.assertEqual(read(os.path.join(self.out, f"m.ssh_{name}.raw")), s.pixels)
                self.assertEqual(read(os.path.join(self.out, f"m.ssh_{name}.pal")), s.palette)
        self.assertEqual(len(os.listdir(self.out)), 12)

    def test_bmp_and_slot_lists(self):
        slots = self.six_slots()
        f = self.ssh("m.ssh", slots)
        names = [s.name.decode().rstrip(" ") for s in slots]
        cases = [
            ("1,3-5", [1, 3, 4, 5]),
            ("6", [6]),
            ("2-2,6,1", [1, 2, 6]),
            (None, [1, 2, 3, 4, 5, 6]),
        ]
        for fmt in ("--bmp", "--raw"):
            for spec, chosen in cases:
                with self.subTest(fmt=fmt, slots=spec):
                    out = tempfile.mkdtemp(dir=self.tmp)
                    args = ["export", f, "-o", out, fmt] + ([] if spec is None else ["--slots", spec])
                    r = mrvn(*args)
                    self.assertStatus(r, 0)
                    exts = [".bmp"] if fmt == "--bmp" else [".pal", ".raw"]
                    self.assertEqual(self.listing(out),
                                     sorted(f"m.ssh_{names[i - 1]}{e}" for i in chosen for e in exts))
        # Widths 4 * i are multiples of 4: the files are exact.
        out = tempfile.mkdtemp(dir=self.tmp)
        self.assertStatus(mrvn("export", f, "-o", out, "--bmp"), 0)
        for i, s in enumerate(slots, start=1):
            with self.subTest(slot=i):
                self.assertEqual(read(os.path.join(out, f"m.ssh_{names[i - 1]}.bmp")),
                                 expected_bmp(s))

    def test_trailing_blanks_trimmed_leading_and_inner_kept(self):
        f = self.ssh("m.ssh", [Slot("ab  ", 4, 1), Slot(" a b", 4, 1), Slot("c \0 ", 4, 1)])
        self.assertStatus(mrvn("export", f, "-o", self.out, "--bmp"), 0)
        self.assertEqual(self.listing(self.out),
                         ["m.ssh_ a b.bmp", "m.ssh_ab.bmp", "m.ssh_c _.bmp"])

    def check_bad_slot_lists(self, specs):
        f = self.ssh("m.ssh", self.six_slots())
        for spec in specs:
            with self.subTest(slots=spec):
                out = tempfile.mkdtemp(dir=self.tmp)
                r = mrvn("export", f, "-o", out, "--bmp", "--slots", spec)
                self.assertStatus(r, 2)
                self.assertIn("mrvn", r.stderr)
                self.assertEqual(os.listdir(out), [])

    def test_bad_slot_lists_are_usage_errors(self):
        self.check_bad_slot_lists(["0", "7", "3-1", "a", "1,,2", "-2", "1-", "1;2", " 1",
                                   "99999999999", "1,7"])

    def test_empty_slot_list_is_a_usage_error(self):
        self.check_bad_slot_lists([""])

    def test_unreadable_file(self):
        missing = self.path("missing.ssh")
        r = mrvn("export", missing, "-o", self.out, "--raw")
        self.assertStatus(r, 1)
        self.assertErrorLine(r.stderr, missing)


class WriteFailureTest(MrvnCase):
    """An output name taken by a folder cannot be written: that file is reported (exit 1),
    every other file is still written."""

    def test_blocked_outputs(self):
        src = self.ssh("src/f.ssh", [Slot("0001", 4, 1), Slot("0002", 4, 1), Slot("0003", 4, 1)])
        cases = [
            (["unpack", src, "-o", "{out}"], "f.ssh_0002.bmp", ["f.ssh_0001.bmp", "f.ssh_0003.bmp"]),
            (["export", src, "-o", "{out}", "--bmp"], "f.ssh_0002.bmp",
             ["f.ssh_0001.bmp", "f.ssh_0003.bmp"]),
            (["export", src, "-o", "{out}", "--raw"], "f.ssh_0002.raw",
             ["f.ssh_0001.pal", "f.ssh_0001.raw", "f.ssh_0002.pal", "f.ssh_0003.pal",
              "f.ssh_0003.raw"]),
        ]
        for args, blocked, written in cases:
            with self.subTest(args=" ".join(args[:1] + args[4:])):
                out = tempfile.mkdtemp(dir=self.tmp)
                os.mkdir(os.path.join(out, blocked))
                r = mrvn(*[a.format(out=out) for a in args])
                self.assertStatus(r, 1)
                self.assertIn(os.path.join(out, blocked), r.stderr)
                self.assertTrue(r.stderr.startswith("mrvn: "), r.stderr)
                self.assertEqual(sorted(n for n in os.listdir(out) if n != blocked), written)

    def test_unpack_all_goes_on_after_a_blocked_slot(self):
        self.ssh("out/sub/a.ssh", [Slot("0001", 4, 1), Slot("0002", 4, 1)])
        self.ssh("out/b.ssh", [Slot("0003", 4, 1)])
        os.mkdir(os.path.join(self.out, "a.ssh_0001.bmp"))
        r = mrvn("unpack-all", self.out)
        self.assertStatus(r, 1)
        self.assertErrorLine(r.stderr, os.path.join(self.out, "a.ssh_0001.bmp"))
        self.assertTrue(os.path.isfile(os.path.join(self.out, "a.ssh_0002.bmp")))
        self.assertTrue(os.path.isfile(os.path.join(self.out, "b.ssh_0003.bmp")))


# --- slot names that look like paths -------------------------------------------------------

class SlotNamePathTest(MrvnCase):
    NAMES = [("../x", "f.ssh_.._x"), ("a/b", "f.ssh_a_b_"), ("/etc", "f.ssh__etc"),
             ("..//", "f.ssh_..__")]

    def test_every_write_stays_in_the_folder(self):
        f = self.ssh("src/f.ssh", [Slot(n, 4, 1) for n, _ in self.NAMES])
        runs = [
            (["unpack", f, "-o", self.out], [".bmp"]),
            (["export", f, "-o", self.out, "--bmp"], [".bmp"]),
            (["export", f, "-o", self.out, "--raw"], [".pal", ".raw"]),
        ]
        for args, exts in runs:
            with self.subTest(args[0] + " " + args[-1]):
                for n in os.listdir(self.out):
                    os.remove(os.path.join(self.out, n))
                before = sorted(os.listdir(self.tmp)), sorted(os.listdir(self.path("src")))
                self.assertStatus(mrvn(*args), 0)
                self.assertEqual(self.listing(self.out),
                                 sorted(stem + e for _, stem in self.NAMES for e in exts))
                self.assertEqual((sorted(os.listdir(self.tmp)), sorted(os.listdir(self.path("src")))),
                                 before)

    def test_unpack_all(self):
        self.ssh("out/sub/f.ssh", [Slot(n, 4, 1) for n, _ in self.NAMES])
        self.assertStatus(mrvn("unpack-all", self.out), 0)
        self.assertEqual([n for n in self.listing(self.out) if n.endswith(".bmp")],
                         sorted(stem + ".bmp" for _, stem in self.NAMES))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["out"])
        self.assertEqual(sorted(os.listdir(self.path("out", "sub"))), ["f.ssh"])


    def test_symlink_at_an_output_name_is_replaced_not_followed(self):
        f = self.ssh("src/f.ssh", [Slot("0001", 4, 1)])
        outside = self.path("outside.txt")
        write(outside, b"keep me")
        for args, name in [(["unpack", f, "-o", self.out], "f.ssh_0001.bmp"),
                           (["export", f, "-o", self.out, "--raw"], "f.ssh_0001.pal")]:
            with self.subTest(args[0]):
                link = os.path.join(self.out, name)
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(outside, link)
                self.assertStatus(mrvn(*args), 0)
                self.assertFalse(os.path.islink(link))
                self.assertEqual(read(outside), b"keep me")


class SpecialFileTest(MrvnCase):
    """A FIFO named like an SSH file must be refused, not waited on: nobody will ever write
    to it. (The same holds for any file that is not a regular file.)"""

    def fifo(self, rel):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        os.mkfifo(p)
        return p

    def test_fifo_is_reported_not_waited_on(self):
        pipe = self.fifo("out/sub/pipe.ssh")
        self.ssh("out/a.ssh", [Slot("0001", 4, 1)])
        for args in (["list", pipe], ["unpack", pipe, "-o", self.out],
                     ["export", pipe, "-o", self.out, "--raw"], ["unpack-all", self.out]):
            with self.subTest(args[0]):
                try:
                    r = mrvn(*args, timeout_s=10)
                except subprocess.TimeoutExpired:
                    self.fail(f"mrvn {args[0]} waits on a FIFO")
                self.assertStatus(r, 1)
                self.assertErrorLine(r.stderr, pipe)
        self.assertTrue(os.path.isfile(os.path.join(self.out, "a.ssh_0001.bmp")))


# --- palette tools --------------------------------------------------------------------------

class PaletteTest(MrvnCase):
    def test_flip_rb(self):
        rng = random.Random(5)
        for n in [0, 3, 6, 1024, 4096 + 2]:
            with self.subTest(length=n):
                src, dst = self.path(f"p{n}.pal"), self.path(f"f{n}.pal")
                data = bytes(rng.randrange(256) for _ in range(n))
                write(src, data)
                write(dst, b"old" * 3000)  # a longer target is replaced
                r = mrvn("flip-rb", src, dst)
                self.assertStatus(r, 0)
                # Only bytes past the last whole entry are worth a word.
                self.assertEqual(r.stderr, "" if n % 4 == 0 else
                                 f"mrvn: {src}: {n} bytes, not whole 4-byte entries: the last "
                                 f"{n % 4} left out\n")
                expect = b"".join(bytes([data[i + 2], data[i + 1], data[i], data[i + 3]])
                                  for i in range(0, n - n % 4, 4))
                self.assertEqual(read(dst), expect)

    def test_convert_ps2_pal(self):
        rng = random.Random(6)
        for n in [1024, 64, 2048 + 3, 2]:
            src = self.path(f"ps2_{n}.pal")
            data = bytes(rng.randrange(256) for _ in range(n))
            write(src, data)
            for keep in (False, True):
                with self.subTest(length=n, keep_rb=keep):
                    dst = self.path(f"lin_{n}_{keep}.pal")
                    write(dst, b"z" * 1500)
                    r = mrvn("convert-ps2-pal", src, dst, *(["--keep-rb"] if keep else []))
                    self.assertStatus(r, 0)
                    expect = bytearray(1024)
                    for e in range(min(n // 4, 256)):
                        b = data[4 * e:4 * e + 4]
                        if not keep:
                            b = bytes([b[2], b[1], b[0], b[3]])
                        d = linear_index(e)
                        expect[4 * d:4 * d + 4] = b
                    self.assertEqual(read(dst), bytes(expect))

    def test_result_line_and_a_warning_for_a_source_of_the_wrong_size(self):
        ssh = ssh_bytes([Slot("0001", 64, 64)])  # an SSH file given as a palette
        cases = [
            # tool, source bytes, warning after "mrvn: SRC: " (None: none), result line
            ("convert-ps2-pal", bytes(1024), None, "256 colours in linear order written to"),
            ("convert-ps2-pal", bytes(2 << 20),
             "2097152 bytes where a PS2 palette has 1024 (256 colours): only the first 1024 "
             "were used", "256 colours in linear order written to"),
            ("convert-ps2-pal", bytes(64), "64 bytes where a PS2 palette has 1024 (256 "
             "colours): 16 colours, the other 240 are zero", "256 colours in linear order"),
            ("convert-ps2-pal", ssh, "an SSH image container (SHPS), not a palette: its bytes "
             "were taken as colours", "256 colours in linear order written to"),
            ("flip-rb", bytes(4096), None, "1024 entries written to"),
            ("flip-rb", ssh, "an SSH image container (SHPS), not a palette",
             f"{len(ssh) // 4} entries written to"),
            ("flip-rb", b"BIGF" + bytes(12), "a BIG archive, not a palette", "4 entries"),
        ]
        for i, (tool, data, warning, result) in enumerate(cases):
            with self.subTest(tool=tool, size=len(data)):
                src, dst = self.path(f"src{i}"), self.path(f"dst{i}")
                write(src, data)
                r = mrvn(tool, src, dst, summary=True)
                self.assertStatus(r, 0)
                lines = r.stderr.splitlines()
                self.assertTrue(lines[-1].startswith("mrvn: " + result), lines)
                self.assertTrue(lines[-1].endswith(" " + dst), lines)
                if warning is None:
                    self.assertEqual(len(lines), 1, lines)
                else:
                    self.assertEqual(len(lines), 2, lines)
                    self.assertTrue(lines[0].startswith(f"mrvn: {src}: {warning}"), lines)
                # --quiet leaves out the result line, never the warning.
                r = mrvn(tool, src, dst)
                self.assertEqual(r.stderr.splitlines(), lines[:-1])
        r = mrvn("test-palette", self.path("test.pal"), summary=True)
        self.assertStatus(r, 0)
        self.assertEqual(r.stderr, "mrvn: test palette of 2,097,152 colours written to "
                                   f"{self.path('test.pal')}\n")

    def test_convert_telling_entries(self):
        src, dst = self.path("ps2.pal"), self.path("lin.pal")
        write(src, b"".join(bytes([e, 0x11, 0xFF - e, 0x80]) for e in range(256)))
        self.assertStatus(mrvn("convert-ps2-pal", src, dst), 0)
        out = read(dst)
        self.assertEqual(out[4 * 16:4 * 17], bytes([0xFF - 8, 0x11, 8, 0x80]))
        self.assertEqual(out[4 * 8:4 * 9], bytes([0xFF - 16, 0x11, 16, 0x80]))
        self.assertEqual(out[0:4], bytes([0xFF, 0x11, 0, 0x80]))

    def test_test_palette(self):
        dst = self.path("hc.pal")
        write(dst, b"\xff" * 7_000_000)
        r = mrvn("test-palette", dst)
        self.assertStatus(r, 0)
        data = read(dst)
        self.assertEqual(len(data), 6291456)
        self.assertEqual(data[:6], bytes([0, 0, 0, 0, 0, 1]))
        self.assertEqual(data[-3:], bytes([0x7F, 0x7F, 0x7F]))
        self.assertEqual(data[49149:49155], bytes([0, 0x7F, 0x7F, 1, 0, 0]))
        self.assertLessEqual(max(data), 0x7F)

    def test_failures(self):
        missing = self.path("missing.pal")
        keep = self.path("keep.pal")
        write(keep, b"untouched")
        nodir = self.path("nodir", "x.pal")
        write(self.path("src.pal"), bytes(16))
        cases = [
            (["flip-rb", missing, keep], missing),
            (["convert-ps2-pal", missing, keep], missing),
            (["convert-ps2-pal", missing, keep, "--keep-rb"], missing),
            (["flip-rb", self.path("src.pal"), nodir], nodir),
            (["convert-ps2-pal", self.path("src.pal"), nodir], nodir),
            (["test-palette", nodir], nodir),
        ]
        for args, named in cases:
            with self.subTest(args=args[0]):
                r = mrvn(*args)
                self.assertStatus(r, 1)
                self.assertErrorLine(r.stderr, named)
                self.assertEqual(read(keep), b"untouched")
                self.assertFalse(os.path.exists(nodir))


# --- usage, help, version, progress ---------------------------------------------------------

SUBCOMMANDS = ["list", "unpack", "unpack-all", "export", "flip-rb", "convert-ps2-pal",
               "test-palette"]


class UsageTest(MrvnCase):
    def test_version(self):
        for flag in ("--version", "-V"):
            with self.subTest(flag):
                r = mrvn(flag)
                self.assertStatus(r, 0)
                self.assertEqual(r.stdout, "mrvn 0.1.0\n")

    def test_help_and_errors_speak_without_the_parser_notation(self):
        # The parser's own words for types, checks and conflicts must not reach a reader.
        internals = re.compile(r"\b(TEXT|INT|UINT|ENUM|REQUIRED|Excludes|Needs)\b|->|\{|\[1 - ")
        f = self.ssh("m.ssh", [Slot("0001", 4, 1)])
        # Every command the program lists, the ones added later too.
        top = mrvn("--help").stdout
        listed = re.findall(r"^  ([a-z][a-z0-9-]*)  ", top.split("Subcommands:")[1], re.M)
        self.assertTrue(set(SUBCOMMANDS) <= set(listed), listed)
        for args in [["--help"]] + [[s, "--help"] for s in listed]:
            with self.subTest(args=args):
                r = mrvn(*args)
                self.assertStatus(r, 0)
                self.assertIsNone(internals.search(r.stdout), r.stdout)
        self.assertIn("-o,--output DIR", mrvn("unpack", "--help").stdout)
        self.assertIn("--format FORMAT", mrvn("unpack-all", "--help").stdout)
        self.assertIn("PNG", mrvn("unpack", "--help").stdout)
        self.assertIn("one writing thread for every 512 KiB", mrvn("unpack", "--help").stdout)
        self.assertIn("--png", mrvn("export", "--help").stdout)
        for args, said in ((["unpack", f, "-o", self.out, "--format", "gif"],
                            "mrvn: --format: 'gif' is not a format: bmp or png"),
                           (["unpack", f, "-o", self.out, "-j", "0"],
                            "mrvn: --jobs: '0' is not a number from 1 to 64"),
                           (["unpack-all", self.out, "-j", "x"],
                            "mrvn: --jobs: 'x' is not a number from 1 to 64"),
                           (["unpack", f, "-o"], "mrvn: --output: a value is needed after it"),
                           (["unpack", f, "-o", self.out, "--format"],
                            "mrvn: --format: a value is needed after it"),
                           (["unpack-all", self.out, "-j", "2", "-j", "3"],
                            "mrvn: --jobs: given more than once")):
            with self.subTest(args=args):
                r = mrvn(*args)
                self.assertStatus(r, 2)
                self.assertEqual(r.stderr.splitlines()[0], said)
                self.assertIsNone(internals.search(r.stderr), r.stderr)
        # The format's word is taken in any case.
        self.assertStatus(mrvn("unpack", f, "-o", self.out, "--format", "PNG"), 0)
        self.assertEqual(self.listing(self.out), ["m.ssh_0001.png"])

    def test_help_on_every_level(self):
        for args in [["--help"], ["-h"]] + [[s, "--help"] for s in SUBCOMMANDS]:
            with self.subTest(args=args):
                r = mrvn(*args)
                self.assertStatus(r, 0)
                self.assertIn("Usage", r.stdout)
                if len(args) == 2:
                    self.assertIn(args[0], r.stdout)
                    self.assertIn(f"Example: mrvn {args[0]} ", r.stdout)
                else:
                    for code in ("0 all went well", "1 some input failed", "2 usage error",
                                 "130 stopped by Ctrl+C"):
                        self.assertIn(code, " ".join(r.stdout.split()))

    def test_usage_errors_name_the_program_and_the_nearest_command(self):
        for args, first in ((["unpak"], "mrvn: unknown command 'unpak'; did you mean 'unpack'?"),
                            (["lst", "x"], "mrvn: unknown command 'lst'; did you mean 'list'?"),
                            (["list"], "mrvn: FILE is required")):
            with self.subTest(args=args):
                r = mrvn(*args)
                self.assertStatus(r, 2)
                self.assertEqual(r.stderr.splitlines()[0], first)

    def test_usage_errors_exit_2(self):
        f = self.ssh("m.ssh", [Slot("0001", 4, 1)])
        cases = [
            [],
            ["bogus"],
            ["--bogus"],
            ["list"],
            ["list", f, "extra"],
            ["unpack", f],
            ["unpack", "-o", self.out],
            ["unpack-all"],
            ["export", f, "-o", self.out],
            ["export", f, "-o", self.out, "--raw", "--bmp"],
            ["export", f, "--raw"],
            ["flip-rb", f],
            ["convert-ps2-pal", f],
            ["convert-ps2-pal", f, self.path("x"), "--flip"],
            ["test-palette"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = mrvn(*args)
                self.assertStatus(r, 2)
                self.assertNotEqual(r.stderr, "")
        self.assertEqual(os.listdir(self.out), [])


class ProgressTest(MrvnCase):
    def make_tree(self):
        for i in range(20):
            self.ssh(f"out/d{i % 3}/f{i}.ssh", [Slot(f"{k:04d}", 64, 64) for k in range(5)])

    def test_one_summary_line_on_stderr_unless_quiet(self):
        """No progress off a terminal: stdout stays empty and stderr holds the summary alone."""
        self.make_tree()
        files = [self.path("out", f"d{i % 3}", f"f{i}.ssh") for i in range(20)]
        for args, said in ((["unpack-all", self.out], f"100 slots of 20 files written to {self.out}"),
                           (["unpack"] + files + ["-o", self.out], f"100 slots written to {self.out}"),
                           (["export", files[0], "-o", self.out, "--raw"],
                            f"10 files written to {self.out}")):
            with self.subTest(args[0]):
                r = mrvn(*args, summary=True)
                self.assertStatus(r, 0)
                self.assertEqual((r.stdout, r.stderr), ("", f"mrvn: {said}\n"))
                for quiet in (["--quiet", *args], [*args, "-q"]):  # before or after the command
                    r = mrvn(*quiet, summary=True)
                    self.assertStatus(r, 0)
                    self.assertEqual((r.stdout, r.stderr), ("", ""))

    def test_bar_on_a_terminal(self):
        self.make_tree()
        master, slave = pty.openpty()
        try:
            p = subprocess.run([MRVN, "unpack-all", self.out], stdout=subprocess.PIPE,
                               stderr=slave, timeout=60)
            os.close(slave)
            slave = None
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other end is closed and drained
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"")
        self.assertIn(b"file ", seen)
        self.assertIn(b"/20", seen)
        self.assertNotIn(b" 0/0", seen)
        # The bar is cleared at the end; a person at the terminal then reads one summary line.
        bar, cleared, summary = seen.rpartition(b"\r\x1b[K")
        self.assertTrue(cleared, seen[-80:])
        self.assertEqual(summary, f"mrvn: 100 slots of 20 files written to {self.out}\r\n".encode())


class TemplateTest(MrvnCase):
    """mrvn reads bmp_header.bin from its own folder; without it no BMP file is written."""

    def test_missing_template(self):
        lone = self.path("bin", "mrvn")
        os.makedirs(os.path.dirname(lone))
        shutil.copy2(MRVN, lone)
        template_path = self.path("bin", "bmp_header.bin")
        f = self.ssh("src/f.ssh", [Slot("0001", 4, 1), Slot("0002", 4, 1)])
        g = self.ssh("src/g.ssh", [Slot("0003", 4, 1)])
        self.ssh("all/sub/h.ssh", [Slot("0004", 4, 1)])
        for args in (["unpack", f, g, "-o", self.out], ["export", f, "-o", self.out, "--bmp"],
                     ["unpack-all", self.path("all")]):
            with self.subTest(args[0]):
                r = subprocess.run([lone] + args, capture_output=True, text=True, timeout=60)
                self.assertStatus(r, 1)
                self.assertErrorLine(r.stderr, template_path)
                self.assertEqual(os.listdir(self.out), [])
                self.assertEqual(sorted(os.listdir(self.path("all"))), ["sub"])
        # The raw export needs no template.
        r = subprocess.run([lone, "export", f, "-o", self.out, "--raw"], capture_output=True,
                           text=True, timeout=60)
        self.assertStatus(r, 0)
        self.assertEqual(len(os.listdir(self.out)), 4)


# --- BMP files in an independent reader -----------------------------------------------------

class PillowTest(MrvnCase):
    SHAPES = [(64, 3), (5, 3), (7, 2), (1, 4), (3, 5), (6, 1), (64, 1), (509, 2)]

    def test_bmp_opens_right_in_pillow(self):
        self.assertIsNotNone(Image, "python3-pil is needed (scripts/setup installs it)")
        slots = [Slot(f"{'r' if h == 1 else 'w'}{w:03d}", w, h, seed=w * 10 + h)
                 for w, h in self.SHAPES]
        names = [s.name.decode() for s in slots]
        f = self.ssh("p.ssh", slots)
        self.assertStatus(mrvn("unpack", f, "-o", self.out), 0)
        for (w, h), s, name in zip(self.SHAPES, slots, names):
            with self.subTest(width=w, height=h):
                path = os.path.join(self.out, f"p.ssh_{name}.bmp")
                data = read(path)
                stride = (w + 3) // 4 * 4
                self.assertEqual(len(data), 1078 + stride * h)
                self.assertEqual(struct.unpack_from("<I", data, 2)[0], len(data))
                self.assertEqual(struct.unpack_from("<I", data, 34)[0], stride * h)
                with Image.open(path) as img:
                    img.load()
                    self.assertEqual(img.format, "BMP")
                    self.assertEqual(img.mode, "P")
                    self.assertEqual(img.size, (w, h))
                    self.assertEqual(bytes(img.getdata()), s.pixels)
                    pal = img.getpalette()
                    for d in range(256):
                        e = 4 * linear_index(d)
                        self.assertEqual(pal[3 * d:3 * d + 3], list(s.palette[e:e + 3]),
                                         f"palette entry {d}")
                if w % 4 == 0:
                    self.assertEqual(data, expected_bmp(s))

    def test_template_holds_the_fixed_fields(self):
        t = template()
        self.assertGreaterEqual(len(t), 54)
        self.assertEqual(t[:2], b"BM")
        self.assertEqual(struct.unpack_from("<HHII", t, 6), (0, 0, 1078, 40))
        self.assertEqual(struct.unpack_from("<HHI", t, 26), (1, 8, 0))


def main():
    global MRVN
    if len(sys.argv) < 2:
        sys.exit("usage: test_mrvn.py PATH/TO/mrvn [unittest arguments]")
    MRVN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
