"""The outside programs the tests check against (RTKLIB, GeographicLib, the cramfs tools, the
ARM cross binutils) are installed by scripts/setup. A test that needs one fails, naming it,
when it is not on the PATH: it never skips."""

import shutil

ARM_BINUTILS = tuple("arm-linux-gnueabi-" + t for t in ("as", "ld", "objcopy", "nm", "objdump"))
CRAMFS = ("mkfs.cramfs", "fsck.cramfs")


def missing(tools):
    return [t for t in tools if not shutil.which(t)]


def _message(gone):
    return "%s not on the PATH (scripts/setup installs it)" % ", ".join(gone)


def need(*tools):
    """Decorates a TestCase class (its setUpClass fails) or a test method (it fails) when one
    of the tools is not on the PATH."""

    def wrap(obj):
        if isinstance(obj, type):
            own = obj.__dict__.get("setUpClass")

            def setUpClass(cls):
                gone = missing(tools)
                if gone:
                    raise AssertionError(_message(gone))
                if own is not None:
                    own.__func__(cls)
                else:
                    super(obj, cls).setUpClass()

            obj.setUpClass = classmethod(setUpClass)
            return obj

        def test(self, *args, **kwargs):
            gone = missing(tools)
            if gone:
                self.fail(_message(gone))
            return obj(self, *args, **kwargs)

        test.__name__, test.__doc__ = obj.__name__, obj.__doc__
        return test

    return wrap


# The distribution's Python modules live beside its own interpreter; a test run by another
# python3 on the PATH still finds them there.
DIST_PACKAGES = "/usr/lib/python3/dist-packages"


def module(name, package):
    """Imports a module that scripts/setup installs as a distribution package, failing with the
    package's name when it is not there."""
    import importlib
    import sys

    try:
        return importlib.import_module(name)
    except ImportError:
        if DIST_PACKAGES not in sys.path:
            sys.path.append(DIST_PACKAGES)
    try:
        return importlib.import_module(name)
    except ImportError:
        raise AssertionError("Python module %s not found (scripts/setup installs %s)" % (name, package)) from None
