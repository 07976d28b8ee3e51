#!/usr/bin/python3
"""End-to-end tests of mrvn on files of the record layout (the SSH/FSH files games ship):
list and info, unpack to BMP and PNG, export, compressed files, damaged slots.

    test_mrvn_records.py PATH/TO/mrvn [unittest arguments]

Files are built here byte by byte; the pictures are opened with Pillow, a reader that shares
no code with ours, and every pixel is compared with the colours worked out by hand.
"""

import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from PIL import Image
except ImportError:
    Image = None

MRVN = None


def record(rid, width, height, data, words=(0, 0, 0, 0), last=False, size=None):
    size = (0 if last else len(data) + 16) if size is None else size
    return (bytes([rid]) + size.to_bytes(3, "little") + struct.pack("<hh4H", width, height, *words)
            + bytes(data))


def name_record(text, last=False):
    """A long name as games store it: id 0x70 and size, then the text at +4 (no width, height
    or words), ended by a zero byte and padded with zeros to a multiple of 4."""
    data = text + bytes(4 - len(text) % 4)
    return bytes([0x70]) + (0 if last else len(data) + 4).to_bytes(3, "little") + data


def container(slots, magic=b"SHPS", dir_id=b"G357"):
    """slots: list of (name, [record bytes])."""
    at = 16 + 8 * len(slots)
    directory, body = b"", b""
    for name, records in slots:
        directory += name.ljust(4, b"\0")[:4] + struct.pack("<I", at + len(body))
        body += b"".join(records)
    total = at + len(body)
    return magic + struct.pack("<iI", total, len(slots)) + dir_id + directory + body


def refpack_stored(data):
    """RefPack with literal runs only, then the stop command with the last 0 to 3 bytes."""
    out = bytearray(b"\x10\xfb" + len(data).to_bytes(3, "big"))
    at = 0
    while len(data) - at >= 4:
        n = min(112, (len(data) - at) & ~3)
        out.append(0xE0 | ((n - 4) >> 2))
        out += data[at:at + n]
        at += n
    out.append(0xFC | (len(data) - at))
    out += data[at:]
    return bytes(out)


def ps2_palette(colours, console_order=False, last=False):
    data = b"".join(bytes(c) for c in colours)
    return record(0x21, len(colours), 1, data, words=(0, 0, 0x2000 if console_order else 0, 0),
                  last=last)


def mrvn(*args):
    # --quiet: stderr then holds only the problems the tests check, not the summary line.
    quiet = ["--quiet"] if args and args[0] in ("unpack", "unpack-all", "export") else []
    return subprocess.run([MRVN] + quiet + [str(a) for a in args], capture_output=True,
                          text=True, timeout=60)


class RecordCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="mrvn-records-")
        self.tmp = self._tmp.name
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.out)

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, data):
        p = os.path.join(self.tmp, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def assertStatus(self, r, status):
        self.assertEqual(r.returncode, status, f"stdout: {r.stdout!r}\nstderr: {r.stderr!r}")

    def pixels(self, path):
        self.assertIsNotNone(Image, "python3-pil is needed (scripts/setup installs it)")
        with Image.open(path) as img:
            img.load()
            return img.size, list(img.convert("RGBA").getdata())


# A PS2 file as games ship it: an 8-bit slot with a console-order palette and a long name of
# size 0, a 32-bit slot whose alpha runs 0 to 0x80, a 4-bit slot, a slot of a type nobody
# decodes, and a palette alone.
PAL32 = [(e, 255 - e, e // 2, 0x80) for e in range(32)]
SLOTS = [
    (b"Char", [record(0x02, 2, 2, bytes([8, 16, 0, 31])),
               ps2_palette(PAL32, console_order=True),
               name_record(b"left_wing", last=True)]),
    (b"Char", [record(0x05, 2, 1, bytes([10, 20, 30, 0x80, 1, 2, 3, 0x40]), last=True)]),
    (b"nib ", [record(0x01, 2, 1, bytes([0x21])),
               ps2_palette([(0, 0, 0, 0x80), (255, 0, 0, 0x80), (0, 255, 0, 0)], last=True)]),
    (b"odd ", [record(0x42, 1, 1, bytes(4), last=True)]),
    (b"pal ", [ps2_palette(PAL32, last=True)]),
]
# Pixels worked out by hand. Slot 1: in console order entries 8-15 and 16-23 trade places.
EXPECTED = {
    "Char": ((2, 2), [PAL32[16][:3] + (255,), PAL32[8][:3] + (255,), PAL32[0][:3] + (255,),
                      PAL32[31][:3] + (255,)]),
    "Char_2": ((2, 1), [(10, 20, 30, 255), (1, 2, 3, 128)]),
    "nib ": ((2, 1), [(255, 0, 0, 255), (0, 255, 0, 0)]),  # low nibble first
}


class ListAndInfoTest(RecordCase):
    def test_list_adds_type_palette_mipmaps_and_long_name(self):
        f = self.write("fe.ssh", container(SLOTS))
        r = mrvn("list", f)
        self.assertStatus(r, 0)
        rows = [line.split("\t") for line in r.stdout.splitlines()]
        self.assertEqual([row[0:2] + row[3:] for row in rows], [
            ["1", "Char", "2", "2", "8-bit", "32", "0", "left_wing"],
            ["2", "Char", "2", "1", "32-bit", "-", "0", ""],
            ["3", "nib ", "2", "1", "4-bit", "3", "0", ""],
            ["4", "odd ", "1", "1", "type 0x42", "-", "0", ""],
            ["5", "pal ", "0", "0", "palette", "32", "0", ""],
        ])

    def test_info_shows_every_record(self):
        f = self.write("fe.ssh", refpack_stored(container(SLOTS)))
        r = mrvn("info", f)
        self.assertStatus(r, 0)
        self.assertIn("container\tSHPS\n", r.stdout)
        self.assertIn("compression\tRefPack (10 FB)", r.stdout)
        self.assertIn("directory id\tG357", r.stdout)
        self.assertEqual(r.stdout.count("  record 0x"), 3 + 1 + 2 + 1 + 1)
        # The long name's record has no width, height or words: its text starts at +4.
        name_line = [line for line in r.stdout.splitlines() if line.startswith("  record 0x70")]
        self.assertEqual(len(name_line), 1, r.stdout)
        self.assertIn("\tsize 0\tlong name left_wing\tdata 12 bytes", name_line[0])
        self.assertNotIn(" x ", name_line[0])

    def test_header_and_json_agree_with_list_and_info(self):
        f = self.write("fe.ssh", refpack_stored(container(SLOTS)))
        rows = [line.split("\t") for line in mrvn("list", f).stdout.splitlines()]
        r = mrvn("list", f, "--header")
        self.assertStatus(r, 0)
        self.assertEqual(r.stdout.splitlines()[0].split("\t"),
                         ["slot", "name", "offset", "width", "height", "type", "colours",
                          "mipmaps", "long name"])
        r = mrvn("list", f, "--json")
        self.assertStatus(r, 0)
        listed = json.loads(r.stdout)
        self.assertEqual([[str(x["slot"]), x["name"], str(x["offset"]), str(x["width"]),
                           str(x["height"]), x["pixelType"],
                           "-" if x["paletteColours"] is None else str(x["paletteColours"]),
                           str(x["mipmaps"]), x["longName"]] for x in listed], rows)
        self.assertEqual([x["hasImage"] for x in listed], [True, True, True, True, False])
        self.assertEqual(listed[3]["typeId"], 0x42)
        # The records as info shows them, the long name's without a width or height.
        info = json.loads(mrvn("info", f, "--json").stdout)
        self.assertEqual((info["container"], info["layout"], info["compression"]),
                         ("SHPS", "records", "RefPack (10 FB)"))
        lines = [line.split("\t") for line in mrvn("info", f).stdout.splitlines()
                 if line.startswith("  record ")]
        records = [x for slot in info["slots"] for x in slot["records"]]
        self.assertEqual([(f"  record 0x{x['id']:02X}", f"at {x['offset']}", f"size {x['size']}")
                          for x in records], [tuple(line[:3]) for line in lines])
        name = [x for x in listed[0]["records"] if x["id"] == 0x70]
        self.assertEqual(name, [{"id": 0x70, "offset": name[0]["offset"], "size": 0,
                                 "longName": "left_wing", "dataBytes": 12}])
        self.assertEqual([x["records"] for x in info["slots"]], [x["records"] for x in listed])

    def test_files_nobody_can_read(self):
        cases = {
            "riff": b"RIFF" + bytes(60),
            "cut": container(SLOTS)[:-10],
            "method": b"\x7a\xfb" + bytes(30),
        }
        for name, data in cases.items():
            with self.subTest(name):
                f = self.write(name + ".ssh", data)
                r = mrvn("list", f)
                self.assertStatus(r, 1)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(f"mrvn: {f}: "), r.stderr)
        self.assertIn("not an SSH file", mrvn("list", os.path.join(self.tmp, "riff.ssh")).stderr)
        self.assertIn("unsupported method (7A FB)",
                      mrvn("list", os.path.join(self.tmp, "method.ssh")).stderr)


class MessageTest(RecordCase):
    def test_control_characters_in_names_are_shown_not_sent(self):
        bad = os.path.join(self.tmp, "bell\a\x1b[2J.ssh")
        r = mrvn("list", bad)
        self.assertStatus(r, 1)
        self.assertIn("bell\\x07\\x1b[2J.ssh", r.stderr)
        self.assertNotIn("\x1b", r.stderr)
        self.assertNotIn("\a", r.stderr)


class UnpackTest(RecordCase):
    def check_pictures(self, ext, trimmed=False):
        def name(n):
            return f"fe.ssh_{n.rstrip() if trimmed else n}.{ext}"
        names = sorted(os.listdir(self.out))
        self.assertEqual(names, sorted(name(n) for n in EXPECTED))
        for n, (size, pixels) in EXPECTED.items():
            with self.subTest(slot=n):
                got_size, got = self.pixels(os.path.join(self.out, name(n)))
                self.assertEqual(got_size, size)
                if ext == "bmp" and n != "Char_2":
                    # 8-bit BMP files keep colours; their readers show no alpha.
                    got, pixels = [p[:3] for p in got], [p[:3] for p in pixels]
                self.assertEqual(got, [tuple(p) for p in pixels])

    def test_unpack_to_bmp_and_png(self):
        for fmt in ("bmp", "png"):
            with self.subTest(fmt):
                for n in os.listdir(self.out):
                    os.remove(os.path.join(self.out, n))
                f = self.write("fe.ssh", container(SLOTS))
                r = mrvn("unpack", f, "-o", self.out, "--format", fmt)
                # The slot of type 0x42 is reported by file, slot and type; the rest is written.
                self.assertStatus(r, 1)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(f, r.stderr)
                self.assertIn("slot 4", r.stderr)
                self.assertIn("0x42", r.stderr)
                self.check_pictures(fmt)

    def test_unpack_all_of_a_compressed_file(self):
        os.mkdir(os.path.join(self.out, "sub"))
        with open(os.path.join(self.out, "sub", "fe.ssh"), "wb") as f:
            f.write(refpack_stored(container(SLOTS)))
        r = mrvn("unpack-all", self.out, "--format", "png")
        self.assertStatus(r, 1)
        os.remove(os.path.join(self.out, "sub", "fe.ssh"))
        os.rmdir(os.path.join(self.out, "sub"))
        self.check_pictures("png")

    def test_unpack_all_takes_fsh_fsb_and_qfs_files_when_asked(self):
        sub = os.path.join(self.out, "sub")
        os.mkdir(sub)
        one = [(b"aaaa", [record(0x05, 1, 1, bytes([1, 2, 3, 0x80]), last=True)])]
        pc = [(b"aaaa", [record(0x7D, 1, 1, bytes([3, 2, 1, 0xFF]), last=True)])]  # PC 32-bit
        for name, data in (("a.ssh", container(one)), ("b.fsh", container(one)),
                           ("c.QFS", refpack_stored(container(one))),
                           ("d.FSB", container(pc, magic=b"SHPI", dir_id=b"GIMX"))):
            with open(os.path.join(sub, name), "wb") as f:
                f.write(data)
        self.assertStatus(mrvn("unpack-all", self.out), 0)
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n != "sub"),
                         ["a.ssh_aaaa.bmp"])
        self.assertStatus(mrvn("unpack-all", self.out, "--fsh"), 0)
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n != "sub"),
                         ["a.ssh_aaaa.bmp", "b.fsh_aaaa.bmp", "c.QFS_aaaa.bmp",
                          "d.FSB_aaaa.bmp"])

    def test_palette_slot_not_named_pal_and_no_palette_at_all(self):
        # A PC texture as games ship it: slot "0000" holds the palette (0x2A, stored B, G, R, A),
        # the other slots are 8-bit pictures (0x7B) without one. Without any palette in the
        # file the picture is still written (in grey), and a line names the file and the slot.
        pal = record(0x2A, 2, 1, bytes([30, 20, 10, 255, 60, 50, 40, 255]), last=True)
        road = record(0x7B, 2, 1, bytes([1, 0]), last=True)
        log = self.write("log.fsh", container([(b"0000", [pal]), (b"road", [road])],
                                              magic=b"SHPI", dir_id=b"GIMX"))
        bare = self.write("bare.fsh", container([(b"road", [road])], magic=b"SHPI",
                                                dir_id=b"GIMX"))
        r = mrvn("list", log)
        self.assertStatus(r, 0)
        self.assertEqual(r.stdout.splitlines()[1].split("\t")[6], "2")
        self.assertEqual(mrvn("list", bare).stdout.split("\t")[6], "-")
        for cmd in (["unpack", log, bare, "-o", self.out, "--format", "png"],
                    ["export", bare, "-o", self.out, "--png"]):
            with self.subTest(cmd[0]):
                r = mrvn(*cmd)
                self.assertStatus(r, 0)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith(f"mrvn: {bare}: slot 1: "), lines[0])
                self.assertIn("without a palette", lines[0])
        _, got = self.pixels(os.path.join(self.out, "log.fsh_road.png"))
        self.assertEqual(got, [(40, 50, 60, 255), (10, 20, 30, 255)])
        _, got = self.pixels(os.path.join(self.out, "bare.fsh_road.png"))
        self.assertEqual(got, [(1, 1, 1, 255), (0, 0, 0, 255)])

    def test_export_png_and_raw(self):
        f = self.write("fe.ssh", container(SLOTS))
        self.assertStatus(mrvn("export", f, "-o", self.out, "--png", "--slots", "1-3,5"), 0)
        self.check_pictures("png", trimmed=True)
        raw = os.path.join(self.tmp, "raw")
        os.mkdir(raw)
        self.assertStatus(mrvn("export", f, "-o", raw, "--raw", "--slots", "1,5"), 0)
        self.assertEqual(sorted(os.listdir(raw)),
                         ["fe.ssh_Char.pal", "fe.ssh_Char.raw", "fe.ssh_pal.pal"])
        with open(os.path.join(raw, "fe.ssh_Char.raw"), "rb") as fh:
            self.assertEqual(fh.read(), bytes([8, 16, 0, 31]))


