#!/usr/bin/python3
"""Times `mrvn unpack-all` on a corpus of SSH files against copying the same bytes with cp.

Builds a corpus (make_ssh_corpus, default 200 MB) in a fresh temporary folder outside the
repository, warms the page cache, then runs each side several times, alternating which goes
first. See bench/README.md for what is compared and why.

    bench/unpack_vs_cp.py [--build BUILD] [--mb 200] [--runs 5] [--tmp DIR] [--keep]
"""

import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import functools

print = functools.partial(print, flush=True)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL_RATIO = 1.5


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def remove_bmps(folder):
    for path in glob.glob(os.path.join(glob.escape(folder), "*.bmp")):
        os.remove(path)


def drop_tree(path):
    if os.path.exists(path):
        shutil.rmtree(path)


def read_all(folder):
    """Reads every file once, so that each timed run starts from a warm page cache."""
    for base, _dirs, names in os.walk(folder):
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                while f.read(1 << 20):
                    pass


def timed(argv):
    # Dirty pages of the previous run are written back first, untimed, so that no run pays
    # for its predecessor's output.
    os.sync()
    start = time.perf_counter()
    run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start


def peak_rss_kib(argv):
    """Maximum resident set size of argv, as /usr/bin/time -v reports it."""
    time_tool = "/usr/bin/time"
    if not os.access(time_tool, os.X_OK):
        sys.exit("unpack_vs_cp: /usr/bin/time is missing (Debian package 'time', see scripts/setup)")
    r = subprocess.run([time_tool, "-v"] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    if not m:
        sys.exit("unpack_vs_cp: no peak memory in the output of /usr/bin/time -v")
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"),
                    help="build folder holding bin/mrvn and bin/make_ssh_corpus")
    ap.add_argument("--mb", type=int, default=200, help="corpus size in MiB (default 200)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each side (default 5)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--tmp", default=None, help="where the temporary folder goes")
    ap.add_argument("--keep", action="store_true", help="leave the corpus behind")
    args = ap.parse_args()

    mrvn = os.path.join(args.build, "bin", "mrvn")
    make = os.path.join(args.build, "bin", "make_ssh_corpus")
    for exe in (mrvn, make):
        if not os.access(exe, os.X_OK):
            sys.exit(f"unpack_vs_cp: {exe} is missing; build the project first")

    work = tempfile.mkdtemp(prefix="morvane-bench-", dir=args.tmp)
    if os.path.realpath(work).startswith(os.path.realpath(REPO) + os.sep):
        shutil.rmtree(work)
        sys.exit("unpack_vs_cp: the corpus must not go into the repository; pass --tmp")
    corpus = os.path.join(work, "corpus")
    copy = os.path.join(work, "copy")
    try:
        out = run([make, corpus, "--mb", str(args.mb), "--seed", str(args.seed)],
                  stdout=subprocess.PIPE, text=True).stdout
        info = dict(line.split(" ", 1) for line in out.splitlines())
        files, slots = int(info["files"]), int(info["slots"])
        total, largest = int(info["bytes"]), int(info["largest_bytes"])
        print(f"corpus: {files} SSH files, {slots} slots, {total / 2**20:.1f} MiB in {corpus}")
        print(f"largest file: {largest / 2**20:.2f} MiB ({info['largest_path']})")

        sides = {
            "mrvn unpack-all": [mrvn, "unpack-all", corpus],
            "cp -r": ["cp", "-r", corpus, copy],
            "cp -r --reflink=never": ["cp", "-r", "--reflink=never", corpus, copy],
        }

        def clean():
            remove_bmps(corpus)
            drop_tree(copy)

        # Warm-up: the corpus into the page cache, and one untimed run of each side.
        read_all(corpus)
        for name, argv in sides.items():
            clean()
            run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if name.startswith("mrvn"):
                bmps = glob.glob(os.path.join(glob.escape(corpus), "*.bmp"))
                written = sum(os.path.getsize(p) for p in bmps)
        if len(bmps) != slots:
            sys.exit(f"unpack_vs_cp: mrvn wrote {len(bmps)} BMP files for {slots} slots")
        print(f"mrvn writes {len(bmps)} BMP files, {written / 2**20:.1f} MiB; "
              f"cp writes {files} files, {total / 2**20:.1f} MiB")

        names = list(sides)
        times = {name: [] for name in names}
        for i in range(args.runs):
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                clean()
                times[name].append(timed(sides[name]))
        clean()

        print(f"\n{args.runs} runs each, alternating, warm cache, seconds:")
        for name in names:
            t = times[name]
            print(f"  {name:24} median {statistics.median(t):.3f}  min {min(t):.3f}  "
                  f"all {' '.join(f'{x:.3f}' for x in t)}")
        m = statistics.median(times["mrvn unpack-all"])
        for ref in ("cp -r", "cp -r --reflink=never"):
            ratio = m / statistics.median(times[ref])
            verdict = "within" if ratio <= GOAL_RATIO else "outside"
            print(f"ratio mrvn / {ref}: {ratio:.2f} ({verdict} the goal of {GOAL_RATIO}x)")

        rss = peak_rss_kib([mrvn, "unpack-all", corpus])
        remove_bmps(corpus)
        idle = peak_rss_kib([mrvn, "--version"])
        over = rss * 1024 - largest
        print(f"\npeak RSS of mrvn unpack-all: {rss / 1024:.1f} MiB; largest SSH file "
              f"{largest / 2**20:.1f} MiB; difference {over / 2**20:+.1f} MiB "
              f"(mrvn --version alone: {idle / 1024:.1f} MiB)")
    finally:
        if args.keep:
            print(f"corpus kept in {corpus}")
            drop_tree(copy)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
