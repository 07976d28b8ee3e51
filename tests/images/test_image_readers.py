#!/usr/bin/env python3
"""Opens the files that the picture encoders write with readers that are not ours.

Usage: test_image_readers.py WRITE_SAMPLES

write_samples writes each sample NAME with NAME.rgba beside it (width, height, then the RGBA
every pixel should show). Pillow must open every sample with exactly those colours and alpha;
ImageMagick's identify must accept each one and its convert must give the same pixels.
A reader that is not installed is skipped with the reason; with none at all the test is
skipped as a whole (exit status 77).
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    from PIL import Image
except ImportError:  # reported by the skips below
    Image = None

WRITE_SAMPLES = None
SAMPLES = None  # the folder the samples are in
IDENTIFY = shutil.which("identify")
CONVERT = shutil.which("convert")

# Every sample write_samples makes when the build has the PNG encoder.
PNG_SAMPLES = [
    "indexed_alpha.png", "rgba.png", "rgb.png",
    "indexed_opaque_large.png", "rgba_large.png", "rgb_large.png",
]
BMP_SAMPLES = ["indexed_w5.bmp", "rgba.bmp", "indexed_expanded.bmp"]


def expected(name):
    with open(os.path.join(SAMPLES, name + ".rgba"), "rb") as f:
        data = f.read()
    width, height = struct.unpack_from("<II", data)
    return width, height, data[8:]


def first_difference(got, want):
    for i in range(0, min(len(got), len(want)), 4):
        if got[i : i + 4] != want[i : i + 4]:
            return f"pixel {i // 4}: got {tuple(got[i:i + 4])}, want {tuple(want[i:i + 4])}"
    return f"{len(got)} bytes, want {len(want)}"


def samples():
    return sorted(n for n in os.listdir(SAMPLES) if not n.endswith(".rgba"))


class Samples(unittest.TestCase):
    def test_every_kind_was_written(self):
        names = samples()
        for name in BMP_SAMPLES:
            self.assertIn(name, names)
        if any(n.endswith(".png") for n in names):
            for name in PNG_SAMPLES:
                self.assertIn(name, names)
        else:
            print("no PNG samples: this build has no PNG encoder", file=sys.stderr)


@unittest.skipIf(Image is None, "Pillow is not installed (Debian: python3-pil)")
class Pillow(unittest.TestCase):
    def test_every_pixel_has_the_encoded_colour_and_alpha(self):
        for name in samples():
            with self.subTest(name):
                width, height, want = expected(name)
                with Image.open(os.path.join(SAMPLES, name)) as im:
                    im.load()
                    self.assertEqual(im.size, (width, height))
                    got = im.convert("RGBA").tobytes()
                self.assertEqual(got, want, first_difference(got, want))

    def test_modes(self):
        modes = {
            "indexed_alpha.png": "P",
            "rgba.png": "RGBA",
            "rgb.png": "RGB",
            "indexed_opaque_large.png": "P",
            "rgba_large.png": "RGBA",
            "rgb_large.png": "RGB",
            "indexed_w5.bmp": "P",
            "rgba.bmp": "RGBA",
            "indexed_expanded.bmp": "RGBA",
        }
        for name in samples():
            with self.subTest(name), Image.open(os.path.join(SAMPLES, name)) as im:
                self.assertEqual(im.mode, modes[name])

    def test_8bit_bmp_keeps_the_fourth_palette_byte(self):
        # Pillow reads an 8-bit BMP's palette as R, G, B; the fourth byte of each entry,
        # which the SSH palette's alpha fills, is checked in the file itself.
        with open(os.path.join(SAMPLES, "indexed_w5.bmp"), "rb") as f:
            data = f.read()
        self.assertEqual(struct.unpack_from("<I", data, 14)[0], 40)
        palette = data[54 : 54 + 1024]
        for i in range(256):
            self.assertEqual(tuple(palette[4 * i : 4 * i + 4]), (255 - i, (i * 7) & 0xFF, i, 0))


@unittest.skipIf(IDENTIFY is None or CONVERT is None,
                 "ImageMagick's identify and convert are not installed (Debian: imagemagick)")
class ImageMagick(unittest.TestCase):
    def test_identify_accepts_every_sample(self):
        for name in samples():
            with self.subTest(name):
                width, height, _ = expected(name)
                path = os.path.join(SAMPLES, name)
                r = subprocess.run([IDENTIFY, "-regard-warnings", "-format", "%m %w %h", path],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                # ImageMagick names a BMP by its header: BMP3 for the 40-byte one of the
                # 8-bit files, BMP for the V5 header of the 32-bit files.
                fmt = "PNG" if name.endswith(".png") else "BMP3" if "w5" in name else "BMP"
                self.assertEqual(r.stdout.split(), [fmt, str(width), str(height)])

    def test_every_pixel_has_the_encoded_colour_and_alpha(self):
        for name in samples():
            with self.subTest(name):
                _, _, want = expected(name)
                path = os.path.join(SAMPLES, name)
                r = subprocess.run([CONVERT, path, "-depth", "8", "RGBA:-"], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                self.assertEqual(r.stdout, want, first_difference(r.stdout, want))


def main():
    global WRITE_SAMPLES, SAMPLES
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    WRITE_SAMPLES = sys.argv[1]
    if Image is None and (IDENTIFY is None or CONVERT is None):
        print("skipped: neither Pillow nor ImageMagick is installed", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix="morvane-images-") as tmp:
        SAMPLES = os.path.join(tmp, "samples")
        subprocess.run([WRITE_SAMPLES, SAMPLES], check=True)
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
