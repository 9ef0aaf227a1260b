"""scripts/run passes its extra arguments to the program, and a result file the
user names among them replaces the script's for that option: the program is
given each result option once."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run")

# Stands in for the program: writes the arguments it was given, one a line,
# and a scores file where --export-scores points, as the program would.
PROGRAM = """#!/usr/bin/env python3
import os, sys
arguments = sys.argv[1:]
open(os.environ["ARGUMENTS_FILE"], "w").write("\\n".join(arguments) + "\\n")
for i, argument in enumerate(arguments):
    path = None
    if argument == "--export-scores":
        path = arguments[i + 1]
    elif argument.startswith("--export-scores="):
        path = argument.split("=", 1)[1]
    if path:
        open(path, "w").write("Category,Score\\nRay Tracing,42\\n")
"""


def values(arguments, option):
    """The values `option` was given, as "--option value" or "--option=value"."""
    found = []
    for i, argument in enumerate(arguments):
        if argument == option:
            found.append(arguments[i + 1])
        elif argument.startswith(option + "="):
            found.append(argument[len(option) + 1:])
    return found


class RunScriptTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        os.makedirs(os.path.join(self.dir, "checkout", "scripts"))
        self.script = os.path.join(self.dir, "checkout", "scripts", "run")
        shutil.copyfile(RUN, self.script)
        self.program = os.path.join(self.dir, "program")
        with open(self.program, "w") as out:
            out.write(PROGRAM.replace("/usr/bin/env python3", sys.executable))
        os.chmod(self.program, 0o755)
        self.arguments = os.path.join(self.dir, "arguments")

    def tearDown(self):
        self.folder.cleanup()

    def run_script(self, *arguments):
        environment = dict(os.environ, ORSANE_BIN=self.program, ARGUMENTS_FILE=self.arguments)
        ran = subprocess.run(["bash", self.script, *arguments], env=environment, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        with open(self.arguments) as given:
            return given.read().split("\n")[:-1], ran.stdout

    def test_a_users_result_file_replaces_the_scripts(self):
        mine = os.path.join(self.dir, "mine.pdf")
        scores = os.path.join(self.dir, "my-scores.csv")
        cases = [
            ("separate value", ["--export-pdf", mine], "--export-pdf", mine),
            ("attached value", ["--export-pdf=" + mine], "--export-pdf", mine),
            ("scores", ["--export-scores", scores], "--export-scores", scores),
        ]
        for name, extra, option, wanted in cases:
            with self.subTest(name):
                arguments, printed = self.run_script(*extra)
                self.assertEqual(arguments[0], "run-official")
                self.assertEqual(values(arguments, option), [wanted], arguments)
                # The script's other result files stay.
                for other in ("--result", "--export-scores", "--export-csv", "--export-pdf"):
                    if other != option:
                        self.assertEqual(len(values(arguments, other)), 1, (other, arguments))
                # The scores are printed from where they were written.
                self.assertIn("Ray Tracing,42", printed)

    def test_without_extra_arguments_every_result_file_goes_to_the_results_folder(self):
        arguments, printed = self.run_script()
        for option, name in (("--result", "result.orsane"), ("--export-scores", "scores.csv"),
                             ("--export-csv", "results.csv"), ("--export-pdf", "report.pdf")):
            self.assertEqual(len(values(arguments, option)), 1, arguments)
            path = values(arguments, option)[0]
            self.assertEqual(os.path.basename(path), name)
            self.assertTrue(path.startswith(os.path.join(self.dir, "checkout", "results")), path)
        self.assertIn("Ray Tracing,42", printed)

    def test_other_arguments_reach_the_program_after_the_result_files(self):
        arguments, _ = self.run_script("--upscaler", "fsr3", "--offline")
        self.assertEqual(arguments[-3:], ["--upscaler", "fsr3", "--offline"])


if __name__ == "__main__":
    unittest.main()
