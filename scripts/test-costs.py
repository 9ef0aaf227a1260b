#!/usr/bin/env python3
"""Writes ctest's cost data (CTestCostData.txt) for a fresh build folder.

Usage: ctest --show-only=json-v1 | test-costs.py <times file>

The times file holds "<seconds> <test>" lines, slowest first, from a measured
run. Every test it names gets its measured time as its cost; a GPU test of
the build that it does not name (new or renamed since the measurement) gets
the largest measured time, so that it starts among the slowest instead of
after every measured test. The names of those tests go to standard error.
"""
import json
import sys


def main() -> int:
    measured: dict[str, float] = {}
    with open(sys.argv[1], encoding="utf-8") as times:
        for line in times:
            fields = line.split()
            if len(fields) != 2 or line.startswith("#"):
                continue
            try:
                measured[fields[1]] = float(fields[0])
            except ValueError:
                continue
    tests = json.load(sys.stdin).get("tests", [])
    longest = max(measured.values(), default=1.0)
    unmeasured = []
    for test in tests:
        name = test.get("name", "")
        labels = [
            value
            for prop in test.get("properties", [])
            if prop.get("name") == "LABELS"
            for value in prop.get("value", [])
        ]
        if name and name not in measured and "gpu" in labels:
            unmeasured.append(name)
    for name, seconds in measured.items():
        print(f"{name} 1 {seconds}")
    for name in unmeasured:
        print(f"{name} 1 {longest}")
    print("---")
    if unmeasured:
        print(f"{len(unmeasured)} GPU tests without a measured time start with the slowest:", file=sys.stderr)
        for name in unmeasured:
            print(f"  {name}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