class StopTest(RecordCase):
    def interrupt(self, args, out, total, side):
        """Runs mrvn ARGS, sends Ctrl+C as soon as the first picture is in OUT, and checks
        that it stopped with 130 and that every file in OUT is a whole SIDE x SIDE BMP."""
        p = subprocess.Popen([MRVN] + args, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 30
        while not (os.path.isdir(out) and any(n.endswith(".bmp") for n in os.listdir(out))):
            self.assertLess(time.monotonic(), deadline, "no picture was written")
            time.sleep(0.001)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("stopped after", err)
        written = [n for n in os.listdir(out) if not n.endswith(".ssh")]
        self.assertTrue(0 < len(written) < total, len(written))
        for n in written:  # every file there is whole, no temporary file is left
            self.assertTrue(n.endswith(".bmp"), n)
            size, _ = self.pixels(os.path.join(out, n))
            self.assertEqual(size, (side, side))

    def test_ctrl_c_stops_after_the_current_slot(self):
        # 100 files of 16 slots, one after the other.
        tree = os.path.join(self.tmp, "tree")
        os.mkdir(tree)
        slots = [(b"%04d" % k, [record(0x02, 128, 128, bytes(range(128)) * 128),
                                ps2_palette(PAL32, last=True)]) for k in range(16)]
        data = container(slots)
        for i in range(100):
            with open(os.path.join(tree, f"f{i:02d}.ssh"), "wb") as f:
                f.write(data)
        self.interrupt(["unpack-all", tree, "-j", "1"], tree, 100 * 16, 128)

    def test_ctrl_c_stops_an_export_after_the_current_slot(self):
        slots = [(b"%04d" % k, [record(0x02, 256, 256, bytes(range(256)) * 256),
                                ps2_palette(PAL32, last=True)]) for k in range(400)]
        src = os.path.join(self.tmp, "many.ssh")
        with open(src, "wb") as f:
            f.write(container(slots))
        out = os.path.join(self.tmp, "exported")
        self.interrupt(["export", src, "-o", out, "--bmp"], out, 400, 256)


def main():
    global MRVN
    if len(sys.argv) < 2:
        sys.exit("usage: test_mrvn_records.py PATH/TO/mrvn [unittest arguments]")
    MRVN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
