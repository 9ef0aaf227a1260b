"""Every test of a build has a name that ctest's cost data and the memory
tables can key: no whitespace (a printed parameter value would bring it, with
addresses that change between builds)."""

import json
import subprocess
import sys
import unittest

BUILD_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."


class TestNamesTest(unittest.TestCase):

    def test_every_test_name_is_one_word(self):
        listing = subprocess.run(["ctest", "--test-dir", BUILD_DIR, "--show-only=json-v1"], check=True,
                                 capture_output=True, text=True).stdout
        names = [test["name"] for test in json.loads(listing)["tests"]]
        self.assertGreater(len(names), 1)
        spaced = [name for name in names if any(c.isspace() for c in name)]
        self.assertEqual(spaced[:5], [], f"{len(spaced)} test names hold whitespace")


if __name__ == "__main__":
    unittest.main()
