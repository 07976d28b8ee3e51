#!/usr/bin/python3
"""Times `mrvn pack MANIFEST` of a large SSH file against `cp` of the same file.

Writes one PC file (SHPI) of about --mb MiB into a fresh temporary folder outside the
repository: 1024 x 1024 slots, one in four 8-bit with its own 256-colour palette, the others
32-bit; every picture a smooth gradient with fine grain, its own (rotated) bytes. Unpacks it
once with `mrvn unpack FILE -o DIR --manifest` (untimed), then runs in pairs, alternating which
goes first:

  unchanged  `mrvn pack DIR/FILE.json -o OUT --force`     against `cp FILE COPY`
  changed    the same after one 32-bit 1024 x 1024 picture of the middle of the file was
             replaced by another (written as PNG by this script), against the same `cp`

Before every run the output of the last one is removed and `sync` writes dirty pages back,
untimed; every run reads from a warm page cache. Then the peak resident memory of one more
run of each mrvn command, from /usr/bin/time -v. See bench/README.md.

    bench/pack_vs_cp.py [--build BUILD] [--mb 1024] [--runs 7] [--tmp DIR]
"""

import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL_RATIO = 1.2
SIDE = 1024


def gradient(bytes_per_pixel):
    """One 1024 x 1024 picture: a gradient with a little grain, rows that differ."""
    rows = []
    for y in range(SIDE):
        if bytes_per_pixel == 1:
            row = bytes(((x >> 2) + (y >> 2) + ((x * 7 + y * 13) & 3)) & 0xFF for x in range(SIDE))
        else:
            row = bytearray(SIDE * 4)
            for x in range(SIDE):
                grain = (x * 31 + y * 17) & 7
                row[4 * x:4 * x + 4] = bytes(
                    ((x >> 2) + grain & 0xFF, (y >> 2) + grain & 0xFF, (x + y >> 3) & 0xFF, 0xFF))
            row = bytes(row)
        rows.append(row)
    return b"".join(rows)


def record(rid, width, height, data, last):
    size = 0 if last else 16 + len(data)
    return struct.pack("<I6H", rid | size << 8, width, height, 0, 0, 0, 0) + data


def write_file(path, total_bytes):
    """An SHPI file of 1024 x 1024 slots; returns the slot names and the 32-bit ones."""
    eight = gradient(1)
    rgba = gradient(4)
    palette = b"".join(struct.pack("4B", (e * 3) & 0xFF, e, 255 - e, 0xFF) for e in range(256))
    bodies, filled, k = [], 0, 0
    while filled < total_bytes:
        turn = (k * 4099) % len(eight)
        if k % 4 == 0:
            pixels = eight[turn:] + eight[:turn]
            bodies.append((record(0x7B, SIDE, SIDE, pixels, False), record(0x2A, 256, 1, palette, True)))
        else:
            turn *= 4
            bodies.append((record(0x7D, SIDE, SIDE, rgba[turn:] + rgba[:turn], True),))
        filled += sum(len(p) for p in bodies[-1])
        k += 1
    count = len(bodies)
    names = [f"t{k:03d}" for k in range(count)]
    header_bytes = 16 + 8 * count
    offsets, at = [], header_bytes
    for parts in bodies:
        offsets.append(at)
        at += sum(len(p) for p in parts)
    with open(path, "wb") as f:
        f.write(b"SHPI" + struct.pack("<II", at, count) + b"GIMX")
        for name, offset in zip(names, offsets):
            f.write(name.encode() + struct.pack("<I", offset))
        for parts in bodies:
            for p in parts:
                f.write(p)
    return names, [n for k, n in enumerate(names) if k % 4 != 0]


def write_png(path, width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 1)))
        f.write(chunk(b"IEND", b""))


def peak_kib(argv):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, capture_output=True, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) if m else -1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--mb", type=int, default=1024, help="size of the file in MiB")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--tmp", help="folder to work in (default: a fresh temporary folder)")
    args = ap.parse_args()

    mrvn = os.path.join(args.build, "bin", "mrvn")
    if not os.path.exists(mrvn):
        sys.exit(f"{mrvn} not found: build the project first")
    work = args.tmp or tempfile.mkdtemp(prefix="pack-bench-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "big.fsh")
    unpacked = os.path.join(work, "out")
    manifest = os.path.join(unpacked, "big.fsh.json")
    out = os.path.join(work, "new.fsh")
    copy = os.path.join(work, "copy.fsh")

    def clean():
        for p in (out, copy):
            if os.path.exists(p):
                os.remove(p)
        os.sync()

    def timed(argv):
        clean()
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    def pairs(side_a, side_b):
        timed(side_a)
        timed(side_b)
        ta, tb, ratios = [], [], []
        for i in range(args.runs):
            if i % 2 == 0:
                a, b = timed(side_a), timed(side_b)
            else:
                b, a = timed(side_b), timed(side_a)
            ta.append(a)
            tb.append(b)
            ratios.append(a / b)
        return ta, tb, ratios

    try:
        names, rgba_names = write_file(source, args.mb << 20)
        subprocess.run([mrvn, "-q", "unpack", source, "-o", unpacked, "--manifest", "--format",
                        "png"], check=True)
        cp = ["cp", source, copy]
        pack = [mrvn, "-q", "pack", manifest, "-o", out, "--force"]
        size = os.path.getsize(source)
        print(f"file {size / (1 << 20):.0f} MiB, {len(names)} slots of {SIDE} x {SIDE}, "
              f"{args.runs} pairs each")
        results = [("unchanged",) + pairs(pack, cp)]
        # One 32-bit picture from the middle of the file, replaced by another of its size.
        name = rgba_names[len(rgba_names) // 2]
        picture = gradient(4)[::-1]
        write_png(os.path.join(unpacked, f"big.fsh_{name}.png"), SIDE, SIDE, picture)
        results.append((f"changed {name}",) + pairs(pack, cp))
        for label, ta, tb, ratios in results:
            print(f"{label:16} median {statistics.median(ta):.3f} s  min {min(ta):.3f} s")
            print(f"{'cp':16} median {statistics.median(tb):.3f} s  min {min(tb):.3f} s")
            print(f"{'':16} ratio (median of pairs) {statistics.median(ratios):.2f}; "
                  f"goal {GOAL_RATIO}")
        clean()
        print(f"{'pack (changed)':16} peak RSS {peak_kib(pack)} KiB")
        print(f"{'mrvn --version':16} peak RSS {peak_kib([mrvn, '--version'])} KiB")
    finally:
        if not args.tmp:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
