#!/usr/bin/python3
"""End-to-end tests of mrvn pack FOLDER -o NEW.fsh|NEW.qfs|NEW.ssh, run as a subprocess.

    test_mrvn_pack_folder.py PATH/TO/mrvn [unittest arguments]

The pictures are written with Pillow; the files that come out are parsed here by the public
description of SHPI/SHPS files (header, directory, 16-byte record headers, the 0x70 long-name
record), and a .qfs file is unpacked by the RefPack decoder below: none of it shares code with
mrvn's reader.
"""

import os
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


def run(*args):
    return subprocess.run([MRVN] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=60)


def refpack_unpack(data):
    """RefPack (10 FB): 3-byte big-endian size, then the commands."""
    assert data[0] == 0x10 and data[1] == 0xFB, data[:2]
    size = int.from_bytes(data[2:5], "big")
    out, i = bytearray(), 5
    while True:
        b0 = data[i]
        if b0 < 0x80:
            b1 = data[i + 1]
            lit, n, dist, i = b0 & 3, ((b0 >> 2) & 7) + 3, ((b0 & 0x60) << 3) + b1 + 1, i + 2
        elif b0 < 0xC0:
            b1, b2 = data[i + 1], data[i + 2]
            lit, n, dist, i = b1 >> 6, (b0 & 0x3F) + 4, ((b1 & 0x3F) << 8) + b2 + 1, i + 3
        elif b0 < 0xE0:
            b1, b2, b3 = data[i + 1:i + 4]
            lit = b0 & 3
            n = ((b0 & 0x0C) << 6) + b3 + 5
            dist, i = ((b0 & 0x10) << 12) + (b1 << 8) + b2 + 1, i + 4
        elif b0 < 0xFC:
            n = ((b0 & 0x1F) << 2) + 4
            out += data[i + 1:i + 1 + n]
            i += 1 + n
            continue
        else:
            out += data[i + 1:i + 1 + (b0 & 3)]
            break
        out += data[i:i + lit]
        i += lit
        for _ in range(n):
            out.append(out[-dist])
    assert len(out) == size, (len(out), size)
    return bytes(out)


def parse(data):
    """Header, directory and each slot's records, as the public notes lay them out."""
    magic, size, count, ident = data[:4], *struct.unpack("<II", data[4:12]), data[12:16]
    entries = [(data[16 + 8 * k:20 + 8 * k], struct.unpack("<I", data[20 + 8 * k:24 + 8 * k])[0])
               for k in range(count)]
    slots = []
    for _, at in entries:
        records = []
        while True:
            rid = data[at]
            nxt = int.from_bytes(data[at + 1:at + 4], "little")
            if rid == 0x70:
                text = data[at + 4:data.index(b"\0", at + 4)]
                records.append({"id": rid, "at": at, "text": text})
            else:
                w, h = struct.unpack("<HH", data[at + 4:at + 8])
                records.append({"id": rid, "at": at, "w": w, "h": h,
                                "words": struct.unpack("<4H", data[at + 8:at + 16]),
                                "data": at + 16})
            if nxt == 0:
                break
            at += nxt
        slots.append(records)
    return {"magic": magic, "size": size, "count": count, "id": ident, "entries": entries,
            "slots": slots}


class PackFolderTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="mrvn-pack-folder-")
        self.tmp = self._tmp.name
        self.pics = os.path.join(self.tmp, "pics")
        os.mkdir(self.pics)

    def tearDown(self):
        self._tmp.cleanup()

    def assertStatus(self, r, status):
        self.assertEqual(r.returncode, status, f"stdout: {r.stdout!r}\nstderr: {r.stderr!r}")

    def picture(self, name, size, seed, mode="RGBA"):
        self.assertIsNotNone(Image, "python3-pil is needed (scripts/setup installs it)")
        w, h = size
        px = [((x * 37 + seed) % 256, (y * 53 + seed) % 256, (x * y + seed) % 256,
               255 if mode == "RGB" else (0, 255, 128, 255)[(x + y) % 4])
              for y in range(h) for x in range(w)]
        img = Image.new("RGBA", size)
        img.putdata(px)
        img = img.convert(mode)
        img.save(os.path.join(self.pics, name))
        return [p if mode == "RGBA" else p[:3] + (255,) for p in px]

    def three(self):
        """Three pictures, one with a long name; in name order (case folded) B, c, Longer."""
        return {
            b"B\0\0\0": self.picture("B.bmp", (4, 2), 1, "RGB"),
            b"c\0\0\0": self.picture("c.png", (3, 3), 2),
            b"long": self.picture("longername.png", (8, 4), 3),
        }

    def test_three_pictures_in_each_kind(self):
        want = self.three()
        with open(os.path.join(self.pics, "notes.txt"), "w") as f:
            f.write("not a picture")
        for ext, magic, ident, pid in ((".fsh", b"SHPI", b"G354", 0x7D),
                                       (".qfs", b"SHPI", b"G354", 0x7D),
                                       (".ssh", b"SHPS", b"G359", 0x05)):
            with self.subTest(ext):
                out = os.path.join(self.tmp, "new" + ext)
                r = run("pack", self.pics, "-o", out)
                self.assertStatus(r, 0)
                with open(out, "rb") as f:
                    data = f.read()
                if ext == ".qfs":
                    self.assertEqual(data[:2], b"\x10\xFB")
                    data = refpack_unpack(data)
                d = parse(data)
                self.assertEqual((d["magic"], d["size"], d["count"], d["id"]),
                                 (magic, len(data), 3, ident))
                self.assertEqual([n for n, _ in d["entries"]], list(want))
                for (name, at), records, pixels in zip(d["entries"], d["slots"], want.values()):
                    self.assertEqual(at % 16, 0)
                    pic = records[0]
                    self.assertEqual(pic["id"], pid)
                    self.assertEqual(pic["words"], (0, 0, 0, 0))
                    self.assertEqual(pic["w"] * pic["h"], len(pixels))
                    got = []
                    for i in range(len(pixels)):
                        p = data[pic["data"] + 4 * i:pic["data"] + 4 * i + 4]
                        if magic == b"SHPI":  # B, G, R, A
                            got.append((p[2], p[1], p[0], p[3]))
                        else:  # R, G, B, A with 0x80 opaque
                            got.append((p[0], p[1], p[2], min(255, (p[3] * 255 + 64) // 128)))
                    self.assertEqual(got, pixels, name)
                    if name == b"long":
                        self.assertEqual([(x["id"], x.get("text")) for x in records[1:]],
                                         [(0x70, b"longername")])
                    else:
                        self.assertEqual(len(records), 1)
                # One line a slot: name, type, size, exact.
                self.assertEqual(r.stdout.splitlines(),
                                 ["B\t32-bit\t4x2\texact", "c\t32-bit\t3x3\texact",
                                  "longername\t32-bit\t8x4\texact"])
                self.assertIn("3 pictures packed", r.stderr)
                self.assertIn("1 other file left out", r.stderr)

    def test_types_give_their_record_and_a_line(self):
        self.picture("grad.png", (16, 8), 5, "RGB")
        cases = [(".fsh", "8-bit", 0x7B, 0x2A), (".ssh", "4-bit", 0x01, 0x21),
                 (".fsh", "5:6:5", 0x78, None), (".fsh", "1:5:5:5", 0x7E, None),
                 (".ssh", "1:5:5:5", 0x03, None), (".fsh", "4:4:4:4", 0x6D, None),
                 (".ssh", "24-bit", 0x04, None), (".fsh", "DXT1", 0x60, None),
                 (".qfs", "DXT5", 0x62, None)]
        for ext, kind, pid, palette in cases:
            with self.subTest(kind + ext):
                out = os.path.join(self.tmp, "t" + ext)
                # The picture is close to noise, which DXT holds below the least PSNR.
                r = run("pack", self.pics, "-o", out, "--type", kind, "--force",
                        "--min-psnr", "0")
                self.assertStatus(r, 0)
                with open(out, "rb") as f:
                    data = f.read()
                if ext == ".qfs":
                    data = refpack_unpack(data)
                records = parse(data)["slots"][0]
                self.assertEqual(records[0]["id"], pid)
                self.assertEqual((records[0]["w"], records[0]["h"]), (16, 8))
                self.assertEqual([x["id"] for x in records[1:]], [palette] if palette else [])
                fields = r.stdout.strip().split("\t")
                self.assertEqual(fields[:3], ["grad", kind, "16x8"])
                self.assertRegex(fields[3], r"^(exact|PSNR \d+\.\d dB)$")

    def test_bmp_of_every_depth_reads_as_pillow_reads_it(self):
        """BMP files of 1, 4 and 16 bits a pixel, laid out by hand as the format's public
        description has them, packed as 32-bit: each slot holds what Pillow decodes."""
        self.assertIsNotNone(Image, "python3-pil is needed (scripts/setup installs it)")

        def bmp(w, h, bits, rows, palette=(), masks=None, info=40, top_down=False):
            """rows: one bytes object a row, top row first; masks: after a 40-byte header
            (three), or inside a larger one (four)."""
            stride = (w * bits + 31) // 32 * 4
            body = b"".join(r + b"\0" * (stride - len(r))
                            for r in (rows if top_down else list(reversed(rows))))
            extra = b""
            if masks is not None and info == 40:
                extra = struct.pack("<3I", *masks[:3])
            header = struct.pack("<IiiHHIIiiII", info, w, -h if top_down else h, 1, bits,
                                 3 if masks is not None else 0, len(body), 2835, 2835,
                                 len(palette), 0)
            if info > 40:
                header += struct.pack("<4I", *masks) + b"\0" * (info - 56)
            pal = b"".join(struct.pack("<4B", b, g, r, 0) for r, g, b in palette)
            at = 14 + len(header) + len(extra) + len(pal)
            return (b"BM" + struct.pack("<IHHI", at + len(body), 0, 0, at) + header + extra +
                    pal + body)

        def bits_of(pixels, n):
            return b"".join(bytes([sum(v << (7 - i) for i, v in enumerate(pixels[k:k + 8]))])
                            for k in range(0, len(pixels), 8))

        def nibbles(pixels):
            p = list(pixels) + [0] * (len(pixels) % 2)
            return bytes(p[k] << 4 | p[k + 1] for k in range(0, len(p), 2))

        def u16(values):
            return b"".join(struct.pack("<H", v) for v in values)

        files = {
            # 1 bit, 11 wide: the row's second byte holds three pixels, then padding.
            "a1bit.bmp": (bmp(11, 2, 1, [bits_of([1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1], 1),
                                          bits_of([0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0], 1)],
                              palette=[(250, 0, 10), (3, 40, 200)]), None),
            # 4 bits, 5 wide, top-down, a palette of 5 colours (biClrUsed).
            "b4bit.bmp": (bmp(5, 3, 4, [nibbles([0, 1, 2, 3, 4]), nibbles([4, 3, 2, 1, 0]),
                                         nibbles([2, 2, 4, 4, 1])],
                              palette=[(0, 0, 0), (255, 255, 255), (12, 34, 56), (200, 100, 0),
                                       (9, 99, 199)], top_down=True), None),
            # 16 bits without masks: 5:5:5, the top bit unused.
            "c555.bmp": (bmp(3, 1, 16, [u16([0x7C00, 0x03E0 | 0x8000, 0x1234])]), (5, 5, 5)),
            # 16 bits, 5:6:5 in masks after a 40-byte header.
            "d565.bmp": (bmp(3, 1, 16, [u16([0xF800, 0x07E0, 0x1234])],
                             masks=(0xF800, 0x07E0, 0x001F, 0)), (5, 6, 5)),
            # 16 bits, 4:4:4:4 with its alpha mask in a version 4 header (which Pillow does
            # not read: the values are worked out by hand, each nibble repeated).
            "e4444.bmp": (bmp(3, 1, 16, [u16([0xF00F, 0x0F0F, 0x1234])], info=108,
                              masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
                          [(0, 0, 255, 255), (255, 0, 255, 0), (0x22, 0x33, 0x44, 0x11)]),
        }
        for name, (data, _) in files.items():
            with open(os.path.join(self.pics, name), "wb") as f:
                f.write(data)
        out = os.path.join(self.tmp, "bmp.fsh")
        r = run("pack", self.pics, "-o", out, "--type", "32-bit")
        self.assertStatus(r, 0)
        with open(out, "rb") as f:
            data = f.read()
        parsed = parse(data)
        for k, (name, (_, depth)) in enumerate(sorted(files.items())):
            with self.subTest(name):
                pic = parsed["slots"][k][0]
                got = [(data[pic["data"] + 4 * i + 2], data[pic["data"] + 4 * i + 1],
                        data[pic["data"] + 4 * i], data[pic["data"] + 4 * i + 3])
                       for i in range(pic["w"] * pic["h"])]
                if isinstance(depth, list):
                    self.assertEqual(got, depth)
                    continue
                im = Image.open(os.path.join(self.pics, name)).convert("RGBA")
                self.assertEqual((pic["w"], pic["h"]), im.size)
                want = list(im.getdata())
                if depth is None:
                    self.assertEqual(got, want)
                else:
                    # Pillow widens a 5-bit value v to v * 255 // 31, this program by repeating
                    # its bits, as the 16-bit pixel decoders do: the stored bits are the same.
                    for g, w_ in zip(got, want):
                        self.assertEqual([g[c] >> (8 - depth[c]) for c in range(3)],
                                         [w_[c] >> (8 - depth[c]) for c in range(3)], (g, w_))
                        self.assertEqual(g[3], 255)
                        for c in range(3):
                            v = g[c] >> (8 - depth[c])  # the bits, repeated
                            self.assertEqual(g[c], (v << (8 - depth[c]) |
                                                    v >> (2 * depth[c] - 8)) & 255)

    def test_mipmaps_are_made_for_every_slot(self):
        self.picture("a.png", (8, 4), 3)
        out = os.path.join(self.tmp, "m.fsh")
        # 8 x 4 has three smaller levels (4 x 2, 2 x 1, 1 x 1), however many are asked.
        for asked, made in ((2, 2), (9, 3)):
            with self.subTest(asked=asked):
                r = run("pack", self.pics, "-o", out, "--mipmaps", asked, "--force")
                self.assertStatus(r, 0)
                with open(out, "rb") as f:
                    data = f.read()
                pic = parse(data)["slots"][0][0]
                self.assertEqual(pic["words"][3] >> 12, made)
                sizes = [(8, 4), (4, 2), (2, 1), (1, 1)][:made + 1]
                self.assertEqual(len(data) - pic["data"],
                                 (sum(w * h for w, h in sizes) * 4 + 15) // 16 * 16)
        r = run("pack", self.pics, "-o", out, "--mipmaps", "16", "--force")
        self.assertStatus(r, 2)

    def test_bad_input_writes_nothing(self):
        self.picture("a.png", (4, 4), 1)
        out = os.path.join(self.tmp, "x.fsh")
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        with open(os.path.join(empty, "readme.txt"), "w") as f:
            f.write("x")
        broken = os.path.join(self.tmp, "broken")
        os.mkdir(broken)
        with open(os.path.join(broken, "bad.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(10))
        cases = [
            ([empty, "-o", out], 1, "holds no PNG or BMP pictures"),
            ([broken, "-o", out], 1, "bad.png"),
            ([self.pics, "-o", out, "--type", "24-bit"], 1, "transparent pixels"),
            ([self.pics, "-o", os.path.join(self.tmp, "x.ssh"), "--type", "DXT1"], 1,
             "has no DXT1"),
            ([self.pics, "-o", os.path.join(self.tmp, "x.tga")], 1, ".fsh (SHPI)"),
            ([self.pics, "-o", out, "--type", "9-bit"], 2, "not a pixel type"),
        ]
        for args, status, says in cases:
            with self.subTest(says):
                r = run("pack", *args)
                self.assertStatus(r, status)
                self.assertIn(says, r.stderr)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["broken", "empty", "pics"])

    def test_existing_output_needs_force(self):
        self.picture("a.png", (2, 2), 1)
        out = os.path.join(self.tmp, "x.ssh")
        with open(out, "wb") as f:
            f.write(b"old")
        r = run("pack", self.pics, "-o", out)
        self.assertStatus(r, 1)
        self.assertIn("--force", r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"old")
        r = run("pack", self.pics, "-o", out, "--force")
        self.assertStatus(r, 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(4), b"SHPS")


def main():
    global MRVN
    if len(sys.argv) < 2:
        sys.exit("usage: test_mrvn_pack_folder.py PATH/TO/mrvn [unittest arguments]")
    MRVN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
