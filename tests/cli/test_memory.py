#!/usr/bin/python3
"""mrvn under a memory limit (prlimit --as): what a file declares never costs more memory than
a small multiple of the bytes it holds, what it cannot back is refused with a reason, and a
large file is unpacked in far less memory than it holds.

    test_memory.py PATH/TO/mrvn [unittest arguments]
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_mrvn as fx  # the SSH fixtures: Slot, ssh_bytes  # noqa: E402
import test_mrvn_records as rx  # record layout: record, container, refpack_stored  # noqa: E402

MRVN = None
HOSTILE = None  # write_hostile_files: the files of tests/fixtures/HostileFiles.h
LIMIT = 600 * 1024 * 1024  # address space for mrvn, its libraries included
MiB = 1 << 20


def limited(*args, limit=LIMIT):
    return subprocess.run(["prlimit", f"--as={limit}", MRVN] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=120)


def peak_rss(*args, limit=None, err_tail=None):
    """Runs mrvn (under an address-space limit when one is given); returns its exit code,
    standard error (its last err_tail bytes when given) and peak resident set in bytes."""
    prefix = ["prlimit", f"--as={limit}"] if limit else []
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(prefix + [MRVN] + [str(a) for a in args],
                             stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if err_tail is not None:
            err.seek(0, os.SEEK_END)
            err.seek(max(0, err.tell() - err_tail))
        else:
            err.seek(0)
        return p.returncode, err.read().decode(errors="replace"), usage.ru_maxrss * 1024


def strict_slot_headers(w, h):
    """A strict-layout slot whose pixels are left out: the image block's header, then (after
    the w x h pixel bytes, which the caller leaves as a hole) palette, third block and
    trailers. Returns (before the pixels, after them)."""
    image = bytes([0x7B]) + (16 + w * h).to_bytes(3, "little") + struct.pack("<hh", w, h) + bytes(8)
    rest = (bytes([0x21]) + (16 + 1024).to_bytes(3, "little") + struct.pack("<hh", 256, 1)
            + bytes(8) + bytes(range(256)) * 4
            + bytes([0x6F]) + (16 + 4).to_bytes(3, "little") + bytes(12) + bytes(4) + bytes(32))
    return image, rest


def sparse_strict_file(path, w, h, n, name):
    """A strict-layout file of n slots of w x h whose pixels are a hole: the directory (names
    name % k) and every block header and palette are written. Returns the slots' offsets."""
    image, rest = strict_slot_headers(w, h)
    slot_bytes = len(image) + w * h + len(rest)
    at = 16 + 8 * n
    offsets = [at + k * slot_bytes for k in range(n)]
    with open(path, "wb") as out:
        out.write(b"SHPS" + struct.pack("<iI", at + n * slot_bytes, n) + b"G357")
        for k in range(n):
            out.write(name % k + struct.pack("<I", offsets[k]))
        for k in range(n):
            out.seek(offsets[k])
            out.write(image)
            out.seek(w * h, os.SEEK_CUR)
            out.write(rest)
    return offsets


