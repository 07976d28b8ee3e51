#!/usr/bin/python3
"""Draws the program's pictures: the banner of the main window, the window icon and the two
toolbar pictures of the viewer (raw, BMP and PNG export). Run it again after changing a picture; the PNG files it
writes beside itself are what the build ships."""
import os
from PIL import Image, ImageDraw, ImageFont

here = os.path.dirname(os.path.abspath(__file__))
font_dir = "/usr/share/fonts/truetype/dejavu"


def font(size, bold=True):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    return ImageFont.truetype(os.path.join(font_dir, name), size)


def gradient(w, h, top, bottom):
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def banner():
    w, h = 2560, 54
    img = gradient(w, h, (24, 32, 64), (8, 12, 28))
    d = ImageDraw.Draw(img)
    # A run of palette swatches along the right, in the 32-entry groups of a PS2 palette; the
    # window writes its hint for an idle strip above them.
    for i in range(256):
        x = 540 + i * 9
        hue = (i * 7) % 256
        col = (hue, (255 - hue) // 2 + 60, (i * 3) % 256)
        d.rectangle([x, 34, x + 7, 45], fill=col)
        if i % 32 == 0:
            d.line([(x - 1, 30), (x - 1, 49)], fill=(200, 200, 220))
    # A small pixel tile on the left, then the name.
    for y in range(5):
        for x in range(5):
            c = (60 + 40 * x, 90 + 30 * y, 200 - 25 * x)
            d.rectangle([10 + 8 * x, 7 + 8 * y, 16 + 8 * x, 13 + 8 * y], fill=c)
    d.text((62, 4), "MORVANE", font=font(28), fill=(236, 236, 250))
    # What the program reads and what it writes.
    reads = "reads SSH \u00b7 FSH \u00b7 QFS \u00b7 BIG"
    d.text((64, 34), reads, font=font(10, False), fill=(170, 180, 215))
    d.text((64 + d.textlength(reads, font=font(10, False)) + 18, 34),
           "writes PNG \u00b7 BMP \u00b7 raw + pal \u00b7 SSH \u00b7 BIG", font=font(10, False),
           fill=(170, 180, 215))
    img.save(os.path.join(here, "banner.png"), optimize=True)


def icon():
    s = 64
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([2, 2, s - 3, s - 3], radius=10, fill=(24, 32, 64), outline=(200, 200, 230), width=2)
    for y in range(4):
        for x in range(4):
            c = (60 + 50 * x, 90 + 40 * y, 220 - 40 * x, 255)
            d.rectangle([10 + 11 * x, 10 + 11 * y, 18 + 11 * x, 18 + 11 * y], fill=c)
    img.save(os.path.join(here, "icon.png"), optimize=True)


def tool_raw():
    img = Image.new("RGBA", (24, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # A sheet of pixel values and a palette strip beside it.
    d.rectangle([1, 3, 14, 20], fill=(250, 250, 250), outline=(60, 60, 60))
    for y in range(4):
        for x in range(3):
            g = 40 + 50 * ((x + y) % 4)
            d.rectangle([3 + 4 * x, 5 + 4 * y, 5 + 4 * x, 7 + 4 * y], fill=(g, g, g))
    for i, c in enumerate([(220, 40, 40), (240, 200, 40), (40, 170, 60), (40, 90, 220)]):
        d.rectangle([17, 3 + 5 * i, 22, 6 + 5 * i], fill=c, outline=(60, 60, 60))
    img.save(os.path.join(here, "export_raw.png"))


def tool_bmp():
    img = Image.new("RGBA", (24, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # A framed picture: sky, sun and hills.
    d.rectangle([1, 3, 22, 20], fill=(120, 180, 240), outline=(60, 60, 60))
    d.ellipse([14, 5, 19, 10], fill=(250, 220, 60))
    d.polygon([(2, 19), (8, 10), (13, 19)], fill=(50, 140, 60))
    d.polygon([(9, 19), (15, 12), (21, 19)], fill=(30, 110, 50))
    img.save(os.path.join(here, "export_bmp.png"))


def tool_png():
    img = Image.new("RGBA", (24, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # A picture over a checkerboard: the PNG export keeps transparency.
    for y in range(4):
        for x in range(5):
            c = (230, 230, 230) if (x + y) % 2 else (160, 160, 160)
            d.rectangle([2 + 4 * x, 4 + 4 * y, 5 + 4 * x, 7 + 4 * y], fill=c)
    d.rectangle([1, 3, 22, 20], outline=(60, 60, 60))
    d.ellipse([6, 6, 17, 17], fill=(220, 60, 140, 255), outline=(120, 20, 70))
    img.save(os.path.join(here, "export_png.png"))


banner()
icon()
tool_raw()
tool_bmp()
tool_png()
