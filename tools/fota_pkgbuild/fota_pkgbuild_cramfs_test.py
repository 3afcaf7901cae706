#!/usr/bin/env python3
"""The cramfs image pairs: each image passes fsck.cramfs, and what fsck.cramfs extracts from it
is the tree it was made from (diff -r and find: modes and link targets)."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")
sys.path.insert(0, HERE)
import built_suite  # noqa: E402
TOOLS = oracles.CRAMFS


def listing(root):
    out = subprocess.run(["find", ".", "-printf", "%P %y %m %l\\n"], cwd=root, capture_output=True, text=True,
                         check=True).stdout
    return sorted(out.splitlines())


@oracles.need(*TOOLS)
class CramfsPairs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = built_suite.suite_dir(cls.tmp.name)
        with open(os.path.join(cls.dir, "cramfs.txt")) as f:
            cls.names = f.read().split()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_listed_apart(self):
        self.assertEqual(sorted(self.names), ["cram_few_mib", "cram_small"])
        for other in ("index.txt", "images.txt", "fs.txt", "streamed.txt", "ifs.txt"):
            with open(os.path.join(self.dir, other)) as f:
                self.assertFalse(set(f.read().split()) & set(self.names), other)

    def test_images_check_and_extract_to_their_trees(self):
        for n in self.names:
            with open(os.path.join(self.dir, n + ".json")) as f:
                m = json.load(f)
            c = m["cramfs"]
            self.assertIsNone(m["file"])
            self.assertFalse(os.path.exists(os.path.join(self.dir, n + ".bin")))
            imgs = []
            for img, tree in ((c["old_file"], c["source_tree"]), (c["new_file"], c["target_tree"])):
                p = os.path.join(self.dir, img)
                with open(p, "rb") as f:
                    b = f.read()
                imgs.append(b)
                self.assertEqual(struct.unpack_from("<I", b, 0)[0], 0x28CD3D45, n)  # little-endian magic
                r = subprocess.run(["fsck.cramfs", p], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, (n, img, r.stderr))
                x = os.path.join(self.tmp.name, "x-" + img)
                r = subprocess.run(["fsck.cramfs", "--extract=" + x, p], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, (n, img, r.stderr))
                d = subprocess.run(["diff", "-r", "--no-dereference", x, os.path.join(self.dir, tree)],
                                   capture_output=True, text=True)
                self.assertEqual(d.returncode, 0, d.stdout)
                self.assertEqual(listing(x), listing(os.path.join(self.dir, tree)), n)
            self.assertNotEqual(imgs[0], imgs[1], n)
            self.assertEqual((len(imgs[0]), len(imgs[1])), (c["old_size"], c["new_size"]), n)
            self.assertEqual((zlib.crc32(imgs[0]), zlib.crc32(imgs[1])), (c["old_crc"], c["new_crc"]), n)
        with open(os.path.join(self.dir, "cram_few_mib.json")) as f:
            self.assertGreater(json.load(f)["cramfs"]["new_size"], 1 << 20)


if __name__ == "__main__":
    unittest.main()
