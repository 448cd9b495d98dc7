"""The installed scene started as the desktop's menu starts it: a failure report shown in a dialog
as well as on standard error, and never a dialog for a start from a shell."""

import contextlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib.error import XError

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import XServer, ended, program_env  # noqa: E402
from installed import desktop_entry, descends_from, start_in_group  # noqa: E402

TREE = os.environ["SOMOTEKA_RELEASE_TREE"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
# The dialog is titled with the program's file name.
TITLE = "somoteka"
# What the launcher runs besides a dialog tool, for a PATH that offers only the dialog tools named.
LAUNCHER_TOOLS = ["readlink", "dirname", "mktemp", "rm", "tee", "cat", "basename", "awk", "sed",
                  "timeout", "xdpyinfo"]

BROKEN = {
    "images/icon.bmp": "user error (IMG_Load\nSDL message: Couldn't open data/images/icon.bmp)",
    "sounds/kin.wav": "user error (Mix_LoadWAV\nSDL message: Couldn't open data/sounds/kin.wav)",
}


def processes_under(ancestor):
    """The running processes started, directly or not, by `ancestor`: pid -> command line."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if descends_from(int(entry), ancestor):
                    with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                        found[int(entry)] = cmdline.read().decode().split("\0")[:-1]
            except (FileNotFoundError, ProcessLookupError):
                pass  # it ended while being looked at
    return found


class MenuStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="somoteka-menu-")
        cls.prefix = os.path.join(cls.work, "prefix")
        subprocess.run([CMAKE, "--install", TREE, "--prefix", cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        cls.bin = os.path.join(cls.prefix, "bin")
        cls.exec_line = shlex.split(desktop_entry(
            os.path.join(cls.prefix, "share", "applications", "somoteka.desktop"))["Exec"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.close)
        # The launcher's own temporary files go here, to be seen gone at the end.
        self.tmp = tempfile.mkdtemp(prefix="tmp-", dir=self.work)

    def path_with(self, *tools, stub=None):
        """A PATH with the installed launcher, the commands it needs and the named tools alone;
        `stub` is (name, script) for a stand-in tool written there."""
        folder = tempfile.mkdtemp(prefix="path-", dir=self.work)
        for tool in LAUNCHER_TOOLS + list(tools):
            os.symlink(shutil.which(tool), os.path.join(folder, tool))
        if stub:
            name, script = stub
            with open(os.path.join(folder, name), "w") as out:
                out.write(script)
            os.chmod(os.path.join(folder, name), 0o755)
        return self.bin + os.pathsep + folder

    def kdialog_stub(self):
        """A stand-in for kdialog (KDE's, not installed here) that notes how it was asked, in
        self.kdialog_asked."""
        self.kdialog_asked = os.path.join(self.work, "kdialog-arguments")
        return ("kdialog", "#!/bin/sh\nprintf '%%s\\0' \"$@\" > '%s'\n" % self.kdialog_asked)

    def full_path(self):
        return self.bin + os.pathsep + os.environ["PATH"]

    @contextlib.contextmanager
    def without(self, missing):
        """The installed tree less one medium, for the time of the block."""
        medium = os.path.join(self.prefix, "share", "somoteka", "data", missing)
        os.rename(medium, medium + ".kept")
        try:
            yield
        finally:
            os.rename(medium + ".kept", medium)

    def start(self, command, path, tmp=None):
        elsewhere = tempfile.mkdtemp(prefix="cwd-", dir=self.work)
        return start_in_group(self, command, elsewhere,
                              program_env(DISPLAY=self.x.name, PATH=path, TMPDIR=tmp or self.tmp))

    def titled_windows(self):
        return [window for window in self.x.shown_windows()
                if self.x.text_property(window, "WM_NAME") == TITLE.encode()]

    def dialog(self, process, timeout=30):
        """The shown window titled as the dialog is, once there while the start runs."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            windows = self.titled_windows()
            if windows:
                return windows[0]
            time.sleep(0.1)
        self.fail("no dialog appeared")

    def answer(self, window, process, timeout=60):
        """Presses Return in the dialog until the start ends: a dialog can show before
        it takes keys, and a key pressed then is lost."""
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            try:
                self.x.press(window, "Return")
            except XError:
                pass  # the dialog went away while being answered
            ended(process, timeout=1)

    def assert_ended_cleanly(self, process):
        """Status 1, no window titled as the dialog left, nothing left in the temporary folder;
        returns what went to standard error."""
        self.assertTrue(ended(process, timeout=60), "the start is still running")
        _, stderr = process.communicate()
        self.assertEqual(process.returncode, 1)
        # The X server drops a dialog's window once it has seen its client go.
        deadline = time.monotonic() + 30
        while self.titled_windows() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.titled_windows(), [])
        self.assertEqual(os.listdir(self.tmp), [])
        return stderr

    def test_a_failure_from_the_menu_stays_in_a_dialog_until_answered(self):
        # The tool that must show the dialog, the PATH that offers it (zenity comes before the
        # others), how its text is passed to it, the broken medium.
        cases = [
            ("zenity", lambda: self.path_with("zenity", "xmessage", stub=self.kdialog_stub()),
             lambda argv: [arg[len("--text="):] for arg in argv if arg.startswith("--text=")],
             "images/icon.bmp"),
            ("xmessage", lambda: self.path_with("xmessage"), lambda argv: argv[-1:], "sounds/kin.wav"),
        ]
        for tool, path, text_of, missing in cases:
            with self.subTest(tool=tool, missing=missing), self.without(missing):
                process = self.start(self.exec_line, path())
                window = self.dialog(process)
                shown = [argv for argv in processes_under(process.pid).values()
                         if os.path.basename(argv[0]) == tool]
                self.assertEqual(len(shown), 1, processes_under(process.pid))
                self.assertEqual(text_of(shown[0]), [BROKEN[missing]])
                # The start waits for the answer, and the report is already on standard error.
                self.assertIsNone(process.poll())
                self.answer(window, process)
                stderr = self.assert_ended_cleanly(process)
                # The dialog tool may add its own complaints to the log after the report.
                report = "%s: %s\n" % (TITLE, BROKEN[missing])
                self.assertEqual(stderr[:len(report)], report)

    def test_kdialog_comes_before_xmessage(self):
        with self.without("images/icon.bmp"):
            process = self.start(self.exec_line, self.path_with("xmessage", stub=self.kdialog_stub()))
            self.assert_ended_cleanly(process)
        with open(self.kdialog_asked) as recorded:
            argv = recorded.read().split("\0")[:-1]
        self.assertIn("--error", argv)
        self.assertEqual(argv[argv.index("--error") + 1], BROKEN["images/icon.bmp"])
        self.assertEqual(argv[argv.index("--title") + 1], TITLE)

    def test_no_dialog_without_a_dialog_tool_or_from_a_shell(self):
        nowhere = os.path.join(self.work, "no such folder")
        cases = [
            ("from the menu, no dialog tool at hand", self.exec_line, lambda: self.path_with(), None),
            ("from the menu, nowhere to keep the report", self.exec_line, self.full_path, nowhere),
            ("from a shell, every dialog tool at hand", ["somoteka"], self.full_path, None),
            ("by its path from a shell", [os.path.join(self.bin, "somoteka")], self.full_path, None),
        ]
        for way, command, path, tmp in cases:
            with self.subTest(way=way), self.without("images/icon.bmp"):
                process = self.start(command, path(), tmp)
                stderr = self.assert_ended_cleanly(process)
                self.assertEqual(stderr, "%s: %s\n" % (TITLE, BROKEN["images/icon.bmp"]))


if __name__ == "__main__":
    unittest.main()
