"""The build gate lets commands run only while their memory fits, in the order
they came, and measures what they took."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

GATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build-gate")

# Each command writes its start time, sleeps, then holds until the test's
# release file exists, and writes its end time; the test reads which commands
# overlapped. Holding makes overlap and order follow from what the gate let
# run, not from how fast a loaded machine starts Python.
SPAN = "import os, sys, time; open(sys.argv[1], 'a').write(f'{sys.argv[2]} start {time.time()}\\n'); " \
       "time.sleep(float(sys.argv[3])); deadline = time.time() + 120\n" \
       "while not os.path.exists(sys.argv[4]) and time.time() < deadline: time.sleep(0.01)\n" \
       "open(sys.argv[1], 'a').write(f'{sys.argv[2]} end {time.time()}\\n')"


class BuildGateTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.spans = os.path.join(self.dir, "spans")
        self.table = os.path.join(self.dir, "table")
        self.release = os.path.join(self.dir, "release")
        self.queued = 0

    def release_all(self):
        open(self.release, "w").close()

    def wait_for_starts(self, count):
        """Waits until `count` commands have started; a minute is far beyond
        any start, so a gate that never lets them run together fails here."""
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(self.spans):
                with open(self.spans, encoding="utf-8") as lines:
                    if sum(" start " in line for line in lines) >= count:
                        return
            time.sleep(0.02)
        self.fail(f"{count} commands did not run side by side")

    def tearDown(self):
        self.folder.cleanup()

    def gate(self, output, seconds, budget, extra_env=None, mode=(), hold=True):
        env = dict(os.environ, TAVIK_BUILD_MEMORY_MB=str(budget), TAVIK_BUILD_MEMORY_TABLE=self.table)
        for name in ("TAVIK_BUILD_MEMORY_LOG", "CTEST_RESOURCE_GROUP_COUNT"):
            env.pop(name, None)
        env["TAVIK_BUILD_GATE_DIR"] = os.path.join(self.dir, ".build-gate")
        env.update(extra_env or {})
        # A session of its own, as ninja gives its jobs, so that killing it ends the command too.
        return subprocess.Popen([sys.executable, GATE, *mode, sys.executable, "-c", SPAN, self.spans, output,
                                 str(seconds), self.release if hold else self.dir, "-o", output], cwd=self.dir, env=env, start_new_session=True)

    def started(self, *args):
        """Starts a gate and returns once it has queued (taken its ticket), so
        that the order of the calls is the order of the queue."""
        count = self.queued
        process = self.gate(*args)
        deadline = time.time() + 20
        lock = os.path.join(self.dir, ".build-gate", "lock")
        while time.time() < deadline:
            try:
                with open(lock, encoding="utf-8") as ticket:
                    if int(ticket.read() or -1) >= count:
                        break
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.01)
        self.queued += 1
        return process

    def intervals(self):
        times = {}
        with open(self.spans, encoding="utf-8") as lines:
            for line in lines:
                name, what, when = line.split()
                times.setdefault(name, {})[what] = float(when)
        return {name: (t["start"], t["end"]) for name, t in times.items()}

    def peak_overlap(self, need):
        """The largest sum of `need` over commands running at one time."""
        events = []
        for name, (start, end) in self.intervals().items():
            events += [(start, need[name]), (end, -need[name])]
        running = peak = 0
        for _, change in sorted(events, key=lambda e: (e[0], e[1])):
            running += change
            peak = max(peak, running)
        return peak

    def test_commands_share_the_budget(self):
        # Measured 400 MB takes 400 * 1.15 + 100 = 560 MB: three fit in 1,700.
        names = [f"unit{i}" for i in range(6)]
        with open(self.table, "w", encoding="utf-8") as table:
            table.write("# a comment line\n")
            for name in names:
                table.write(f"400 {name}\n")
        processes = [self.started(name, 0, 1700) for name in names]
        # Three run side by side, held until released; while they hold, any
        # fourth the gate let in would overlap them.
        self.wait_for_starts(3)
        time.sleep(0.5)
        self.release_all()
        self.assertEqual([p.wait() for p in processes], [0] * 6)
        self.assertLessEqual(self.peak_overlap({name: 560 for name in names}), 1700)

    def test_waiting_commands_run_in_the_order_they_came(self):
        # 560 MB each in 600: one at a time. The first holds until all the
        # others have queued, so each later start follows the one before it.
        names = [f"unit{i}" for i in range(5)]
        with open(self.table, "w", encoding="utf-8") as table:
            for name in names:
                table.write(f"400 {name}\n")
        processes = [self.started(name, 0.05, 600) for name in names]
        self.release_all()
        self.assertEqual([p.wait() for p in processes], [0] * 5)
        spans = self.intervals()
        self.assertEqual(self.peak_overlap({name: 1 for name in names}), 1)
        self.assertEqual(sorted(names, key=lambda name: spans[name][0]), names)

    def test_a_command_larger_than_the_budget_runs_alone_and_is_not_passed_over(self):
        with open(self.table, "w", encoding="utf-8") as table:
            table.write("300 small1\n5000 large\n300 small2\n300 small3\n")
        self.release_all()
        processes = [self.started("small1", 0.8, 2000), self.started("large", 0.5, 2000)]
        processes += [self.started("small2", 0.3, 2000), self.started("small3", 0.3, 2000)]
        self.assertEqual([p.wait() for p in processes], [0] * 4)
        spans = self.intervals()
        large = spans["large"]
        for name in ("small1", "small2", "small3"):
            start, end = spans[name]
            self.assertTrue(end <= large[0] or start >= large[1], f"{name} ran beside the large command")
        # The small ones that came after it waited for it.
        self.assertGreaterEqual(spans["small2"][0], large[1])

    def test_an_unmeasured_command_counts_as_its_compilers_largest_unit(self):
        # Not in the table: a GCC command counts 2,000 MB, so two never overlap in 3,000.
        open(self.table, "w").close()
        self.release_all()
        processes = [self.gate("a", 0.5, 3000), self.gate("b", 0.5, 3000)]
        self.assertEqual([p.wait() for p in processes], [0, 0])
        (a_start, a_end), (b_start, b_end) = self.intervals()["a"], self.intervals()["b"]
        self.assertTrue(a_end <= b_start or b_end <= a_start)

    def test_a_test_counts_the_memory_ctest_gave_it_beside_the_build(self):
        # 15 slots of 100 MB beside a compile measured at 1,000 MB (1,250 MB
        # counted) do not fit in 2,500 MB; a test that asked ctest for no
        # memory runs at once: the compile holds until that one has ended.
        with open(self.table, "w", encoding="utf-8") as table:
            table.write("1000 compile\n")
        ctest = {"CTEST_RESOURCE_GROUP_COUNT": "1", "CTEST_RESOURCE_GROUP_0": "memory",
                 "CTEST_RESOURCE_GROUP_0_MEMORY": "id:0,slots:15"}
        compile_ = self.started("compile", 0, 2500)
        test = self.started("test", 0, 2500, ctest, ["--test"])
        free = self.gate("free", 0, 2500, None, ["--test"], hold=False)
        self.assertEqual(free.wait(timeout=60), 0)
        self.release_all()
        self.assertEqual([compile_.wait(), test.wait()], [0, 0])
        spans = self.intervals()
        self.assertGreaterEqual(spans["test"][0], spans["compile"][1])
        self.assertLess(spans["free"][1], spans["compile"][1])

    def test_the_entry_of_a_killed_gate_frees_its_memory(self):
        with open(self.table, "w", encoding="utf-8") as table:
            table.write("1000 first\n1000 second\n")
        self.release_all()
        first = self.gate("first", 30, 1500)
        deadline = time.time() + 10
        running = os.path.join(self.dir, ".build-gate", "running")
        while time.time() < deadline and not (os.path.isdir(running) and os.listdir(running)):
            time.sleep(0.05)
        os.killpg(first.pid, signal.SIGKILL)
        first.wait()
        started = time.time()
        second = self.gate("second", 0.1, 1500)
        self.assertEqual(second.wait(timeout=20), 0)
        self.assertLess(time.time() - started, 10)

    def test_the_status_is_the_commands_and_the_log_has_its_peak(self):
        log = os.path.join(self.dir, "log")
        env = dict(os.environ, TAVIK_BUILD_MEMORY_LOG=log)
        env.pop("TAVIK_BUILD_MEMORY_MB", None)
        # The child's child takes about 300 MB, as a compiler under its driver does.
        allocate = "import subprocess, sys; subprocess.run([sys.executable, '-c', " \
                   "'b = bytearray(300 << 20); b[::4096] = b\"x\" * len(b[::4096])'], check=True); sys.exit(3)"
        status = subprocess.run([sys.executable, GATE, sys.executable, "-c", allocate, "-o", "out.o"], cwd=self.dir,
                                env=env).returncode
        self.assertEqual(status, 3)
        with open(log, encoding="utf-8") as lines:
            megabytes, output = lines.read().split()
        self.assertEqual(output, "out.o")
        self.assertGreaterEqual(int(megabytes), 300)
        self.assertLess(int(megabytes), 600)


if __name__ == "__main__":
    unittest.main()
