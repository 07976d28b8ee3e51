#!/usr/bin/env python3
"""Peak memory (max RSS, through /usr/bin/time) of `mrvn list` and `mrvn info` on files that declare millions of directory
entries or records: what an entry or a record costs once a file is open.

    bench/entries_memory.py [MRVN] [FOLDER] [--viewer]
                                  defaults: build/bin/mrvn, a temporary folder
--viewer adds the desktop program beside MRVN (morvane FILE under QT_QPA_PLATFORM=offscreen):
the peak of its first 12 s, the file opened and its list shown.

The files (written into FOLDER, some 350 MB in all):
  e1m.fsh, e10m.fsh   1 M and 10 M entries on one 4 x 4 picture with a palette (8 bytes each)
  d1m.fsh             1 M entries, each on a 4 x 4 picture of its own (40 bytes each)
  r1m.fsh, r10m.fsh   one slot whose chain is a picture and then 1 M or 10 M 16-byte records
  s300k.ssh           a strict-layout file of 300,000 entries on one slot
  sd100k.ssh          a strict-layout file of 100,000 slots
From build/bin/write_hostile_files (beside MRVN, else in build/bin), when it is built:
  many_entries_refpack.fsh        62 KB of RefPack, 2,000,000 entries on one picture
  many_stray_entries_refpack.fsh  the same, all but the first outside the slot data
  distinct_entries.fsh            500,000 entries, each on a 4 x 4 picture of its own
"""
import os
import struct
import subprocess
import sys
import tempfile


def record(rid, w, h, data, last=False):
    size = 0 if last else 16 + len(data)
    return bytes([rid]) + size.to_bytes(3, "little") + struct.pack("<hh4H", w, h, 0, 0, 0, 0) + data


def shpi(entries, body):
    return b"SHPI" + struct.pack("<ii", 16 + len(entries) + len(body), len(entries) // 8) + \
        b"GIMX" + entries + body


def many_entries(n):
    at = 16 + 8 * n
    slot = record(0x7B, 4, 4, b"\x01" * 16) + record(0x2A, 256, 1, b"\x80" * 1024, True)
    return shpi((b"e000" + struct.pack("<i", at)) * n, slot)


def distinct_entries(n):
    at = 16 + 8 * n
    one = record(0x7B, 4, 4, b"\x01" * 16)
    return shpi(b"".join(b"e%03x" % (k % 4096) + struct.pack("<i", at + 32 * k) for k in range(n)),
                one * n)


def many_records(n):
    return shpi(b"many" + struct.pack("<i", 24), record(0x7B, 4, 4, b"\x01" * 16) + record(0x7C, 0, 0, b"") * n)


def strict(n, shared):
    image = bytes([0x7B]) + (16 + 16).to_bytes(3, "little") + struct.pack("<hh", 4, 4) + bytes(8 + 16)
    rest = (bytes([0x21]) + (16 + 1024).to_bytes(3, "little") + struct.pack("<hh", 256, 1) + bytes(8)
            + bytes(range(256)) * 4 + bytes([0x6F]) + (16 + 4).to_bytes(3, "little") + bytes(16) + bytes(32))
    one, at = image + rest, 16 + 8 * n
    body = one if shared else one * n
    entries = b"".join(b"e%03x" % (k % 4096) + struct.pack("<I", at + (0 if shared else len(one) * k))
                       for k in range(n))
    return b"SHPS" + struct.pack("<iI", at + len(body), n) + b"G357" + entries + body


def peak(program, args, seconds=None):
    # Through /usr/bin/time: a child's peak would start from this process's size. A listing that
    # tells slots it cannot read ends with status 1; the viewer is stopped after `seconds`.
    command = ["/usr/bin/time", "-f", "%M"]
    if seconds:
        command += ["timeout", str(seconds)]
    with tempfile.TemporaryFile() as err:
        r = subprocess.run(command + [program] + args, stdout=subprocess.DEVNULL, stderr=err)
        err.seek(0, os.SEEK_END)
        err.seek(max(0, err.tell() - 4096))
        tail = err.read().decode(errors="replace")
    if r.returncode not in (0, 1) and not (seconds and r.returncode == 124):
        sys.exit(f"{program} {args}: {tail[-300:]}")
    return int(tail.split()[-1]) // 1024


def main():
    args = [a for a in sys.argv[1:] if a != "--viewer"]
    viewer = "--viewer" in sys.argv[1:]
    mrvn = args[0] if args else "build/bin/mrvn"
    folder = args[1] if len(args) > 1 else tempfile.mkdtemp()
    files = [("s300k.ssh", lambda: strict(300_000, True)), ("sd100k.ssh", lambda: strict(100_000, False)),
             ("e1m.fsh", lambda: many_entries(1_000_000)), ("r1m.fsh", lambda: many_records(1_000_000)),
             ("d1m.fsh", lambda: distinct_entries(1_000_000)),
             ("e10m.fsh", lambda: many_entries(10_000_000)), ("r10m.fsh", lambda: many_records(10_000_000))]
    writer = os.path.join(os.path.dirname(mrvn), "write_hostile_files")
    if not os.path.exists(writer):
        writer = os.path.join("build", "bin", "write_hostile_files")
    if os.path.exists(writer):
        for name in ("many_entries_refpack.fsh", "many_stray_entries_refpack.fsh", "distinct_entries.fsh"):
            files.append((name, None))
            if not os.path.exists(os.path.join(folder, name)):
                subprocess.run([writer, folder, name], check=True)
    morvane = os.path.join(os.path.dirname(mrvn), "morvane")
    if viewer:
        os.environ["QT_QPA_PLATFORM"] = "offscreen"
    for name, make in files:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            with open(path, "wb") as out:
                out.write(make())
        for command in ("list", "info"):
            print(f"{name:32} {command:6} {peak(mrvn, [command, path]):6} MB", flush=True)
        if viewer:
            print(f"{name:32} viewer {peak(morvane, [path], 12):6} MB", flush=True)


if __name__ == "__main__":
    main()
