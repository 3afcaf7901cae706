#!/usr/bin/env python3
"""The suite the builder's test classes share: the build's own is taken when it is current,
and one older than a source it is written from, or not written at all, is refused, named."""

import os
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import built_suite  # noqa: E402


class BuiltSuite(unittest.TestCase):
    def test_the_builds_suite_is_taken(self):
        d = os.environ.get("FOTA_SUITE_DIR")
        self.assertTrue(d, "FOTA_SUITE_DIR is not set: the test classes would each write the suite again")
        with tempfile.TemporaryDirectory() as t:
            self.assertEqual(built_suite.suite_dir(t), d)
            self.assertEqual(os.listdir(t), [])

    def test_the_sources_are_the_builders_modules(self):
        names = [os.path.basename(p) for p in built_suite.sources()]
        for n in ("fota_pkgbuild.py", "suite.py", "pkgformat.py", "codepair.s"):
            self.assertIn(n, names)
        self.assertFalse([n for n in names if n.endswith("_test.py")])

    def test_a_stale_or_missing_suite_is_refused(self):
        with tempfile.TemporaryDirectory() as t:
            with mock.patch.dict(os.environ, {"FOTA_SUITE_DIR": t}):
                with self.assertRaisesRegex(RuntimeError, "index.txt not written"):
                    built_suite.suite_dir(t)
                index = os.path.join(t, "index.txt")
                with open(index, "w") as f:
                    f.write("x\n")
                newest = max(built_suite.sources(), key=os.path.getmtime)
                # just older than the newest source
                t0 = os.path.getmtime(newest) - 1
                os.utime(index, (t0, t0))
                with self.assertRaisesRegex(RuntimeError, "older than .*%s" % os.path.basename(newest)):
                    built_suite.suite_dir(t)
                os.utime(index, (t0 + 2, t0 + 2))
                self.assertEqual(built_suite.suite_dir(t), t)


if __name__ == "__main__":
    unittest.main()