@unittest.skipUnless(shutil.which("prlimit"), "prlimit (util-linux) is needed")
class MemoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # AddressSanitizer reserves terabytes of address space at start: such a build cannot
        # run under an address-space limit at all.
        r = limited("--version")
        if r.returncode != 0 and "AddressSanitizer" in r.stderr:
            raise unittest.SkipTest("mrvn is built with AddressSanitizer, which cannot run "
                                    "under prlimit --as")

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="mrvn-memory-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def test_a_huge_slot_count_in_a_sparse_file(self):
        # 3 GiB, almost all of it a hole, declaring 25,000,000 slots: a directory of zeros.
        f = os.path.join(self.tmp, "sparse.ssh")
        with open(f, "wb") as out:
            out.write(b"SHPS" + struct.pack("<iI", 0x7FFFFFFF, 25_000_000) + b"G357")
            out.truncate(3 << 30)
        for args in (["list", f], ["unpack", f, "-o", self.tmp]):
            with self.subTest(args[0]):
                r = limited(*args)
                self.assertEqual(r.returncode, 1, r.stderr[:500])
                self.assertIn(f, r.stderr)
                self.assertNotIn("not enough memory", r.stderr)
                self.assertIn("outside the slot data", r.stderr)

    def test_many_entries_on_one_large_slot(self):
        # One 8 MB slot and 300 directory entries on it: read 300 times over it would take
        # 2.4 GB. The slots share one copy of the data instead.
        w, h, n = 4096, 2048, 300
        at = 16 + 8 * n
        f = os.path.join(self.tmp, "alias.ssh")
        with open(f, "wb") as out:
            out.write(b"SHPS" + struct.pack("<iI", 0, n) + b"G357")
            for k in range(n):
                out.write(b"%04d" % k + struct.pack("<I", at))
            out.write(bytes([0x02]) + (16 + w * h).to_bytes(3, "little")
                      + struct.pack("<hh", w, h) + bytes(8))
            out.seek(at + 16 + w * h)
            out.write(bytes([0x21]) + (16 + 1024).to_bytes(3, "little") + struct.pack("<hh", 256, 1)
                      + bytes(8) + bytes(1024))
        out_dir = os.path.join(self.tmp, "out")
        os.mkdir(out_dir)
        r = limited("list", f)
        self.assertEqual(r.returncode, 0, r.stderr[:500])
        self.assertEqual(len(r.stdout.splitlines()), n)
        r = limited("export", f, "-o", out_dir, "--bmp", "--slots", "1,150,300")
        self.assertEqual(r.returncode, 0, r.stderr[:500])
        self.assertEqual(len(os.listdir(out_dir)), 3)

    def test_records_after_the_picture_are_not_read(self):
        # A sparse 1 GiB file of the record layout: a 1 x 1 picture and its palette, then a
        # record of size 0 that runs to the end of the file (text, or a second palette). list,
        # info, unpack and export read the records they use, never that one.
        for tail_id in (0x6F, 0x21):
            with self.subTest(tail=hex(tail_id)):
                f = os.path.join(self.tmp, f"tail{tail_id:02x}.ssh")
                with open(f, "wb") as out:
                    out.write(rx.container([(b"tail", [
                        rx.record(0x02, 1, 1, bytes([1, 0, 0, 0])),
                        rx.ps2_palette([(0, 0, 0, 0x80), (10, 20, 30, 0x80)]),
                        rx.record(tail_id, 1, 1, b"", last=True)])]))
                    out.truncate(1 << 30)
                # The header's length is that of the file before the hole: say the whole file.
                with open(f, "r+b") as out:
                    out.seek(4)
                    out.write(struct.pack("<i", 0))
                out_dir = os.path.join(self.tmp, f"out{tail_id:02x}")
                for args in (["list", f], ["info", f], ["unpack", f, "-o", out_dir],
                             ["export", f, "-o", out_dir, "--png"]):
                    r = limited(*args, limit=200 * 1024 * 1024)
                    self.assertEqual(r.returncode, 0, f"{args[0]}: {r.stderr[:500]}")
                self.assertEqual(sorted(os.listdir(out_dir)),
                                 [f"tail{tail_id:02x}.ssh_tail.bmp",
                                  f"tail{tail_id:02x}.ssh_tail.png"])
                r = limited("info", f, limit=200 * 1024 * 1024)
                self.assertIn(f"data {(1 << 30) - 16 - 8 - 20 - 24 - 16} bytes", r.stdout)

    def test_list_of_a_1_gb_sparse_strict_file(self):
        # 65 slots of 4096 x 4095, over 1 GiB in all: every header is written, the pixels are a
        # hole. list reads the headers alone, far below the file's size.
        w, h, n = 4096, 4095, 65
        f = os.path.join(self.tmp, "huge.ssh")
        offsets = sparse_strict_file(f, w, h, n, b"h%03d")
        self.assertGreater(os.path.getsize(f), 1 << 30)
        r = limited("list", f, limit=200 * 1024 * 1024)
        self.assertEqual(r.returncode, 0, r.stderr[:500])
        self.assertEqual(r.stdout.splitlines(),
                         [f"{k + 1}\th{k:03d}\t{offsets[k]}\t{w}\t{h}" for k in range(n)])

    def test_export_of_a_large_file_reads_its_slots_a_few_at_a_time(self):
        # 64 slots of 1024 x 1024 (64 MiB, the pixels a hole): exporting every slot needs
        # about a slot's worth of memory at a time, not the file.
        w, h, n = 1024, 1024, 64
        f = os.path.join(self.tmp, "big.ssh")
        sparse_strict_file(f, w, h, n, b"e%03d")
        out = os.path.join(self.tmp, "out")
        for kind in ("--bmp", "--raw"):
            with self.subTest(kind):
                shutil.rmtree(out, ignore_errors=True)
                r = limited("-q", "export", f, "-o", out, kind, limit=48 * 1024 * 1024)
                self.assertEqual(r.returncode, 0, r.stderr[:500])
                written = sorted(os.listdir(out))
                self.assertEqual(len(written), n if kind == "--bmp" else 2 * n)
                if kind == "--bmp":
                    for name in written:
                        self.assertEqual(os.path.getsize(os.path.join(out, name)), 1078 + w * h)

    def test_side_by_side_with_overlapping_entries_stays_near_one_at_a_time(self):
        # A 64 MB file beside 20 small files of 1 MB, each with 300 entries on its one slot.
        # Read whole, such a small file would cost 300 MB; streamed, its slot is read once and
        # eight of them side by side cost little more than one at a time.
        big = [fx.Slot(f"b{k:03d}", 4096, 2048, pixels=bytes([k]) * (4096 * 2048),
                       palette=bytes(range(256)) * 4) for k in range(8)]
        fx.write(os.path.join(self.tmp, "big.ssh"), fx.ssh_bytes(big))
        small = fx.Slot("s000", 1024, 1024, pixels=bytes(range(256)) * 4096,
                        palette=bytes(1024)).body()
        at = 16 + 8 * 300
        for i in range(20):
            fx.write(os.path.join(self.tmp, f"small{i:02d}.ssh"),
                     b"SHPS" + struct.pack("<iI", at + len(small), 300) + b"G357"
                     + (b"s000" + struct.pack("<I", at)) * 300 + small)
        runs = {}
        for jobs in (1, 8):
            for name in os.listdir(self.tmp):
                if name.endswith(".bmp"):
                    os.remove(os.path.join(self.tmp, name))
            code, err, peak = peak_rss("unpack-all", self.tmp, "-j", jobs)
            # The small files keep the strict layout whatever their entries share: each of
            # their 300 entries writes its one name, the later over the earlier.
            self.assertEqual(code, 0, err[:500])
            self.assertNotIn("cannot be decoded", err)
            outputs = {}
            for name in sorted(os.listdir(self.tmp)):
                if name.endswith(".bmp"):
                    with open(os.path.join(self.tmp, name), "rb") as bmp:
                        outputs[name] = bmp.read()
            self.assertEqual(len(outputs), 8 + 20)
            self.assertEqual(outputs["small07.ssh_s000.bmp"][1078:],
                             bytes(range(256)) * 4096)
            runs[jobs] = (peak, outputs)
        self.assertEqual(runs[8][1], runs[1][1])
        one, eight = runs[1][0], runs[8][0]
        # Eight workers may each hold a few MB more than one does.
        self.assertLess(eight, one + 8 * 6 * 1024 * 1024,
                        f"-j 8 peaked at {eight >> 20} MiB, -j 1 at {one >> 20} MiB")

    def test_slots_are_written_when_the_system_starts_no_thread(self):
        # A stack limit of 1 GiB makes every new thread ask for 1 GiB of address space, which
        # a limit of 600 MiB refuses: the calling thread writes the slots (unpack) or unpacks
        # the files one after another (unpack-all) itself.
        folder = os.path.join(self.tmp, "in")
        os.mkdir(folder)
        for f in range(3):
            slots = [fx.Slot(f"s{k}", 64, 32, seed=10 * f + k) for k in range(6)]
            fx.write(os.path.join(folder, f"f{f}.ssh"), fx.ssh_bytes(slots))
        cases = [("unpack", [os.path.join(folder, "f0.ssh")], 6),
                 ("unpack-all", [folder], 18)]
        for command, inputs, files in cases:
            with self.subTest(command):
                outputs = {}
                for jobs in (1, 4):
                    out = os.path.join(self.tmp, f"{command}{jobs}")
                    os.mkdir(out)
                    r = subprocess.run(["prlimit", "--stack=1073741824", f"--as={LIMIT}", MRVN,
                                        command, *inputs, "-o", out, "-j", str(jobs)],
                                       capture_output=True, text=True, timeout=120)
                    self.assertEqual(r.returncode, 0, r.stderr[:500])
                    outputs[jobs] = {}
                    for name in sorted(os.listdir(out)):
                        with open(os.path.join(out, name), "rb") as f:
                            outputs[jobs][name] = f.read()
                self.assertEqual(len(outputs[1]), files)
                self.assertEqual(outputs[4], outputs[1])

    def test_side_by_side_under_a_tight_limit_finishes_with_the_same_files(self):
        # Under a 240 MiB address space the files side by side get 60 MiB: two files need
        # more than that to open, and compressed files learn only once unpacked that their
        # 20,000 entries take more than they first asked for. Every file still gets its turn
        # (none waits forever on another's memory), with the files of a run one at a time.
        for k in range(2):
            fx.write(os.path.join(self.tmp, f"large{k}.ssh"), fx.ssh_bytes(
                [fx.Slot(f"L{k}{j:02d}", 4096, 2048, pixels=bytes([j]) * (4096 * 2048),
                         palette=bytes(range(256)) * 4) for j in range(8)]))
        n = 20_000
        at = 16 + 8 * n
        pal = rx.record(0x21, 256, 1, bytes(range(256)) * 4, last=True)
        picture = rx.record(0x02, 64, 64, bytes(range(64)) * 64) + pal
        for k in range(6):
            # One picture slot, and every other entry on one palette-only slot (nothing to
            # write for those).
            body_at = at
            d = b"pic0" + struct.pack("<I", body_at)
            d += b"".join(b"p%03d" % (j % 1000) + struct.pack("<I", body_at + len(picture))
                          for j in range(1, n))
            raw = b"SHPS" + struct.pack("<iI", at + len(picture) + len(pal), n) + b"G357" + d
            raw += picture + pal
            fx.write(os.path.join(self.tmp, f"packed{k}.ssh"), rx.refpack_stored(raw))
        for k in range(10):
            fx.write(os.path.join(self.tmp, f"small{k}.ssh"),
                     fx.ssh_bytes([fx.Slot(f"s{k}{j}", 64, 32, seed=k) for j in range(3)]))
        files = {}
        for jobs in (1, 8):
            for name in os.listdir(self.tmp):
                if name.endswith(".bmp"):
                    os.remove(os.path.join(self.tmp, name))
            r = limited("unpack-all", self.tmp, "-j", jobs, limit=240 * 1024 * 1024)
            self.assertEqual(r.returncode, 0, r.stderr[:500])
            files[jobs] = {}
            for name in sorted(os.listdir(self.tmp)):
                if name.endswith(".bmp"):
                    with open(os.path.join(self.tmp, name), "rb") as bmp:
                        files[jobs][name] = bmp.read()
        self.assertEqual(len(files[1]), 2 * 8 + 6 + 10 * 3)
        self.assertEqual(files[8], files[1])

    def test_a_large_pc_file_is_unpacked_a_slot_at_a_time(self):
        # 64 MiB of the record layout (SHPI): 1024 slots of 256 x 256 8-bit pixels with a
        # palette each, sparse (the pixels and palettes are holes, read as zeros). A whole read
        # would need more than the limit; slot by slot it needs about one slot.
        n, w, h = 1024, 256, 256
        slot = 16 + w * h + 16 + 1024
        first = 16 + 8 * n
        total = first + n * slot
        folder = os.path.join(self.tmp, "pc")
        os.mkdir(folder)
        f = os.path.join(folder, "large.fsh")
        with open(f, "wb") as out:
            out.write(b"SHPI" + struct.pack("<iI", total, n) + b"GIMX")
            for k in range(n):
                out.write(b"%04d" % k + struct.pack("<I", first + k * slot))
            for k in range(n):
                at = first + k * slot
                out.seek(at)
                out.write(bytes([0x7B]) + (16 + w * h).to_bytes(3, "little")
                          + struct.pack("<hh", w, h) + bytes(8))
                out.seek(at + 16 + w * h)
                out.write(bytes([0x2A]) + bytes(3) + struct.pack("<hh", 256, 1) + bytes(8))
            out.truncate(total)
        limit = 40 * 1024 * 1024
        self.assertLess(limit, total)
        bmp = 54 + 1024 + w * h
        for args in (["unpack-all", folder, "--fsh", "-j", "1"],
                     ["unpack-all", folder, "--fsh", "-j", "2"],
                     ["unpack", f, "-o", folder, "-j", "2"]):
            with self.subTest(" ".join(args[:1] + args[2:])):
                for name in os.listdir(folder):
                    if name.endswith(".bmp"):
                        os.remove(os.path.join(folder, name))
                r = limited(*args, limit=limit)
                self.assertEqual(r.returncode, 0, r.stderr[:500])
                written = [x for x in os.listdir(folder) if x.endswith(".bmp")]
                self.assertEqual(len(written), n)
                for name in ("large.fsh_0000.bmp", "large.fsh_1023.bmp"):
                    self.assertEqual(os.path.getsize(os.path.join(folder, name)), bmp)


