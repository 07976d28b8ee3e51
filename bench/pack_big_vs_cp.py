#!/usr/bin/python3
"""Times `mrvn pack-big` of a folder against `cp -r` of the same folder.

Writes a folder tree (default 1 GiB in 256 files of 4 MiB, four folders) into a fresh
temporary folder outside the repository, then runs in pairs, alternating which goes first:

  new     `mrvn pack-big DIR -o OUT.big --force`            against `cp -r DIR COPY`
  like    `mrvn pack-big DIR -o OUT2.big --like OUT.big --force`, one member changed in size,
          against the same `cp -r`

Before every run the output of the last one is removed and `sync` writes dirty pages back,
untimed. Then the peak resident memory of one more run of each mrvn command, from
/usr/bin/time -v. See bench/README.md.

    bench/pack_big_vs_cp.py [--build BUILD] [--mb 1024] [--files 256] [--runs 9] [--tmp DIR]
    bench/pack_big_vs_cp.py --files 100000 --mb 200 --runs 3   # many small members
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL_RATIO = 1.15


def write_tree(root, total_bytes, files):
    size = max(1, total_bytes // files)
    block = bytes(range(256)) * 4096  # 1 MiB that differs from byte to byte
    per_folder = max(1, files // 4)
    paths = []
    for i in range(files):
        folder = os.path.join(root, f"part{i // per_folder}", f"sub{i % 3}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"member{i:06d}.ssh")
        turned = block[i % 256:] + block[:i % 256]  # each file its own bytes
        with open(path, "wb") as f:
            left = size
            while left:
                n = min(left, len(turned))
                f.write(turned[:n])
                left -= n
        paths.append(path)
    return paths


def peak_kib(argv):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, capture_output=True, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) if m else -1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--mb", type=int, default=1024, help="size of the folder in MiB")
    ap.add_argument("--files", type=int, default=256)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--tmp", help="folder to work in (default: a fresh temporary folder)")
    args = ap.parse_args()

    mrvn = os.path.join(args.build, "bin", "mrvn")
    if not os.path.exists(mrvn):
        sys.exit(f"{mrvn} not found: build the project first")
    work = args.tmp or tempfile.mkdtemp(prefix="pack-big-bench-")
    tree = os.path.join(work, "dir")
    out = os.path.join(work, "out.big")
    out2 = os.path.join(work, "out2.big")
    copy = os.path.join(work, "copy")

    def clean():
        for p in (out2,):
            if os.path.exists(p):
                os.remove(p)
        shutil.rmtree(copy, ignore_errors=True)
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
        paths = write_tree(tree, args.mb << 20, args.files)
        cp = ["cp", "-r", tree, copy]
        new = [mrvn, "-q", "pack-big", tree, "-o", out2, "--force"]
        subprocess.run([mrvn, "-q", "pack-big", tree, "-o", out], check=True)
        # One member grows by 1000 bytes: every member after it moves.
        with open(paths[len(paths) // 2], "ab") as f:
            f.write(b"\x5a" * 1000)
        like = [mrvn, "-q", "pack-big", tree, "-o", out2, "--like", out, "--force"]
        print(f"folder {args.mb} MiB in {args.files} files, {args.runs} pairs each")
        for label, side in (("pack-big", new), ("pack-big --like", like)):
            ta, tb, ratios = pairs(side, cp)
            print(f"{label:16} median {statistics.median(ta):.3f} s  min {min(ta):.3f} s")
            print(f"{'cp -r':16} median {statistics.median(tb):.3f} s  min {min(tb):.3f} s")
            print(f"{'':16} ratio (median of pairs) {statistics.median(ratios):.2f}; "
                  f"goal {GOAL_RATIO}")
        for label, side in (("pack-big", new), ("pack-big --like", like)):
            clean()
            print(f"{label:16} peak RSS {peak_kib(side)} KiB")
        print(f"{'mrvn --version':16} peak RSS {peak_kib([mrvn, '--version'])} KiB")
    finally:
        if not args.tmp:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
