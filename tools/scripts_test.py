#!/usr/bin/env python3
"""The checkout's own scripts, run in a copy of what they need with
stand-ins for the programs they call (cmake, the desktop application,
setup.sh's package check), one case each.

    python3 tools/scripts_test.py
"""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_program(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunShTest(unittest.TestCase):
    """./run.sh configures the build only when it was never configured."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lv-run-sh-")
        self.checkout = os.path.join(self.root, "checkout")
        os.makedirs(os.path.join(self.checkout, "examples", "demo"))
        shutil.copy(os.path.join(CHECKOUT, "run.sh"), self.checkout)
        # The packages are the machine's business, not this test's.
        write_program(os.path.join(self.checkout, "setup.sh"), "exit 0\n")
        self.calls = os.path.join(self.root, "cmake-calls")
        stand_ins = os.path.join(self.root, "bin")
        write_program(os.path.join(stand_ins, "cmake"), 'echo "$*" >>"%s"\n' % self.calls)
        write_program(os.path.join(self.checkout, "build", "source", "frame", "app", "atrivo"),
                      'echo "atrivo $*"\n')
        self.env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ["PATH"],
                        XDG_DATA_HOME=os.path.join(self.root, "data"), QT_QPA_PLATFORM="offscreen")
        self.env.pop("ATRIVO", None)

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_sh(self):
        if os.path.exists(self.calls):
            os.remove(self.calls)
        done = subprocess.run(["bash", os.path.join(self.checkout, "run.sh")], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("atrivo -path", done.stdout)
        with open(self.calls) as f:
            return f.read().splitlines()

    def test_configures_a_missing_build_then_only_builds(self):
        self.assertEqual(self.run_sh(), ["--preset default", "--build --preset default --target atrivo"])
        # What the configure makes: from now on the build configures itself
        # again when it must.
        with open(os.path.join(self.checkout, "build", "build.ninja"), "w") as f:
            f.write("# configured\n")
        self.assertEqual(self.run_sh(), ["--build --preset default --target atrivo"])


if __name__ == "__main__":
    unittest.main(verbosity=1)
