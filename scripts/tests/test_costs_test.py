"""scripts/test-costs.py: the cost data a fresh build folder starts from."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "test-costs.py"


def listing(*tests):
    return json.dumps({"tests": [{"name": name, "properties": [{"name": "LABELS", "value": labels}]}
                                 for name, labels in tests]})


class TestCostsTest(unittest.TestCase):

    def costs(self, times_text, tests):
        with tempfile.TemporaryDirectory() as folder:
            times = pathlib.Path(folder) / "times.txt"
            times.write_text(times_text)
            ran = subprocess.run([sys.executable, str(SCRIPT), str(times)], input=listing(*tests), check=True,
                                 capture_output=True, text=True)
        lines = ran.stdout.splitlines()
        self.assertEqual(lines[-1], "---")
        return {line.split()[0]: float(line.split()[2]) for line in lines[:-1]}, ran.stderr

    def test_measured_tests_keep_their_times_and_an_unmeasured_gpu_test_gets_the_slowest(self):
        times = "# header\n300.5 Slow.Program\n2.0 Quick.Unit\nnot a line\nx Bad.Time\n"
        costs, named = self.costs(times, [("Slow.Program", ["gpu"]), ("Quick.Unit", ["unit"]),
                                          ("New.Program", ["gpu"]), ("New.Unit", ["unit"]), ("New.Fuzz", ["fuzz"])])
        self.assertEqual(costs, {"Slow.Program": 300.5, "Quick.Unit": 2.0, "New.Program": 300.5})
        self.assertIn("New.Program", named)
        self.assertNotIn("New.Unit", named)

    def test_every_test_measured_names_none(self):
        costs, named = self.costs("4.0 A.Gpu\n", [("A.Gpu", ["gpu"])])
        self.assertEqual(costs, {"A.Gpu": 4.0})
        self.assertEqual(named, "")


if __name__ == "__main__":
    unittest.main()
