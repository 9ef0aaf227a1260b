"""scripts/run passes its extra arguments to the program, and a result file the
user names among them replaces the script's for that option: the program is
given each result option once. Neither scripts/run nor scripts/test lets a
Vulkan program it starts keep Mesa's shader cache in ~/.cache, the set-up's
device check included."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run")
TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test")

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

    @unittest.skipIf(shutil.which("vulkaninfo") is None, "no vulkaninfo, the set-up's device check")
    def test_mesas_shader_cache_goes_to_the_build_folder_from_the_set_up_on(self):
        # The whole script as a new user runs it, set-up and build included:
        # the set-up's device check (vulkaninfo, as scripts/setup runs it) and
        # the program are Vulkan programs on Mesa, which by default keeps its
        # cache in ~/.cache. The build is a stand-in that does nothing.
        checkout = os.path.join(self.dir, "checkout")
        with open(os.path.join(checkout, "scripts", "setup"), "w") as setup:
            setup.write("vulkaninfo --summary >/dev/null\n")
        tools = os.path.join(self.dir, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "cmake"), "w") as cmake:
            cmake.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(tools, "cmake"), 0o755)
        program = os.path.join(checkout, "build", "release", "cooked", "orsane")
        os.makedirs(os.path.dirname(program))
        with open(program, "w") as out:
            out.write("#!/bin/sh\nvulkaninfo --summary >/dev/null\n")
        os.chmod(program, 0o755)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("ORSANE_BIN", "MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME")}
        environment.update(HOME=home, PATH=tools + os.pathsep + os.environ["PATH"])
        ran = subprocess.run(["bash", self.script], env=environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        cache = os.path.join(checkout, "build", "mesa-shader-cache")
        self.assertTrue(os.path.isdir(cache) and os.listdir(cache), "no shader cache in the build folder")
        self.assertEqual(os.listdir(home), [], "a Vulkan program the script started wrote into the home folder")

    def test_other_arguments_reach_the_program_after_the_result_files(self):
        arguments, _ = self.run_script("--upscaler", "fsr3", "--offline")
        self.assertEqual(arguments[-3:], ["--upscaler", "fsr3", "--offline"])


class TestScriptTest(unittest.TestCase):
    """scripts/test keeps the tests' shader cache apart from the user's from its first Vulkan program on."""

    @unittest.skipIf(shutil.which("vulkaninfo") is None, "no vulkaninfo, the set-up's device check")
    def test_the_set_ups_device_check_writes_the_tests_shader_cache(self):
        # The set-up is a stand-in that runs the device check as scripts/setup
        # does and then fails, which ends the script before it builds anything.
        cases = [
            # name, extra environment, the cache folder below the home or the checkout
            ("compiler cache on", {}, ("home", ".cache", "tavik", "test-shader-cache")),
            ("compiler cache off", {"CCACHE_DISABLE": "1"}, ("checkout", "build", "mesa-shader-cache")),
        ]
        for name, extra, cache in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                checkout = os.path.join(folder, "checkout")
                os.makedirs(os.path.join(checkout, "scripts"))
                shutil.copyfile(TEST, os.path.join(checkout, "scripts", "test"))
                with open(os.path.join(checkout, "scripts", "setup"), "w") as setup:
                    setup.write("vulkaninfo --summary >/dev/null\nexit 1\n")
                home = os.path.join(folder, "home")
                os.makedirs(home)
                environment = {key: value for key, value in os.environ.items()
                               if key not in ("MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME", "TAVIK_SHADER_CACHE_DIR",
                                              "CCACHE_DISABLE")}
                environment.update(HOME=home, TMPDIR=folder, **extra)
                ran = subprocess.run(["bash", os.path.join(checkout, "scripts", "test")], cwd=checkout,
                                     env=environment, capture_output=True, text=True, timeout=120)
                self.assertIn("set-up", ran.stdout, ran.stderr)
                self.assertNotEqual(ran.returncode, 0, "the stand-in set-up failed, and so must the script")
                expected = os.path.join(folder, *cache)
                # Nothing else is in the home folder but the folders above the cache (Mesa's own
                # default is ~/.cache/mesa_shader_cache_db).
                written = sorted(os.path.relpath(os.path.join(top, entry), home)
                                 for top, folders, files in os.walk(home) for entry in folders + files
                                 if not os.path.join(top, entry).startswith(expected + os.sep))
                above = [os.path.join(*cache[1:i]) for i in range(2, len(cache) + 1)] if cache[0] == "home" else []
                self.assertEqual(written, above)
                self.assertTrue(os.path.isdir(expected) and os.listdir(expected),
                                "no shader cache in " + expected)


if __name__ == "__main__":
    unittest.main()
