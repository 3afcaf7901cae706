"""The wrappers' common run: the navigation-bit generator on a scenario, its truth written
as a flat case file by the wrapper's own writer, and the test binary run with the file's
path in an environment variable."""
import json
import os
import subprocess
import sys
import tempfile


def run(scenario, write_flat, env_name, argv=None):
    """argv: GENERATOR TEST_BINARY [gtest args...] after the program name. write_flat(truth,
    file) writes the case. Returns the test binary's exit status."""
    argv = sys.argv if argv is None else argv
    gen, binary = argv[1], argv[2]
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as d:
        sc = os.path.join(d, "scenario.json")
        with open(sc, "w") as f:
            json.dump(scenario, f)
        truth = os.path.join(d, "truth.json")
        subprocess.run([sys.executable, gen, sc, "--truth", truth], check=True)
        with open(truth) as f:
            t = json.load(f)
        flat = os.path.join(d, "case.txt")
        with open(flat, "w") as f:
            write_flat(t, f)
        env = dict(os.environ, **{env_name: flat})
        return subprocess.run([binary] + argv[3:], env=env).returncode