def write_hostile(folder, *names):
    subprocess.run([HOSTILE, folder] + list(names), check=True)
    return [os.path.join(folder, n) for n in names]


def good_files(folder, n):
    """n small strict files of two slots each, as games ship them."""
    for k in range(n):
        fx.write(os.path.join(folder, f"good{k}.ssh"),
                 fx.ssh_bytes([fx.Slot(f"g{k}_{j}", 64, 32, seed=k) for j in range(2)]))


def bmps(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".bmp"))


@unittest.skipUnless(shutil.which("prlimit"), "prlimit (util-linux) is needed")
class HostileFileTest(unittest.TestCase):
    """Files built to ask for far more than they hold: each row runs mrvn under an address-space
    limit and checks the exit code, the files written and the peak resident memory. Before the
    bounds, these rows aborted (exit 134), took 1 to 8 GB or wrote 4 GB."""

    setUpClass = MemoryTest.setUpClass

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="mrvn-hostile-")
        self.tmp = self._tmp.name
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.out)

    def tearDown(self):
        self._tmp.cleanup()

    def test_pictures_that_ask_for_more_than_they_may(self):
        # (file, command, the refusal; each slot refused by name, nothing written, the program
        # ends with exit 1 and never holds more than a few MB)
        f1, f2, f3 = write_hostile(self.tmp, "decodes_past_2_gib.fsh",
                                   "tiny_file_huge_picture.fsh", "shared_huge_picture.fsh")
        rows = [
            (f1, ["unpack", f1, "-o", self.out], 1, "more than the 1073741824"),
            (f1, ["export", f1, "-o", self.out, "--bmp"], 1, "once decoded"),
            (f1, ["unpack", f1, "-o", self.out, "--format", "png"], 1, "once decoded"),
            (f2, ["unpack", f2, "-o", self.out], 1, "at most 300 times their size"),
            (f2, ["export", f2, "-o", self.out, "--png"], 1, "at most 300 times"),
            (f3, ["unpack", f3, "-o", self.out, "-j", "8"], 8, "at most 300 times"),
        ]
        for path, args, slots, reason in rows:
            with self.subTest(" ".join([args[0], os.path.basename(path)] + args[4:])):
                code, err, peak = peak_rss(*args, limit=1 << 30)
                self.assertEqual(code, 1, err[-500:])
                self.assertNotIn("terminate", err)
                refused = [l for l in err.splitlines()
                           if l.startswith(f"mrvn: {path}") and reason in l]
                self.assertEqual(len(refused), slots, err[-500:])
                for k in range(1, slots + 1):
                    self.assertTrue(any(f"slot {k}:" in l for l in refused), refused)
                self.assertEqual(bmps(self.out) + [n for n in os.listdir(self.out)
                                                   if n.endswith(".png")], [])
                self.assertLess(peak, 64 * MiB)

    def test_a_hostile_file_among_good_ones(self):
        # Eight files that would each take 512 MiB, beside good ones, side by side and one at a
        # time, under 768 MiB: they fail alone, every good file is written.
        folder = os.path.join(self.tmp, "mixed")
        os.mkdir(folder)
        write_hostile(folder, "tiny_file_huge_picture.fsh", "decodes_past_2_gib.fsh")
        for k in range(6):
            shutil.copy(os.path.join(folder, "tiny_file_huge_picture.fsh"),
                        os.path.join(folder, f"copy{k}.fsh"))
        good_files(folder, 4)
        for jobs in (1, 8):
            with self.subTest(jobs=jobs):
                for n in bmps(folder):
                    os.remove(os.path.join(folder, n))
                code, err, peak = peak_rss("unpack-all", folder, "--fsh", "-j", jobs,
                                           limit=768 * MiB)
                self.assertEqual(code, 1, err[-500:])
                self.assertEqual(bmps(folder), sorted(f"good{k}.ssh_g{k}_{j}.bmp"
                                                      for k in range(4) for j in range(2)))
                self.assertEqual(err.count("at most 300 times"), 7, err[-800:])
                self.assertEqual(err.count("once decoded"), 1, err[-800:])
                self.assertIn("8 slots of 12 files written", err)
                self.assertLess(peak, 96 * MiB)

    def test_entries_on_one_picture_cannot_multiply_the_output(self):
        # 1000 entries on one DXT1 picture of 1024 x 1024 (8 KB of file): 4 GB of BMP files
        # unbounded. The pictures of a file may take 16 times what it holds (1 MiB more): two
        # files of 4 MiB, and every later slot refused by name.
        (f,) = write_hostile(self.tmp, "shared_small_picture.fsh")
        bmp = 138 + 4 * 1024 * 1024
        for args in (["unpack", f, "-o", self.out, "-j", "4"], ["export", f, "-o", self.out, "--bmp"]):
            with self.subTest(args[0]):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                code, err, peak = peak_rss(*args, limit=1 << 30)
                self.assertEqual(code, 1, err[-500:])
                written = bmps(self.out)
                self.assertEqual(len(written), 2, written)
                for n in written:
                    self.assertEqual(os.path.getsize(os.path.join(self.out, n)), bmp)
                refused = [l for l in err.splitlines() if "16 times what it holds" in l]
                self.assertEqual(len(refused), 998)
                self.assertTrue(any("slot 1000:" in l and "s999" in l for l in refused))
                self.assertLess(peak, 96 * MiB)

    def test_entries_and_records_cost_a_few_dozen_bytes_each(self):
        # (file, entries or records it declares, the peak allowed): list and info print as they
        # read, and an entry costs its 8 bytes and a 4-byte index, a chain of its own 32 bytes
        # and a record 40; before, these took 582 MB, 942 MB, 290 MB and 245 MB, then 490 MB
        # for the stray entries (a chain and a message each) and 107 MB for the distinct ones.
        names = ["many_entries_refpack.fsh", "many_stray_entries_refpack.fsh", "many_entries.fsh",
                 "distinct_entries.fsh", "many_records.fsh"]
        files = dict(zip(names, write_hostile(self.tmp, *names)))
        rows = [("many_entries_refpack.fsh", 2_000_000, 160 * MiB),  # 62 KB unpacking to 16 MB
                # The same, all but the first entry outside the slot data.
                ("many_stray_entries_refpack.fsh", 2_000_000, 96 * MiB),
                ("many_entries.fsh", 1_000_000, 80 * MiB),            # 8 MB
                ("distinct_entries.fsh", 500_000, 64 * MiB),          # 20 MB, a slot each
                ("many_records.fsh", 1_000_001, 160 * MiB)]           # 16 MB of 16-byte records
        for name, declared, most in rows:
            stray = "stray" in name
            for command in ("list", "info"):
                with self.subTest(f"{command} {name}"):
                    code, err, peak = peak_rss(command, files[name], limit=1 << 30,
                                               err_tail=4096)
                    # list tells each stray slot, the last one last; info shows them in place.
                    self.assertEqual(code, 1 if stray and command == "list" else 0, err[-500:])
                    if stray and command == "list":
                        self.assertTrue(err.endswith(
                            "slot 2000000: the slot starts at offset 4, outside the slot data "
                            "(16000016 to 16001088)\n"), err[-300:])
                    self.assertLess(peak, most, f"{peak >> 20} MiB for {declared} declared")
        # What they print, read a line at a time (this process stays small: a child's peak
        # starts from its parent's size).
        def printed(command, name):
            with tempfile.TemporaryFile("w+") as out:
                r = subprocess.run(["prlimit", f"--as={512 * MiB}", MRVN, command, files[name]],
                                   stdout=out, stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr[-500:])
                out.seek(0)
                count, last, records = 0, "", 0
                for line in out:
                    count += 1
                    last = line
                    records += line.startswith("  record 0x7C")
                return count, last, records
        count, last, _ = printed("list", "many_entries_refpack.fsh")
        self.assertEqual(count, 2_000_000)
        self.assertEqual(last.split("\t")[:5], ["2000000", "e000", str(16 + 8 * 2_000_000), "4", "4"])
        self.assertEqual(printed("info", "many_records.fsh")[2], 1_000_000)

    def test_a_slot_larger_than_the_budget_is_written_alone(self):
        # Four files, each one DXT1 picture of 8192 x 4096 from 64 KiB of packed pixels (128
        # MiB decoded, and as much again for its BMP file): more than the 256 MiB budget, so
        # the files run one at a time at -j 8, not four side by side.
        folder = os.path.join(self.tmp, "large")
        os.mkdir(folder)
        (first,) = write_hostile(folder, "large_picture.fsh")
        for k in range(3):
            shutil.copy(first, os.path.join(folder, f"large{k}.fsh"))
        peaks = {}
        for jobs in (1, 8):
            for n in bmps(folder):
                os.remove(os.path.join(folder, n))
            code, err, peaks[jobs] = peak_rss("unpack-all", folder, "--fsh", "-j", jobs)
            self.assertEqual(code, 0, err[-500:])
            self.assertEqual(len(bmps(folder)), 4)
        self.assertLess(peaks[8], peaks[1] + 48 * MiB,
                        f"-j 8 peaked at {peaks[8] >> 20} MiB, -j 1 at {peaks[1] >> 20} MiB")


def main():
    global MRVN, HOSTILE
    if len(sys.argv) < 3:
        sys.exit("usage: test_memory.py PATH/TO/mrvn PATH/TO/write_hostile_files "
                 "[unittest arguments]")
    MRVN = os.path.abspath(sys.argv.pop(1))
    HOSTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
