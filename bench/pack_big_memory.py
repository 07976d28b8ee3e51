#!/usr/bin/python3
"""Peak memory of `mrvn pack-big` by member count, new archive and `--like`.

For each count, writes a folder of that many tiny files (0 to 6 bytes, names of 34 bytes, 25,000
to a folder, in folders of three levels) into a fresh temporary folder outside the repository,
packs it into a new archive, then runs under /usr/bin/time -v (Debian package `time`):

  new     `mrvn pack-big DIR -o NEW.big --force`
  like    `mrvn pack-big DIR -o LIKE.big --like NEW.big --force`  (must give NEW.big back)

and prints the peak resident memory and the wall time of each. See bench/README.md.

    bench/pack_big_memory.py [--build BUILD] [--counts 10000,100000,1000000] [--tmp DIR]
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_tree(root, count):
    for i in range(count):
        folder = os.path.join(root, f"part{i // 25000}", f"sub{i % 3}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"member_file_{i:07d}.ssh"), "wb") as f:
            f.write(b"x" * (i % 7))


def measured(argv):
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, capture_output=True, text=True)
    wall = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{r.stderr}")
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) / 1024, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--counts", default="10000,100000,1000000")
    ap.add_argument("--tmp", default=None)
    args = ap.parse_args()
    mrvn = os.path.join(args.build, "bin", "mrvn")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs /usr/bin/time (Debian package `time`)")
    print("| members | new: peak RSS | new: wall | --like: peak RSS | --like: wall |")
    print("|---|---|---|---|---|")
    for count in (int(c) for c in args.counts.split(",")):
        work = tempfile.mkdtemp(prefix="pack-big-memory-", dir=args.tmp)
        try:
            folder = os.path.join(work, "dir")
            write_tree(folder, count)
            new = os.path.join(work, "new.big")
            like = os.path.join(work, "like.big")
            new_rss, new_wall = measured([mrvn, "pack-big", folder, "-o", new, "--force"])
            like_rss, like_wall = measured(
                [mrvn, "pack-big", folder, "-o", like, "--like", new, "--force"])
            if not filecmp.cmp(new, like, shallow=False):
                sys.exit(f"{count} members: --like did not give the archive back")
            print(f"| {count:,} | {new_rss:.1f} MiB | {new_wall:.2f} s | "
                  f"{like_rss:.1f} MiB | {like_wall:.2f} s |", flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
