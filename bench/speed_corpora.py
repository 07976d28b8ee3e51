#!/usr/bin/python3
"""Side-by-side timings of `mrvn` on five corpora of SSH files, and `list` on a 1 GB file.

    bench/speed_corpora.py --mrvn BUILD/bin/mrvn [--old OLD/bin/mrvn] [--tmp DIR] [--runs 5]
                           [--jobs 8] [--sync] [--only a,b,c,d,e,list,png]

The corpora (written into a fresh folder under --tmp, never into the repository):
  (a) 2,000 files x 4 slots x 64 x 64        small files: file creation dominates
  (b)   200 files x 16 slots x 256 x 256
  (c)     4 files x 64 slots x 1024 x 1024   large files (269 MB): streaming
  (d)     1 file  x 10,000 slots x 32 x 32   many small slots in one file
  (e)   real pictures: `make_ssh_corpus --pictures --mb 100` (beside --mrvn), files of 50
        texture-like pictures of 64 x 64 to 256 x 256, every fifth file of 32-bit slots
  list  one 1 GB file (sparse) of 1,000 slots x 1024 x 1024: `mrvn list`
  png   (b) and (e) unpacked to PNG against to BMP, at -j 1

How a pair is timed: the two commands run in turn, A B A B ..., which one goes first
alternating from pair to pair, each as a whole process (start to exit, wall clock). Before
every run, untimed, the outputs of the last run are removed on both sides, so that each run
starts from the same state (with --sync, `sync` also writes dirty pages back; without it the
removed outputs' pages are dropped unwritten). mrvn writes into the corpus folder; the `cp -r`
yardsticks copy a second, clean copy of the inputs (never one with outputs in it), or a folder
holding exactly the BMP files that mrvn writes. The figure of a pair is the ratio A/B of its
two runs; the script prints the median ratio with its range, the median time of each side,
and A's peak memory (largest resident set, from /usr/bin/time).
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SLOT_TAIL = 16 + 1024 + 16 + 1 + 32  # palette block, third block, trailers


def slot_bytes(w, h, seed):
    pixels = bytes(((x * 7 + y * 3 + seed) & 0xFF) for y in range(h) for x in range(w))
    pal = bytes((e * 5 + seed + k) & 0xFF for e in range(256) for k in range(4))
    return (bytes([0x7B]) + (16 + w * h).to_bytes(3, "little") + struct.pack("<hh", w, h)
            + bytes(8) + pixels
            + bytes([0x21]) + (16 + 1024).to_bytes(3, "little") + struct.pack("<hh", 256, 1)
            + bytes(8) + pal
            + bytes([0x6F]) + (17).to_bytes(3, "little") + bytes(12) + b"\0" + bytes(32))


def ssh_file(path, slots, w, h, seed):
    body = [slot_bytes(w, h, seed + k) for k in range(slots)]
    at = 16 + 8 * slots
    directory = b""
    for k, b in enumerate(body):
        directory += b"%04d" % k + struct.pack("<I", at)
        at += len(b)
    with open(path, "wb") as f:
        f.write(b"SHPS" + struct.pack("<iI", at, slots) + b"G357" + directory)
        for b in body:
            f.write(b)


def corpus(root, files, slots, w, h):
    os.makedirs(root)
    for i in range(files):
        sub = os.path.join(root, f"d{i % 10}")
        os.makedirs(sub, exist_ok=True)
        ssh_file(os.path.join(sub, f"f{i:04d}.ssh"), slots, w, h, i)


def sparse_gb(path, slots=1000, w=1024, h=1024):
    at = 16 + 8 * slots
    size = 16 + w * h + SLOT_TAIL
    with open(path, "wb") as f:
        f.write(b"SHPS" + struct.pack("<iI", at + slots * size, slots) + b"G357")
        for k in range(slots):
            f.write(b"%04d" % k + struct.pack("<I", at + k * size))
        for k in range(slots):
            o = at + k * size
            f.seek(o)
            f.write(bytes([0x7B]) + (16 + w * h).to_bytes(3, "little")
                    + struct.pack("<hh", w, h) + bytes(8))
            f.seek(o + 16 + w * h)
            f.write(slot_bytes(1, 1, 0)[17:])


def outputs_in(folder, ext):
    return [e.path for e in os.scandir(folder) if e.is_file() and e.name.lower().endswith(ext)]


def remove_outputs(folder):
    for ext in (".bmp", ".png"):
        for path in outputs_in(folder, ext):
            os.remove(path)


TIME = "/usr/bin/time"  # Debian package time (scripts/setup installs it)
SYNC = False


def run(argv):
    """Runs argv to its end under /usr/bin/time, which reports the peak resident set of argv
    alone (this script's own memory would count in a child forked from it); returns wall
    seconds and peak bytes."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        start = time.perf_counter()
        r = subprocess.run([TIME, "-o", peak.name, "-f", "%M"] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit(f"speed_corpora: {' '.join(argv)} failed")
        return wall, int(peak.read().split()[-1]) * 1024


class Side:
    """A command and what must be removed before each of its runs."""

    def __init__(self, argv, clean):
        self.argv = argv
        self.clean = clean

    def timed(self):
        self.clean()
        if SYNC:
            os.sync()
        return run(self.argv)


def pair(label, a, b, runs):
    """Runs a and b in turn, alternating which goes first; prints the median A/B ratio."""
    a.timed()  # one warm-up of each side
    b.timed()
    ta, tb, ratios, peaks = [], [], [], []
    for i in range(runs):
        if i % 2 == 0:
            (wa, pa), (wb, _) = a.timed(), b.timed()
        else:
            (wb, _), (wa, pa) = b.timed(), a.timed()
        ta.append(wa)
        tb.append(wb)
        ratios.append(wa / wb)
        peaks.append(pa)
    a.clean()
    b.clean()
    print(f"## {label}\n"
          f"  A/B {statistics.median(ratios):.2f} (range {min(ratios):.2f} to {max(ratios):.2f});"
          f" A median {statistics.median(ta):.3f} s, B median {statistics.median(tb):.3f} s;"
          f" A peak {max(peaks) / 2**20:.1f} MiB; {runs} pairs", flush=True)
    return statistics.median(ratios)


def total_bytes(paths):
    return sum(os.path.getsize(p) for p in paths)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mrvn", required=True)
    ap.add_argument("--old", help="an older build's mrvn, compared pair by pair")
    ap.add_argument("--tmp", default=tempfile.gettempdir())
    ap.add_argument("--runs", type=int, default=5, help="pairs of runs (default 5)")
    ap.add_argument("--sync", action="store_true",
                    help="sync before every run (slow on a machine that others write to)")
    ap.add_argument("--jobs", default="8", help="the second -j measured beside -j 1")
    ap.add_argument("--only", default="a,b,c,d,e,list,png")
    args = ap.parse_args()
    global SYNC
    SYNC = args.sync
    if not os.access(TIME, os.X_OK):
        sys.exit(f"speed_corpora: {TIME} is missing (Debian package time, see scripts/setup)")
    only = set(args.only.split(","))
    mrvn = os.path.abspath(args.mrvn)
    old = os.path.abspath(args.old) if args.old else None
    maker = os.path.join(os.path.dirname(mrvn), "make_ssh_corpus")
    work = tempfile.mkdtemp(prefix="morvane-speed-", dir=args.tmp)
    copy = os.path.join(work, "copy")

    def drop_copy():
        shutil.rmtree(copy, ignore_errors=True)

    shapes = {"a": (2000, 4, 64, 64), "b": (200, 16, 256, 256), "c": (4, 64, 1024, 1024),
              "d": (1, 10000, 32, 32), "e": None}
    try:
        for name, shape in shapes.items():
            png = "png" in only and name in ("b", "e")
            if name not in only and not png:
                continue
            root = os.path.join(work, name)
            if shape is None:
                subprocess.run([maker, root, "--mb", "100", "--pictures"], check=True,
                               stdout=subprocess.DEVNULL)
            else:
                corpus(root, *shape)
            # The inputs once more, never written into: what cp -r of the input copies.
            clean = os.path.join(work, name + "-clean")
            shutil.copytree(root, clean)
            # The BMP files of one run, for the second yardstick.
            subprocess.run([mrvn, "unpack-all", root, "-j", "1"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            bmps = os.path.join(work, name + "-bmps")
            os.makedirs(bmps)
            for path in outputs_in(root, ".bmp"):
                shutil.move(path, bmps)
            n_bmps = len(os.listdir(bmps))
            print(f"# ({name}) {sum(len(f) for _, _, f in os.walk(clean))} SSH files, "
                  f"{total_bytes([os.path.join(d, f) for d, _, fs in os.walk(clean) for f in fs]) / 2**20:.1f} MiB;"
                  f" {n_bmps} BMP files, {total_bytes(outputs_in(bmps, '.bmp')) / 2**20:.1f} MiB",
                  flush=True)

            def unpack(exe, jobs, fmt="bmp"):
                return Side([exe, "unpack-all", root, "-j", jobs, "--format", fmt],
                            lambda: remove_outputs(root))

            copy_in = Side(["cp", "-r", clean, copy], drop_copy)
            copy_out = Side(["cp", "-r", bmps, copy], drop_copy)
            if name in only:
                for jobs in ("1", args.jobs):
                    pair(f"({name}) unpack-all -j {jobs} / cp -r of the input",
                         unpack(mrvn, jobs), copy_in, args.runs)
                    pair(f"({name}) unpack-all -j {jobs} / cp -r of the BMP files",
                         unpack(mrvn, jobs), copy_out, args.runs)
                    if old:
                        pair(f"({name}) unpack-all -j {jobs}: this build / the old one",
                             unpack(mrvn, jobs), unpack(old, jobs), args.runs)
            if png:
                pair(f"({name}) unpack-all -j 1 to PNG / to BMP", unpack(mrvn, "1", "png"),
                     unpack(mrvn, "1"), args.runs)
                if old:
                    pair(f"({name}) unpack-all -j 1 to PNG: this build / the old one",
                         unpack(mrvn, "1", "png"), unpack(old, "1", "png"), args.runs)
                    sizes = []
                    for exe in (mrvn, old):
                        remove_outputs(root)
                        subprocess.run([exe, "unpack-all", root, "--format", "png"], check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        sizes.append(total_bytes(outputs_in(root, ".png")))
                    remove_outputs(root)
                    print(f"## ({name}) PNG bytes: this build {sizes[0]}, the old one {sizes[1]},"
                          f" ratio {sizes[0] / sizes[1]:.4f}", flush=True)
            for path in (root, clean, bmps):
                shutil.rmtree(path)
        if "list" in only:
            big = os.path.join(work, "big.ssh")
            sparse_gb(big)
            nothing = lambda: None  # noqa: E731
            pair("list of a 1 GB file / head -c 65536 of it", Side([mrvn, "list", big], nothing),
                 Side(["head", "-c", "65536", big], nothing), args.runs)
            if old:
                pair("list of a 1 GB file: this build / the old one",
                     Side([mrvn, "list", big], nothing), Side([old, "list", big], nothing),
                     args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
