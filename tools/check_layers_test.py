#!/usr/bin/env python3
"""Tests of tools/check_layers.py on small trees built for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# A tree that keeps its layers: the public header includes the error values only,
# the typed layer includes the public header and the engine.
SOUND = {
    "quor/core/base/errors.h": "",
    "quor/core/base/sentinel_errors.h": '#include "quor/core/base/errors.h"\n',
    "quor/core/util/bytes.h": "",
    "quor/core/db.h": '#include "quor/core/util/bytes.h"\n',
    "quor/errors.h": '#include "quor/core/base/sentinel_errors.h"\n',
    "quor/table.h": '#include "quor/errors.h"\n',
    "quor/table_test.cc": '#include "quor/table.h"\n#include "quor/typed/core.h"\n',
    "quor/typed/core.h": '#include "quor/table.h"\n#include "quor/core/db.h"\n',
    "quor/typed/core.cc": '#include "quor/typed/core.h"\n',
    "tools/tool.cc": '#include "quor/typed/core.h"\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def test_sound_tree_passes(self):
        code, out = run(SOUND)
        self.assertEqual(code, 0, out)

    def test_each_fault_fails(self):
        cases = [
            ("public header includes another engine header", "quor/table.h",
             '#include "quor/core/util/bytes.h"\n', "an engine header a public header"),
            ("public header includes the engine's database", "quor/errors.h",
             '#include "quor/core/db.h"\n', "an engine header a public header"),
            ("public header includes the typed layer", "quor/table.h",
             '#include "quor/typed/core.h"\n', "typed layer above public"),
            ("engine includes the typed layer", "quor/core/db.h",
             '#include "quor/typed/core.h"\n', "typed layer above core"),
            ("typed layer includes a tool", "quor/typed/core.cc",
             '#include "tools/tool.h"\n', "tools/demo/bench/fuzz above typed layer"),
        ]
        for what, path, extra, message in cases:
            with self.subTest(what):
                files = dict(SOUND)
                files["tools/tool.h"] = ""
                files[path] = files[path] + extra
                code, out = run(files)
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main()
