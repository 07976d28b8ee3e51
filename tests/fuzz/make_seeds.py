#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/TARGET/ (run from anywhere).

The hostile files of tests/fixtures/HostileFiles.h (pictures whose Huffman runs ask for
hundreds of MiB, entries on one picture) are seeds of
ssh_general_fuzz as well (the RefPack run of two million entries waits in
regressions/ssh_general_fuzz/memory: mutated, it finds what many distinct slots still cost);
they come from the C++ test helper:
    make_seeds.py [PATH/TO/write_hostile_files]
(build/bin/write_hostile_files by default, left out when it has not been built).

Each seed is small (a few hundred bytes to a few KB) and shows one shape of input that the
target should explore from: well-formed files, the edge cases of the layout, and the
faults that the readers refuse.
"""
import os
import struct
import zlib
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def block(block_id, width, height, data, size=None):
    size = len(data) + 16 if size is None else size
    return (bytes([block_id]) + size.to_bytes(3, "little") + struct.pack("<hh", width, height)
            + bytes(8) + data)


def palette(entries=256):
    return b"".join(bytes([e, 255 - e, e // 2, 0x80]) for e in range(entries))


def slot(width, height, pal_entries=256, stored_height=None):
    pixels = bytes((x + y) & 0xFF for y in range(height) for x in range(width))
    stored_height = height if stored_height is None else stored_height
    return (block(0x7B, width, stored_height, pixels) + block(0x21, pal_entries, 1, palette(pal_entries))
            + block(0x6F, 0, 0, bytes(4)) + bytes(32))


def ssh(slots, names=None, offsets=None, magic=b"SHPS", count=None):
    names = names or [b"%03d" % i + b"A" for i in range(len(slots))]
    start = 16 + 8 * len(slots)
    body, at = b"", []
    for s in slots:
        at.append(start + len(body))
        body += s
    offsets = offsets or at
    count = len(slots) if count is None else count
    head = magic + struct.pack("<ii", start + len(body), count) + b"G357"
    directory = b"".join(n[:4].ljust(4, b"\0") + struct.pack("<i", o)
                         for n, o in zip(names, offsets))
    return head + directory + body


def record(record_id, width, height, data, last=False):
    size = 0 if last else len(data) + 16
    return block(record_id, width, height, data, size)


def general(chains, magic=b"SHPI"):
    """An SSH file whose slots are record chains (any record types, size 0 for the last)."""
    start = 16 + 8 * len(chains)
    body, at = b"", []
    for c in chains:
        at.append(start + len(body))
        body += c
    head = magic + struct.pack("<ii", start + len(body), len(chains)) + b"G264"
    directory = b"".join(b"%03d" % i + b"B" + struct.pack("<i", o) for i, o in enumerate(at))
    return head + directory + body


def refpack_literals(data):
    """A RefPack stream ("10 FB") that holds data as literal runs only."""
    out = b"\x10\xfb" + len(data).to_bytes(3, "big")
    i = 0
    while len(data) - i >= 4:
        n = min(112, (len(data) - i) // 4 * 4)
        out += bytes([0xE0 + n // 4 - 1]) + data[i:i + n]
        i += n
    rest = data[i:]
    return out + bytes([0xFC + len(rest)]) + rest


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, channels, filters, extra=b""):
    rows = b""
    for y in range(height):
        # The filter byte and the row as it is (the filter's difference left to the decoder:
        # any bytes are a valid row).
        rows += bytes([filters[y % len(filters)]])
        rows += bytes((x * 37 + y * 91) & 0xFF for x in range(width * channels))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if channels == 4 else 2, 0, 0, 0)
    z = zlib.compress(rows, 6)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra
            + png_chunk(b"IDAT", z[:len(z) // 2]) + png_chunk(b"IDAT", z[len(z) // 2:])
            + png_chunk(b"IEND", b""))


def pngs():
    return {
        "rgba_filters.png": png(7, 5, 4, [0, 1, 2, 3, 4]),
        "rgb_paeth.png": png(9, 3, 3, [4]),
        "rgb_trns.png": png(4, 4, 3, [1], png_chunk(b"tRNS", b"\0\x01\0\x02\0\x03")),
    }


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


HOSTILE_SEEDS = ["tiny_file_huge_picture.fsh", "shared_huge_picture.fsh"]


def write_hostile(writer):
    if not os.path.exists(writer):
        print(f"make_seeds: {writer} not built; the hostile seeds are left as they are")
        return
    folder = os.path.join(HERE, "corpus", "ssh_general_fuzz")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([writer, folder] + HOSTILE_SEEDS, check=True)


def main():
    write_hostile(sys.argv[1] if len(sys.argv) > 1 else
                  os.path.join(HERE, "..", "..", "build", "bin", "write_hostile_files"))
    strict = {
        "one_slot_8x4.ssh": ssh([slot(8, 4)]),
        "two_slots_odd_width.ssh": ssh([slot(3, 2), slot(5, 1, pal_entries=4)]),
        "shared_offset.ssh": ssh([slot(4, 1), slot(4, 1)], offsets=[32, 32]),
        "negative_height.ssh": ssh([slot(4, 2, stored_height=-2)]),
        "cut_in_trailers.ssh": ssh([slot(4, 2)])[:-10],
        "odd_names.ssh": ssh([slot(2, 2), slot(1, 1)], names=[b"a/..", b"\x00\x80\xe9 "]),
    }
    for name, data in strict.items():
        write("ssh_reader_fuzz", name, data)
        write("bmp_export_fuzz", name, data)

    pixels = bytes(range(16))
    chains = {
        "chain_8bit_pal_name.ssh": general([
            record(0x7B, 4, 4, pixels) + record(0x2A, 16, 1, palette(16))
            + b"\x70\0\0\0long name\0\0\0"]),
        "chain_32bit_last.ssh": general([record(0x7D, 2, 2, bytes(16), last=True),
                                         record(0x78, 2, 2, bytes(8), last=True)]),
        "chain_4bit_mips.ssh": general([
            struct.pack("B", 0x7A) + b"\0\0\0" + struct.pack("<hh", 4, 2)
            + struct.pack("<HHHH", 0, 0, 0, 1 << 12) + bytes(6)
            + record(0x24, 16, 1, bytes(48), last=True)]),
        "refpack_strict.ssh": refpack_literals(ssh([slot(4, 2)])),
    }
    for name, data in chains.items():
        write("ssh_general_fuzz", name, data)
    for name, data in strict.items():
        if name in ("one_slot_8x4.ssh", "two_slots_odd_width.ssh"):
            write("ssh_general_fuzz", name, data)

    write("field_reader_fuzz", "listing.txt",
          b"impbig listing: BIGF archive with 3 members\r\nname size offset\r\n"
          b"art\\car.fsh 1024 64\r\ndata\\a,b.txt 10 1088\r\n\"  lead\" 5 1098\r\n")
    write("field_reader_fuzz", "quotes_and_ends.txt",
          b'a,"b,c"x,\n  "open\r"tail\rlast,"')

    write("batch_line_fuzz", "paths.txt", b"/opt/morvane\n/data/cars/car01.big\n"
          b"/data/cars/car01.big.lst\n/data/cars")
    write("batch_line_fuzz", "line.txt", b'"/opt/a b/impbig.exe" /l x.big > x.big.txt\n'
          b'cmd ""  "q>q" \t tail')

    write("text_fuzz", "pattern_name.txt", b"*.SSh\ncar01.ssh")
    write("text_fuzz", "stars.txt", b"*a*?*b.*\naXb.c")
    write("text_fuzz", "cp1252.txt", b"\x80\x9f\xe9\x00abc\nx")

    # Picture files: PNG of 8-bit RGB and RGBA rows behind each filter, one with a
    # transparent colour, and a 32-bit BMP.
    for name, data in pngs().items():
        write("picture_file_fuzz", name, data)
    write("picture_file_fuzz", "rgba_2x2.bmp",
          b"BM" + struct.pack("<IHHI", 54 + 16, 0, 0, 54)
          + struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 32, 0, 16, 0, 0, 0, 0) + bytes(range(16)))

    # The packer: the first byte picks the header and the search depth, the rest is packed.
    write("refpack_pack_fuzz", "text.bin", b"\x00" + b"the cat sat on the mat; the cat sat. " * 8)
    write("refpack_pack_fuzz", "pixels.bin",
          b"\x05" + bytes((x // 4 + y) & 0xFF for y in range(24) for x in range(64)))
    write("refpack_pack_fuzz", "runs.bin", b"\x0b" + bytes(300) + b"abc" * 50 + bytes([7]) * 9)
    write("refpack_pack_fuzz", "tiny.bin", b"\x02x")


if __name__ == "__main__":
    main()
