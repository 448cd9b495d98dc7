"""The package installer the run and test commands share (scripts/packages.sh):
it waits while another apt run holds apt's locks, says so, and gives up with a
clear message only after its deadline. apt-get and dpkg-query are stand-ins
on PATH here, so nothing is installed."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGES = os.path.join(ROOT, "scripts", "packages.sh")
LISTS_HELD = "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
FRONTEND_HELD = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4343 "
                 "(unattended-upgr)")


class EnsurePackages(unittest.TestCase):
    def stand_ins(self, failures):
        """apt-get that answers each call with the next of `failures` (an error
        line and status, or None for success) and logs its arguments; dpkg-query
        that finds nothing installed; sudo that runs the command as it is.
        Each call has a folder of its own."""
        self.folder = tempfile.mkdtemp(prefix="somoteka-packages-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.log = os.path.join(self.folder, "apt-get.log")
        bin_dir = os.path.join(self.folder, "bin")
        os.makedirs(bin_dir)
        answers = os.path.join(self.folder, "answers")
        with open(answers, "w") as out:
            for failure in failures:
                out.write("ok\n" if failure is None else "%d %s\n" % (failure[1], failure[0]))
        scripts = {
            "apt-get": textwrap.dedent("""\
                #!/bin/bash
                echo "$*" >>"%(log)s"
                answer=$(head -n 1 "%(answers)s"); sed -i 1d "%(answers)s"
                [ -z "$answer" ] || [ "$answer" = ok ] && exit 0
                echo "${answer#* }" >&2
                exit "${answer%%%% *}"
                """) % {"log": self.log, "answers": answers},
            "dpkg-query": "#!/bin/sh\nexit 1\n",
            "sudo": "#!/bin/sh\nexec \"$@\"\n",
        }
        for name, text in scripts.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as out:
                out.write(text)
            os.chmod(path, 0o755)
        return bin_dir

    def ensure(self, failures, wait="1800", options=()):
        env = dict(os.environ, PATH=self.stand_ins(failures) + ":" + os.environ["PATH"],
                   SOMOTEKA_APT_WAIT=wait)
        return subprocess.run(["bash", "-c", 'set -e; source "$0"; ensure_packages "$@" one two; echo done',
                               PACKAGES, *options], env=env, capture_output=True, text=True, timeout=600)

    def calls(self):
        with open(self.log) as log:
            return [line.split() for line in log]

    def test_a_lock_held_by_another_apt_run_is_waited_for(self):
        cases = [
            ("the package lists' lock, held twice by apt-get update", [(LISTS_HELD, 100)] * 2 + [None, None],
             "apt-get update: " + LISTS_HELD[3:], ["update", "update", "update", "install"]),
            ("dpkg's lock, held by an unattended upgrade during the install",
             [None, (FRONTEND_HELD, 100), None], "apt-get install: " + FRONTEND_HELD[3:],
             ["update", "install", "install"]),
        ]
        for name, failures, said, calls in cases:
            with self.subTest(name):
                result = self.ensure(failures)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [
                    "Installing: one two", "Waiting for another apt run to end (%s)" % said, "done"])
                self.assertEqual(self.calls()[-1], ["install", "-y", "-qq", "one", "two"])
                self.assertEqual([call[0] for call in self.calls()], calls)

    def test_recommended_packages_are_left_out_when_asked(self):
        for options, expected in [([], ["install", "-y", "-qq", "one", "two"]),
                                  (["--no-install-recommends"],
                                   ["install", "-y", "-qq", "--no-install-recommends", "one", "two"])]:
            with self.subTest(options=options):
                result = self.ensure([None, None], options=options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), ["Installing: one two", "done"])
                self.assertEqual(self.calls(), [["update", "-qq"], expected])

    def test_a_lock_still_held_at_the_deadline_ends_the_command_with_apts_own_report(self):
        result = self.ensure([(LISTS_HELD, 100)] * 3, wait="0")
        self.assertEqual(result.returncode, 100)
        self.assertNotIn("done", result.stdout)
        self.assertEqual(result.stderr.splitlines(),
                         [LISTS_HELD, "Gave up waiting for apt's lock after 0 s."])

    def test_any_other_failure_ends_the_command_at_once(self):
        missing = "E: Unable to locate package two"
        result = self.ensure([None, (missing, 100), None])
        self.assertEqual(result.returncode, 100)
        self.assertEqual(result.stderr.strip(), missing)
        self.assertEqual([call[0] for call in self.calls()], ["update", "install"])


if __name__ == "__main__":
    unittest.main()
