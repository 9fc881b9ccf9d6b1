#!/usr/bin/env python3
"""The include-cycle check on small source trees of its own, one case each.

    python3 tools/include_cycles_test.py
"""
import contextlib
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_cycles  # noqa: E402

# (name, {file: [included files]}, a cycle expected)
CASES = [
    ("two folders that include each other",
     {"a/x.h": ["b/y.h"], "b/y.h": ["a/x.h"]}, True),
    # The cycle goes through a subfolder of a: a includes b, b includes a/sub.
    ("a cycle hidden by a subfolder",
     {"a/x.h": ["b/y.h"], "b/y.h": ["a/sub/z.h"], "a/sub/z.h": []}, True),
    ("a subfolder that includes its parent's neighbour's subfolder back",
     {"p/one/x.h": ["q/two/y.h"], "q/two/y.h": ["p/other/z.h"], "p/other/z.h": []}, True),
    # What the fold does: the shared code below both.
    ("code shared from a folder below both",
     {"a/x.h": ["b/y.h", "base/z.h"], "b/y.h": ["base/z.h"], "base/z.h": []}, False),
    ("a folder and its own subfolder, one way",
     {"a/x.h": ["a/sub/z.h"], "a/sub/z.h": ["base/w.h"], "base/w.h": []}, False),
    ("a folder and its own subfolder, both ways",
     {"a/x.h": ["a/sub/z.h"], "a/sub/z.h": ["a/x.h"]}, True),
    ("subfolders of one folder, one way",
     {"a/one/x.h": ["a/two/y.h"], "a/two/y.h": []}, False),
]


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for name, included in tree.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#pragma once\n" + "".join(f'#include "{i}"\n' for i in included))
        out = io.StringIO()
        with mock.patch.object(sys, "argv", ["include_cycles.py", "--root", root]), contextlib.redirect_stdout(out):
            code = include_cycles.main()
        return code, out.getvalue()


class IncludeCyclesTest(unittest.TestCase):
    def test_cases(self):
        for name, tree, cycle in CASES:
            with self.subTest(name):
                code, printed = run(tree)
                self.assertEqual(code, 1 if cycle else 0, printed)
                if not cycle:
                    self.assertEqual(printed.strip(), "no include cycles")
                else:
                    self.assertIn("folder cycle of 2", printed)


if __name__ == "__main__":
    unittest.main()
