"""What the build shows while it runs: Ninja holds a step's output until the
step ends, except in its console pool, so the benchmark scene's cook (minutes
long, with a progress line every few seconds) runs there, where each line
shows as the cook prints it. Checked in the build folder's generated
build.ninja, given as the argument."""

import os
import sys
import unittest

BUILD = None


def statement_producing(build_ninja, output):
    """The lines of the build statement whose outputs name `output`."""
    statement = None
    with open(build_ninja) as text:
        for line in text:
            if line.startswith("build "):
                if statement is not None:
                    return statement
                outputs = line[len("build "):].split(":", 1)[0]
                if any(os.path.basename(path) == output for path in outputs.replace("$ ", " ").split()):
                    statement = [line]
            elif statement is not None:
                if not line.startswith(" "):
                    return statement
                statement.append(line)
    return statement


class BuildOutputTest(unittest.TestCase):

    def test_the_scene_cook_runs_in_the_console_pool(self):
        statement = statement_producing(os.path.join(BUILD, "build.ninja"), "benchmark-scene.stamp")
        self.assertIsNotNone(statement, "no build statement writes benchmark-scene.stamp")
        variables = {}
        for line in statement[1:]:
            name, _, value = line.strip().partition(" = ")
            variables[name] = value
        self.assertIn("tavik-scene-cook", variables.get("COMMAND", ""), statement[1:])
        self.assertEqual(variables.get("pool"), "console", statement[1:])


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
