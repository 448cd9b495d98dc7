"""What an installed scene holds, and starting it as a user does, from a folder of no account."""

import glob
import os
import signal
import subprocess
import tempfile
import time

from Xlib import X

from harness import CAPTION, MEDIA, XServer, ended, program_env

ICON_SIZES = [32, 64, 128, 256]

# Every file an install puts under its prefix, with its mode.
INSTALLED_FILES = {
    "bin/somoteka": 0o755,
    "libexec/somoteka/somoteka": 0o755,
    "share/applications/somoteka.desktop": 0o644,
    "share/man/man6/somoteka.6.gz": 0o644,
    "share/doc/somoteka/copyright": 0o644,
    "share/doc/somoteka/changelog.Debian.gz": 0o644,
    **{"share/somoteka/data/" + name: 0o644 for name in MEDIA},
    **{"share/icons/hicolor/%dx%d/apps/somoteka.png" % (size, size): 0o644 for size in ICON_SIZES},
}


def make_package(tree, folder, cpack="cpack"):
    """Makes the Debian package of a built tree in `folder` with CPack and unpacks it
    into folder/root, as dpkg would install it under /; returns the .deb's path."""
    subprocess.run([cpack, "-G", "DEB", "--config", os.path.join(tree, "CPackConfig.cmake"),
                    "-B", folder], check=True, stdout=subprocess.DEVNULL)
    [deb] = glob.glob(os.path.join(folder, "*.deb"))
    subprocess.run(["dpkg-deb", "-x", deb, os.path.join(folder, "root")], check=True)
    return deb


def desktop_entry(path):
    """The keys of a desktop entry's main group."""
    with open(path, encoding="utf-8") as entry:
        lines = [line.rstrip("\n") for line in entry if not line.startswith("#")]
    assert lines[0] == "[Desktop Entry]", lines[0]
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def drawn(x, window, process, timeout=60):
    """Whether the window shows a picture (anything not black) while the process runs."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        if any(pixel != (0, 0, 0) for row in x.screenshot(window) for pixel in row):
            return True
        time.sleep(0.1)
    return False


def parent(pid):
    with open("/proc/%d/stat" % pid) as stat:
        # The command name in brackets may hold spaces; the parent's id follows it.
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def descends_from(pid, ancestor):
    while pid > 1:
        pid = parent(pid)
        if pid == ancestor:
            return True
    return False


def start_in_group(test, command, cwd, env):
    """Starts `command` in a process group of its own, killed whole when the test
    is done, so that a launcher which leaves the program running as its child
    cannot leave it behind when the test fails."""
    process = subprocess.Popen(command, cwd=cwd, env=env, start_new_session=True,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop():
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.communicate()
    test.addCleanup(stop)
    return process


def start_and_quit(test, command, launcher_waits=False, **env):
    """Runs `command` in an empty folder under a private X server: the scene's
    window must appear with its caption, belong to the started process itself
    (so a launcher has exec'd the program) or, when `launcher_waits`, to a
    process it started, draw, and end with status 0 and nothing on stderr when Alt+F4 is
    pressed."""
    x = XServer()
    test.addCleanup(x.close)
    elsewhere = tempfile.TemporaryDirectory(prefix="somoteka-elsewhere-")
    test.addCleanup(elsewhere.cleanup)
    process = start_in_group(test, command, elsewhere.name, program_env(DISPLAY=x.name, **env))

    window = x.top_window()
    test.assertEqual(x.caption(window), CAPTION)
    pid = window.get_full_property(x.display.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    [owner] = pid.value
    if launcher_waits:
        test.assertTrue(descends_from(owner, process.pid), "the window is not the launcher's program's")
    else:
        test.assertEqual(owner, process.pid)
    test.assertTrue(drawn(x, window, process), "the scene drew nothing")
    x.press(window, "alt+F4")
    test.assertTrue(ended(process), "the scene is still running")
    _, stderr = process.communicate()
    test.assertEqual((process.returncode, stderr), (0, ""))
