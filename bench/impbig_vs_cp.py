#!/usr/bin/python3
"""Times `impbig.exe /el` extracting a BIG archive against `cp -r` of the files it extracts.

Writes a BIG archive and its extraction list into a fresh temporary folder outside the
repository, extracts it once (untimed) into REF/ as the files to copy, then runs each side
several times in turn, alternating which goes first: `impbig.exe /el ARCHIVE LIST` (every
member into OUT/) and `cp -r REF COPY` (the same files, the same tree). Before every run the
outputs of the last one are removed and `sync` writes dirty pages back, untimed, so both
sides write into a fresh folder; `--replace` keeps them, so that both sides replace the
files of the run before. See bench/README.md.

    bench/impbig_vs_cp.py [--build BUILD] [--impbig PATH] [--mb 200] [--members 4]
                          [--runs 9] [--replace] [--tmp DIR]
    bench/impbig_vs_cp.py --members 5000 --member-kib 100   # 5,000 members in 50 folders
    bench/impbig_vs_cp.py --prepare-only --tmp DIR     # write the files, print both commands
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

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL_FEW = 1.15  # a few large members
GOAL_MANY = 1.2  # many small members
MEMBERS_PER_FOLDER = 100


def member_names(members):
    if members <= MEMBERS_PER_FOLDER:
        return [f"data\\part{i}.bin" for i in range(members)]
    return [f"data\\d{i // MEMBERS_PER_FOLDER:03d}\\part{i}.bin" for i in range(members)]


def write_archive(path, members, member_bytes):
    names = member_names(members)
    header = 16 + sum(8 + len(n) + 1 for n in names)
    offsets = [header + i * member_bytes for i in range(members)]
    total = header + members * member_bytes
    with open(path, "wb") as f:
        f.write(b"BIGF" + struct.pack("<I", total) + struct.pack(">II", members, header))
        for name, offset in zip(names, offsets):
            f.write(struct.pack(">II", offset, member_bytes) + name.encode() + b"\0")
        block = bytes(range(256)) * 4096  # 1 MiB that differs from byte to byte
        for i in range(members):
            left = member_bytes
            while left:
                n = min(left, len(block))
                f.write(block[:n] if i % 2 == 0 else block[::-1][:n])
                left -= n
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--impbig", help="the impbig.exe to time (default: BUILD/bin/impbig.exe)")
    ap.add_argument("--mb", type=int, default=200, help="size of the members in MiB, in all")
    ap.add_argument("--members", type=int, default=4)
    ap.add_argument("--member-kib", type=int, help="size of each member in KiB (instead of --mb)")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--replace", action="store_true",
                    help="keep the outputs between runs: both sides replace existing files")
    ap.add_argument("--tmp", help="folder to work in (default: a fresh temporary folder)")
    ap.add_argument("--prepare-only", action="store_true",
                    help="write archive, list and REF/, print the two commands, time nothing")
    args = ap.parse_args()

    impbig = args.impbig or os.path.join(args.build, "bin", "impbig.exe")
    if not os.path.exists(impbig):
        sys.exit(f"{impbig} not found: build the project first")
    work = args.tmp or tempfile.mkdtemp(prefix="impbig-bench-")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "a.big")
    out = os.path.join(work, "out")
    ref = os.path.join(work, "ref")
    copy = os.path.join(work, "copy")
    member_bytes = (args.member_kib * 1024 if args.member_kib
                    else args.mb * (1 << 20) // args.members)
    names = write_archive(archive, args.members, member_bytes)

    def write_list(path, folder):
        with open(path, "w", newline="") as f:
            for n in names:
                f.write(n + " " + os.path.join(folder, n.replace("\\", "/")) + "\r\n")

    listing = os.path.join(work, "a.lst")
    write_list(listing, out)
    ref_list = os.path.join(work, "ref.lst")
    write_list(ref_list, ref)
    shutil.rmtree(ref, ignore_errors=True)
    subprocess.run([impbig, "/el", archive, ref_list], check=True)

    side_a = [impbig, "/el", archive, listing]
    side_b = ["cp", "-r", ref, copy]
    if args.prepare_only:
        # For an outside timer: each command removes the last run's outputs first.
        print(f"sh -c 'rm -rf {out} && exec {' '.join(side_a)}'")
        print(f"sh -c 'rm -rf {copy} && exec {' '.join(side_b)}'")
        return

    def timed(argv, outputs):
        if not args.replace:
            shutil.rmtree(outputs, ignore_errors=True)
        elif argv is side_b and os.path.isdir(copy):
            # cp -r into an existing folder would copy REF inside it: copy over its contents.
            argv = ["cp", "-r", "-T", ref, copy]
        os.sync()  # the previous run's dirty pages are written back untimed
        start = time.perf_counter()
        subprocess.run(argv, check=True)
        return time.perf_counter() - start

    try:
        for argv, outputs in ((side_a, out), (side_b, copy)):  # warm-up, untimed
            timed(argv, outputs)
        ratios, ta, tb = [], [], []
        for i in range(args.runs):
            if i % 2 == 0:
                a, b = timed(side_a, out), timed(side_b, copy)
            else:
                b, a = timed(side_b, copy), timed(side_a, out)
            ta.append(a)
            tb.append(b)
            ratios.append(a / b)
        goal = GOAL_MANY if args.members > MEMBERS_PER_FOLDER else GOAL_FEW
        print(f"archive {os.path.getsize(archive) / (1 << 20):.1f} MiB, {args.members} members"
              f" of {member_bytes // 1024} KiB{', replacing' if args.replace else ''}")
        print(f"impbig.exe /el  median {statistics.median(ta):.3f} s  min {min(ta):.3f} s")
        print(f"cp -r           median {statistics.median(tb):.3f} s  min {min(tb):.3f} s")
        r = statistics.median(ratios)
        print(f"ratio (median of pairs) {r:.2f}; goal {goal}")
    finally:
        if not args.tmp:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
