#!/usr/bin/python3
"""End-to-end tests of mrvn unpack --manifest and mrvn pack, run as a subprocess.

    test_mrvn_pack.py PATH/TO/mrvn [unittest arguments]

Files are built by the builders of test_mrvn.py (the strict layout) and test_mrvn_records.py
(the record layout); the pictures are opened with Pillow, a reader that shares no code with
ours.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_mrvn  # noqa: E402
import test_mrvn_records as rec  # noqa: E402


def run(*args):
    return rec.subprocess.run([rec.MRVN] + [str(a) for a in args], capture_output=True,
                              text=True, timeout=60)


class PackTest(rec.RecordCase):
    def unpack(self, *files, extra=()):
        r = run("unpack", *files, "-o", self.out, "--manifest", *extra)
        self.assertStatus(r, 0)
        return r

    def test_unchanged_folders_give_the_original_files(self):
        files = {
            "ps2.ssh": rec.container(rec.SLOTS),
            "strict.ssh": test_mrvn.ssh_bytes([test_mrvn.Slot("ab", 4, 2),
                                               test_mrvn.Slot("cd", 3, 5)]),
        }
        for name, data in files.items():
            with self.subTest(name):
                src = self.write(name, data)
                self.unpack(src)
                manifest = os.path.join(self.out, name + ".json")
                out = os.path.join(self.tmp, name + ".new")
                r = run("pack", manifest, "-o", out)
                self.assertStatus(r, 0)
                self.assertIn("copied as stored", r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_pictures_are_exact_png_and_the_unknown_type_is_kept_as_stored(self):
        src = self.write("ps2.ssh", rec.container(rec.SLOTS))
        r = self.unpack(src)
        # The slot of type 0x42 is no picture anyone decodes: it stays a record.
        self.assertIn("slot 4: kept as stored", r.stderr)
        for name, expected in rec.EXPECTED.items():
            self.assertEqual(self.pixels(os.path.join(self.out, f"ps2.ssh_{name}.png")), expected)
        with open(os.path.join(self.out, "ps2.ssh.json")) as f:
            manifest = json.load(f)
        self.assertEqual(manifest["version"], 1)
        self.assertEqual(manifest["header"]["magic"], "SHPS")
        first = manifest["slots"][0]
        self.assertEqual(first["picture"]["palette"]["consoleOrder"], True)
        self.assertEqual(first["records"][2]["data"]["text"], "left_wing\\x00\\x00\\x00")
        self.assertNotIn("picture", manifest["slots"][3])

    def test_bmp_pictures_are_32_bit(self):
        src = self.write("ps2.ssh", rec.container(rec.SLOTS))
        self.unpack(src, extra=("--format", "bmp"))
        for name, expected in rec.EXPECTED.items():
            path = os.path.join(self.out, f"ps2.ssh_{name}.bmp")
            with open(path, "rb") as f:
                self.assertEqual(int.from_bytes(f.read(30)[28:30], "little"), 32)
            self.assertEqual(self.pixels(path), expected)
        r = run("pack", os.path.join(self.out, "ps2.ssh.json"), "-o", os.path.join(self.tmp, "n"))
        self.assertStatus(r, 0)

    def test_compressed_file_comes_back_compressed_or_stored(self):
        inner = rec.container(rec.SLOTS)
        src = self.write("tex.qfs", rec.refpack_stored(inner))
        self.unpack(src)
        manifest = os.path.join(self.out, "tex.qfs.json")
        stored = os.path.join(self.tmp, "stored.fsh")
        self.assertStatus(run("pack", manifest, "-o", stored, "--compress", "none"), 0)
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), inner)
        again = os.path.join(self.tmp, "again.qfs")
        r = run("pack", manifest, "-o", again)
        self.assertStatus(r, 0)
        self.assertIn("RefPack (10 FB)", r.stderr)
        # Our own reader reads it back as the same file: list gives the same lines.
        self.assertEqual(run("list", again).stdout, run("list", src).stdout)

    def test_existing_output_needs_force_and_dry_run_writes_nothing(self):
        data = rec.container(rec.SLOTS)
        src = self.write("ps2.ssh", data)
        self.unpack(src)
        manifest = os.path.join(self.out, "ps2.ssh.json")
        taken = self.write("taken.ssh", b"keep me")
        r = run("pack", manifest, "-o", taken)
        self.assertStatus(r, 1)
        self.assertIn("--force", r.stderr)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        dry = os.path.join(self.tmp, "dry.ssh")
        r = run("pack", manifest, "-o", dry, "--dry-run")
        self.assertStatus(r, 0)
        self.assertIn("would write", r.stderr)
        self.assertFalse(os.path.exists(dry))
        self.assertStatus(run("pack", manifest, "-o", taken, "--force"), 0)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_a_path_out_of_the_folder_is_named_and_nothing_written(self):
        src = self.write("ps2.ssh", rec.container(rec.SLOTS))
        self.unpack(src)
        manifest = os.path.join(self.out, "ps2.ssh.json")
        with open(manifest) as f:
            m = json.load(f)
        m["slots"][0]["picture"]["file"] = "../ps2.ssh"
        with open(manifest, "w") as f:
            json.dump(m, f)
        out = os.path.join(self.tmp, "new.ssh")
        r = run("pack", manifest, "-o", out)
        self.assertStatus(r, 1)
        self.assertIn(manifest + ": /slots/0/picture/file:", r.stderr)
        self.assertIn("leaves the manifest's folder", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_two_inputs_of_one_name_are_refused(self):
        a = self.write("x.ssh", rec.container(rec.SLOTS))
        os.mkdir(os.path.join(self.tmp, "b"))
        b = self.write("b/X.SSH", rec.container(rec.SLOTS))
        r = run("unpack", a, b, "-o", self.out, "--manifest")
        self.assertStatus(r, 2)
        self.assertIn("their manifests would be one file", r.stderr)
        self.assertEqual(os.listdir(self.out), [])

    def test_the_summary_counts_only_the_manifests_written(self):
        good = self.write("x.ssh", rec.container(rec.SLOTS))
        missing = os.path.join(self.tmp, "nosuch.ssh")
        r = run("unpack", good, missing, "-o", self.out, "--manifest")
        self.assertStatus(r, 1)
        self.assertIn("nosuch.ssh", r.stderr)
        self.assertIn(" and 1 manifest written to ", r.stderr)
        self.assertEqual([n for n in os.listdir(self.out) if n.endswith(".json")], ["x.ssh.json"])


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: test_mrvn_pack.py PATH/TO/mrvn [unittest arguments]")
    rec.MRVN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
