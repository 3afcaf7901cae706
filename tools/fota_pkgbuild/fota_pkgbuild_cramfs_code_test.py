#!/usr/bin/env python3
"""The cramfs pair whose files include the ARM/Thumb program: both images pass fsck.cramfs and
extract to their trees, the program inside is the code pair's build, and the manifest's view
positions are where the builder's uncompressed views hold it."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402

from fota_pkgbuild_cramfs_test import listing  # noqa: E402

TOOLS = oracles.CRAMFS + ("arm-linux-gnueabi-as",)


@oracles.need(*TOOLS)
class CramfsCodePair(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "cram_code.json")) as f:
            cls.m = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def p(self, *a):
        return os.path.join(self.dir, *a)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def test_listed_apart(self):
        with open(self.p("cramfs_code.txt")) as f:
            self.assertEqual(f.read().split(), ["cram_code"])
        for lst in ("index.txt", "cramfs.txt", "code.txt", "compressed.txt", "images.txt"):
            with open(self.p(lst)) as f:
                self.assertNotIn("cram_code", f.read().split(), lst)

    def test_images_extract_to_their_trees_and_hold_the_builds(self):
        c, code = self.m["cramfs"], self.m["code"]
        for img, tree, build in ((c["old_file"], c["source_tree"], "code_rebased.old"),
                                 (c["new_file"], c["target_tree"], "code_rebased.new")):
            with self.subTest(img):
                r = subprocess.run(["fsck.cramfs", self.p(img)], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                x = os.path.join(self.tmp.name, "x-" + img)
                r = subprocess.run(["fsck.cramfs", "--extract=" + x, self.p(img)], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                d = subprocess.run(["diff", "-r", "--no-dereference", x, self.p(tree)], capture_output=True, text=True)
                self.assertEqual(d.returncode, 0, d.stdout)
                self.assertEqual(listing(x), listing(self.p(tree)))
                with open(os.path.join(x, code["file"]), "rb") as f:
                    self.assertEqual(f.read(), self.read(build))
        self.assertNotEqual(code["old_symbols"]["thumb_start"], code["new_symbols"]["thumb_start"])

    def test_view_positions(self):
        c, code = self.m["cramfs"], self.m["code"]
        views = os.path.join(self.tmp.name, "v")
        r = subprocess.run([sys.executable, BUILDER, "cramfs", self.p(c["old_file"]), self.p(c["new_file"]),
                            "-o", os.path.join(self.tmp.name, "d.bin"), "--views", views],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        for ext, start, build in (("uold", code["old_view_start"], "code_rebased.old"),
                                  ("unew", code["new_view_start"], "code_rebased.new")):
            with open(views + "." + ext, "rb") as f:
                v = f.read()
            prog = self.read(build)
            self.assertEqual(start % 4, 0)
            self.assertEqual(v[start:start + len(prog)], prog, ext)
        shifted = [(r["start"] + code["new_view_start"], r["type"]) for r in code["new_regions"]]
        self.assertEqual([(r["start"], r["type"]) for r in code["new_view_regions"]], shifted)
        self.assertEqual([t for _, t in shifted], [2, 1, 0, 3, 6])


if __name__ == "__main__":
    unittest.main()
