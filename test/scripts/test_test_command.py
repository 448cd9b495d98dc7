"""The test command refuses a second run on the same build tree, at once and
saying why, rather than rebuilding under the first and emptying its
temporary folder."""

import fcntl
import os
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The tree the test command builds and runs in.
BUILD = os.path.join(ROOT, "build", "test")


class OneRunPerTree(unittest.TestCase):
    def test_a_second_run_on_the_same_tree_is_refused(self):
        # Whoever runs these tests through the test command holds the lock
        # already; run straight from ctest, this test takes it for itself.
        os.makedirs(BUILD, exist_ok=True)
        with open(os.path.join(BUILD, ".test-run.lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                with open(os.path.join(BUILD, ".test-run.pid"), "w") as pid:
                    pid.write("%d\n" % os.getpid())
            except BlockingIOError:
                pass
            with open(os.path.join(BUILD, ".test-run.pid")) as pid:
                holder = pid.read().strip()
            result = subprocess.run(["bash", os.path.join(ROOT, "scripts", "test.sh"), "-N"],
                                    capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "bash scripts/test.sh: another test run (process %s) is using %s; wait for it "
                         "to end, or run the tests from another clone.\n" % (holder, BUILD))


if __name__ == "__main__":
    unittest.main()
