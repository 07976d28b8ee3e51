#!/usr/bin/env python3
"""mrvn.exe under wine against the Linux mrvn, end to end (run by scripts/windows).

Both programs get the same input tree, laid out twice, and the same commands; the standard
output and the exit status of every command, and every file the commands leave, must be the
same byte for byte. The paths hold blanks, "é" and "日本"; half of them are given absolute, so
they start with "/" (wine reads such a path on the current drive, which is the Unix root).
pack-big packs the same folder into the same archive on both sides, and again like it; pack
makes new .fsh, .ssh and .qfs files of the pictures that unpack wrote. unpack --manifest
writes each file's pictures and manifest (the same on both sides but for the path of the file
unpacked), and pack FILE.json builds the file again: unchanged, the original bytes; with one
picture edited the same way on both sides, the same bytes on both sides.
unpack-big runs through the batch runner and impbig.exe beside each program; on Windows it
also unpacks a folder whose name holds a blank, which the batch lines reach through its short
name (on Linux such a folder is refused), and must give the same members.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

DATA = "data é 日本"
BIGS = "big_é_日本"
BIG_BLANK = "big with blank 日本"


def lay_out(root, corpus):
    """The input tree: SSH files of both layouts, palettes and BIG archives from the seeds."""
    if os.path.exists(root):
        shutil.rmtree(root)
    ssh = [("ssh_reader_fuzz", n) for n in ("one_slot_8x4.ssh", "two_slots_odd_width.ssh",
                                             "odd_names.ssh", "negative_height.ssh",
                                             "cut_in_trailers.ssh")]
    ssh += [("ssh_general_fuzz", n) for n in ("chain_8bit_pal_name.ssh", "chain_4bit_mips.ssh",
                                              "chain_32bit_last.ssh", "refpack_strict.ssh")]
    for i, (seeds, name) in enumerate(ssh):
        folder = os.path.join(root, DATA, "sub 日本") if i % 2 else os.path.join(root, DATA)
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(os.path.join(corpus, seeds, name),
                        os.path.join(folder, name.replace("_", " ", 1)))
    os.makedirs(os.path.join(root, "pal é"))
    with open(os.path.join(root, "pal é", "clut 日本.pal"), "wb") as f:
        f.write(bytes((i * 7 + 3) % 256 for i in range(1024)))
    for folder in (BIGS, BIG_BLANK):
        os.makedirs(os.path.join(root, folder, "sub"))
        for name, where in (("two_members.big", ""), ("odd_names.big", "sub"),
                            ("big4_little_endian_padded.big", "sub")):
            shutil.copyfile(os.path.join(corpus, "big_directory_fuzz", name),
                            os.path.join(root, folder, where, name))


MANIFESTS = "out manifest é"


def edit_first_picture(root):
    """Mirrors the first row of the 8-bit picture that unpack --manifest wrote (a 32-bit BMP):
    its colours stay those of the palette, so the bytes packed are the same on both sides."""
    with open(os.path.join(root, MANIFESTS, "chain 8bit_pal_name.ssh.json"), "rb") as f:
        manifest = json.load(f)
    name = next(s["picture"]["file"] for s in manifest["slots"] if "picture" in s)
    path = os.path.join(root, MANIFESTS, name)
    with open(path, "rb") as f:
        bmp = bytearray(f.read())
    at = int.from_bytes(bmp[10:14], "little")
    width = int.from_bytes(bmp[18:22], "little", signed=True)
    height = int.from_bytes(bmp[22:26], "little", signed=True)
    row = at if height < 0 else at + (abs(height) - 1) * width * 4  # the top row
    pixels = [bmp[row + 4 * x:row + 4 * x + 4] for x in range(width)]
    bmp[row:row + 4 * width] = b"".join(reversed(pixels))
    with open(path, "wb") as f:
        f.write(bmp)


def commands(root, png):
    """The same commands for both sides; every second path is absolute."""
    a = lambda *p: os.path.join(root, *p)  # noqa: E731  absolute: starts with "/"
    r = os.path.join  # relative to the side's root
    cmds = [
        ["list", a(DATA, "one slot_8x4.ssh")],
        ["list", r(DATA, "sub 日本", "two slots_odd_width.ssh")],
        ["list", a(DATA, "sub 日本", "chain 8bit_pal_name.ssh")],
        ["info", r(DATA, "odd names.ssh")],
        ["info", a(DATA, "chain 4bit_mips.ssh")],
        ["list", r(DATA, "cut in_trailers.ssh")],
        ["unpack", a(DATA, "one slot_8x4.ssh"), r(DATA, "odd names.ssh"),
         "-o", a("out unpack é")],
        ["export", r(DATA, "sub 日本", "two slots_odd_width.ssh"), "--raw", "-o", r("out raw 日本")],
        ["export", a(DATA, "sub 日本", "chain 8bit_pal_name.ssh"), "--bmp", "--slots", "1", "-o",
         a("out raw 日本")],
        ["unpack-all", a(DATA), "-j", "2"],
        ["flip-rb", r("pal é", "clut 日本.pal"), a("pal é", "flipped é.pal")],
        ["convert-ps2-pal", a("pal é", "clut 日本.pal"), r("pal é", "linear 日本.pal")],
        ["convert-ps2-pal", r("pal é", "clut 日本.pal"), a("pal é", "kept.pal"), "--keep-rb"],
        ["test-palette", a("pal é", "test 日本.pal")],
        ["unpack-big", a(BIGS)],
        ["unpack-big", r(BIGS, "sub")],
        ["pack-big", a(DATA), "-o", r("packed é.big")],
        ["list-big", r("packed é.big")],
        ["list-big", r("packed é.big"), "--json"],
        ["pack-big", r(DATA), "-o", a("packed again 日本.big"), "--like", a("packed é.big")],
        ["pack-big", r(DATA), "-o", r("big4 é.big"), "--format", "BIG4"],
        ["pack-big", a(DATA), "-o", r("packed é.big")],
        ["list-big", a(BIGS, "sub", "big4_little_endian_padded.big")],
        # New files from the pictures that unpack wrote: the same bytes on both sides.
        ["pack", a("out unpack é"), "-o", r("new 日本.fsh")],
        ["pack", r("out unpack é"), "-o", a("new é.ssh"), "--type", "8-bit"],
        ["pack", a("out unpack é"), "-o", r("new é.qfs"), "--type", "DXT1"],
        ["pack", r("out unpack é"), "-o", r("new 日本.fsh")],
        ["list", r("new é.qfs")],
        ["list", a(DATA, "missing é.ssh")],
        # Written back from a manifest: unchanged, then with one picture edited.
        ["unpack", a(DATA, "sub 日本", "chain 8bit_pal_name.ssh"), r(DATA, "refpack strict.ssh"),
         "--manifest", "--format", "bmp", "-o", a(MANIFESTS)],
        ["pack", r(MANIFESTS, "chain 8bit_pal_name.ssh.json"), "-o", a("same 日本.ssh")],
        ["pack", a(MANIFESTS, "refpack strict.ssh.json"), "-o", r("same é.ssh")],
        edit_first_picture,
        ["pack", r(MANIFESTS, "chain 8bit_pal_name.ssh.json"), "-o", r("edited 日本.ssh")],
    ]
    if png:
        cmds.append(["unpack", r(DATA, "sub 日本", "chain 32bit_last.ssh"), "--format", "png",
                     "-o", a("out png 日本")])
    return cmds


def run(program, args, cwd):
    p = subprocess.run(program + args, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def tree(root, skip=()):
    files = {}
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel.split(os.sep)[0] in skip:
            continue
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                files[os.path.normpath(os.path.join(rel, n))] = f.read()
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--linux", required=True, help="folder of the Linux mrvn and impbig.exe")
    ap.add_argument("--windows", required=True, help="folder of mrvn.exe and impbig.exe")
    ap.add_argument("--inputs", required=True, help="tests/fuzz/corpus")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    linux = [os.path.join(args.linux, "mrvn")]
    windows = ["wine", os.path.join(args.windows, "mrvn.exe")]
    sides = {"linux": os.path.join(args.work, "linux"),
             "windows": os.path.join(args.work, "windows")}
    for root in sides.values():
        lay_out(root, args.inputs)

    # PNG output only where both builds have the encoder.
    probe = [os.path.join(DATA, "one slot_8x4.ssh"), "--format", "png", "-o", "png probe"]
    png = all(run(p, ["unpack"] + probe, sides[s])[0] == 0
              for p, s in ((linux, "linux"), (windows, "windows")))
    for root in sides.values():
        shutil.rmtree(os.path.join(root, "png probe"), ignore_errors=True)

    failures = []
    count = 0
    for cmd_l, cmd_w in zip(commands(sides["linux"], png), commands(sides["windows"], png)):
        if callable(cmd_l):  # a step between commands, the same on both sides
            cmd_l(sides["linux"])
            cmd_w(sides["windows"])
            continue
        count += 1
        rl = run(linux, cmd_l, sides["linux"])
        rw = run(windows, cmd_w, sides["windows"])
        shown = " ".join(cmd_w)
        if rl[0] != rw[0]:
            failures.append(f"{shown}: exit {rw[0]} on Windows, {rl[0]} on Linux\n"
                            f"  Windows said: {rw[2].strip()}\n  Linux said: {rl[2].strip()}")
        elif rl[1] != rw[1] and cmd_w[0] != "unpack-big":  # its batch lines name the paths
            failures.append(f"{shown}: standard output differs\n  Windows: {rw[1][:300]!r}\n"
                            f"  Linux: {rl[1][:300]!r}")

    # A folder with a blank: refused on Linux, unpacked through short names on Windows, with
    # the same two runs as the folder without one.
    for folder in (os.path.join(sides["windows"], BIG_BLANK), os.path.join(BIG_BLANK, "sub")):
        count += 1
        code, _, err = run(windows, ["unpack-big", folder], sides["windows"])
        expected = run(linux, ["unpack-big", folder.replace(BIG_BLANK, BIGS)], sides["linux"])[0]
        if code != expected:
            failures.append(f"unpack-big {folder}: exit {code}, not {expected}: {err.strip()}")
    def members(folder):  # the listings (.lst) name their own paths
        return {n: d for n, d in tree(folder).items() if not n.endswith(".lst")}
    blank = members(os.path.join(sides["windows"], BIG_BLANK))
    plain = members(os.path.join(sides["linux"], BIGS))
    if blank != plain:
        failures.append(f"unpack-big of '{BIG_BLANK}' on Windows left "
                        f"{sorted(blank)}, unlike '{BIGS}' on Linux: {sorted(plain)}")
    member_count = len(plain) - 3  # beside the three archives

    # Packed again from their manifests unchanged: the files unpacked, byte for byte.
    for side, root in sides.items():
        count += 1
        with open(os.path.join(root, DATA, "sub 日本", "chain 8bit_pal_name.ssh"), "rb") as f:
            original = f.read()
        with open(os.path.join(root, "same 日本.ssh"), "rb") as f:
            if f.read() != original:
                failures.append(f"pack of an unchanged manifest on {side}: not the original bytes")
        with open(os.path.join(root, "edited 日本.ssh"), "rb") as f:
            if f.read() == original:
                failures.append(f"pack of an edited manifest on {side}: the original bytes")

    # Every file that the commands left, on both sides.
    left_l = tree(sides["linux"], skip=(BIG_BLANK,))
    left_w = tree(sides["windows"], skip=(BIG_BLANK,))
    for name in sorted(set(left_l) | set(left_w)):
        if name not in left_w:
            failures.append(f"{name}: written on Linux only")
        elif name not in left_l:
            failures.append(f"{name}: written on Windows only")
        elif name.endswith(".json") and name.startswith(MANIFESTS):
            # A manifest names the file unpacked by its absolute path, which is the side's
            # own, and stamps files with their times on that side; every other field must be
            # the same.
            ml, mw = json.loads(left_l[name]), json.loads(left_w[name])
            for m in (ml, mw):
                m["source"].pop("path")
                m["source"].pop("stamp", None)
                for slot in m["slots"]:
                    if isinstance(slot.get("picture"), dict):
                        slot["picture"].pop("stamp", None)
            if ml != mw:
                failures.append(f"{name}: manifests differ beyond the path of the file unpacked")
        elif left_l[name] != left_w[name] and not name.endswith(".lst"):  # they hold paths
            failures.append(f"{name}: contents differ ({len(left_w[name])} bytes on Windows, "
                            f"{len(left_l[name])} on Linux)")

    for f in failures:
        print("e2e: FAILED " + f)
    print(f"e2e: {count} commands, {len(left_l)} files compared, {member_count} BIG members, "
          f"PNG {'compared' if png else 'not built on both sides'}")
    checks = count + len(set(left_l) | set(left_w))
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
