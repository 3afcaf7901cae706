"""The standard case suite the builder's tests read.

Under ctest, FOTA_SUITE_DIR names the suite the build wrote (`fota_pkgbuild.py suite`, from
these same sources): every test class reads that one instead of writing the whole suite
again for itself. The tests only read it; whatever a test writes goes into its own
temporary directory. A suite older than any of the sources it is written from is refused,
naming them (build the tree again). Run by hand without FOTA_SUITE_DIR, a test writes the
suite into a directory of its own, as the build does."""

import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "fota_pkgbuild.py")


def sources():
    """What the suite is written from: the builder's modules and the assembly sources."""
    out = [p for p in glob.glob(os.path.join(HERE, "*.py")) if not p.endswith("_test.py")]
    return sorted(out + glob.glob(os.path.join(HERE, "*.s")))


def suite_dir(parent):
    """The suite's directory: the build's, or one written under `parent` when there is none."""
    d = os.environ.get("FOTA_SUITE_DIR")
    if not d:
        d = os.path.join(parent, "suite")
        subprocess.run([sys.executable, BUILDER, "suite", d], check=True, capture_output=True)
        return d
    index = os.path.join(d, "index.txt")
    if not os.path.exists(index):
        raise RuntimeError("%s not written: the suite was not built (build the tree)" % index)
    built = os.path.getmtime(index)
    stale = [os.path.basename(s) for s in sources() if os.path.getmtime(s) > built]
    if stale:
        raise RuntimeError("the suite in %s is older than %s: build the tree again" % (d, ", ".join(stale)))
    return d
