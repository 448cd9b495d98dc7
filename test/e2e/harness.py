"""Running the real program: a media folder to run it in, a virtual X server, its window."""

import os
import shutil
import subprocess
import tempfile
import threading
import time

from Xlib import X, XK, display as xdisplay, protocol
from Xlib.error import XError
from Xlib.ext import xtest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("SOMOTEKA_BIN", os.path.join(ROOT, "build", "somoteka"))
DATA = os.path.join(ROOT, "data")

# Short names for the keys a combination is written with.
KEY_NAMES = {"alt": "Alt_L", "ctrl": "Control_L", "shift": "Shift_L"}

CAPTION = "ヌバリン　ソモテカ".encode("utf-8")

MEDIA = [
    "images/icon.bmp",
    "sounds/559.ogg",
    "fonts/day_tt/DAYROM__.ttf",
    "images/varnu/Varnu071009-1.png",
    "images/varnu/Varnu071022-2.png",
    "images/varnu/Varnu071027-6.png",
    "sounds/kin.wav",
]


class MediaFolder:
    """A temporary working folder holding a copy of data/, less the files named."""

    def __init__(self, without=()):
        self.path = tempfile.mkdtemp(prefix="somoteka-e2e-")
        shutil.copytree(DATA, os.path.join(self.path, "data"))
        for name in without:
            os.remove(os.path.join(self.path, "data", name))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def program_env(**overrides):
    env = dict(os.environ)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    # The program never frees its resources: the process exit reclaims them.
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    env.update(overrides)
    return env


def run_to_end(cwd, timeout=30, **env):
    """Runs the program with no display until it ends by itself."""
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    return subprocess.run([PROGRAM], cwd=cwd, env=program_env(**env), capture_output=True,
                          text=True, timeout=timeout)


class XServer:
    """A private Xvfb with a 24-bit screen of `size` pixels, up and answering when constructed."""

    def __init__(self, size="640x480"):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves, here
        # xdpyinfo below, and drops anyone who connects while it does.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end) as announced:
                self.name = ":" + announced.readline().strip()
            # Xvfb names its display before it accepts every client; wait for an answer.
            deadline = time.monotonic() + 20
            while subprocess.run(["xdpyinfo", "-display", self.name],
                                 capture_output=True).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb did not answer")
                time.sleep(0.1)
            self.display = xdisplay.Display(self.name)
        except BaseException:
            # A server that never came up is not left running behind the test.
            self.process.kill()
            self.process.wait(timeout=10)
            raise

    def close(self):
        self.display.close()
        self.process.terminate()
        self.process.wait(timeout=10)

    def start_program(self, cwd, **env):
        return subprocess.Popen([PROGRAM], cwd=cwd, env=program_env(DISPLAY=self.name, **env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def shown_windows(self):
        """The top-level windows shown now. A window can go away between the listing and
        the look at it (SDL makes and drops short-lived ones while it starts): such a
        window is not shown."""
        shown = []
        for window in self.display.screen().root.query_tree().children:
            try:
                if window.get_attributes().map_state == X.IsViewable:
                    shown.append(window)
            except XError:
                pass
        return shown

    def text_property(self, window, name="_NET_WM_NAME"):
        """A window's text property as bytes; None when it has none or is gone."""
        try:
            prop = window.get_full_property(self.display.intern_atom(name), X.AnyPropertyType)
        except XError:
            return None
        return None if prop is None else bytes(prop.value)

    def top_window(self, caption=CAPTION, timeout=30):
        """The program's top-level window: the shown one titled `caption`. The title is
        read again until it is that one or the time is up, since a window can show
        before its title is set."""
        deadline = time.monotonic() + timeout
        seen = set()
        while True:
            for window in self.shown_windows():
                title = self.text_property(window)
                if title == caption:
                    return window
                seen.add(title)
            if time.monotonic() > deadline:
                raise RuntimeError("no window titled %r appeared; seen: %r" % (caption, seen))
            time.sleep(0.05)

    def caption(self, window):
        return self.text_property(window)

    def count_moves_on(self, window, times=3, timeout=60):
        """Waits until the count in the corner has changed `times` times, so that the
        program has gone round its loop, reading its events, since the call began."""
        def corner():
            image = self.display.screen().root.get_image(0, 0, 160, 20, X.ZPixmap, 0xFFFFFFFF)
            return bytes(image.data)
        deadline = time.monotonic() + timeout
        last = corner()
        while times > 0:
            if time.monotonic() > deadline:
                raise AssertionError("the count stopped moving")
            time.sleep(0.02)
            now = corner()
            if now != last:
                times, last = times - 1, now

    def press(self, window, *combos):
        """Types key combinations such as "alt+F4" into the window as a user would:
        real key presses through the X test extension, held in order and let go
        in reverse."""
        window.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        self.display.sync()
        for combo in combos:
            keycodes = [self.display.keysym_to_keycode(XK.string_to_keysym(KEY_NAMES.get(k, k)))
                        for k in combo.split("+")]
            for keycode in keycodes:
                xtest.fake_input(self.display, X.KeyPress, keycode)
                self.display.sync()
                time.sleep(0.03)
            for keycode in reversed(keycodes):
                xtest.fake_input(self.display, X.KeyRelease, keycode)
                self.display.sync()
                time.sleep(0.03)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.sync()

    def icon_mask(self, window, timeout=10):
        """The pixels the window's icon shows, as a set of (x, y): the set bits of
        the one-bit mask SDL hands the window manager with the icon."""
        deadline = time.monotonic() + timeout
        hints = window.get_wm_hints()
        while hints is None or not hints.flags & (1 << 5):
            if time.monotonic() > deadline:
                raise RuntimeError("the window has no icon mask")
            time.sleep(0.05)
            hints = window.get_wm_hints()
        geometry = hints.icon_mask.get_geometry()
        image = hints.icon_mask.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 1)
        data = image.data
        row_bytes = len(data) // geometry.height
        lsb_first = self.display.display.info.bitmap_format_bit_order == X.LSBFirst
        shown = set()
        for y in range(geometry.height):
            for x in range(geometry.width):
                byte = data[y * row_bytes + x // 8]
                bit = x % 8 if lsb_first else 7 - x % 8
                if byte >> bit & 1:
                    shown.add((x, y))
        return shown, (geometry.width, geometry.height)

    def screenshot(self, window):
        """The window's 320×240 picture, as rows of (r, g, b)."""
        geometry = window.get_geometry()
        image = self.display.screen().root.get_image(0, 0, geometry.width, geometry.height,
                                                    X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        width, height = geometry.width, geometry.height
        return [[(data[(y * width + x) * 4 + 2], data[(y * width + x) * 4 + 1], data[(y * width + x) * 4])
                 for x in range(width)] for y in range(height)]


class TitleWatch:
    """Every title the top-level windows show once mapped, from the X server's own
    events, taken in by a thread of its own on a connection of its own. Started
    before the program, it sees each window made and asks for its property
    changes at once, so that it sees the title a window shows with and each
    change after."""

    def __init__(self, x):
        self.display = xdisplay.Display(x.name)
        # Requests about a window gone meanwhile fail later, unasked for: not this window.
        self.display.set_error_handler(lambda *error: None)
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.title_atoms = {self.display.intern_atom(name) for name in ("_NET_WM_NAME", "WM_NAME")}
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        self.mapped = set()
        # Window id -> each title read while it was mapped: on its mapping, then on each change.
        self.titles = {}
        self.lock = threading.Lock()
        self.asked = threading.Event()
        self.answered = threading.Event()
        self.stopping = False
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping = True
        self.thread.join()
        self.display.close()

    def read_title(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, X.AnyPropertyType)
        except XError:
            return None
        return None if prop is None else bytes(prop.value)

    def take_in(self):
        while self.display.pending_events():
            event = self.display.next_event()
            with self.lock:
                if event.type == X.CreateNotify:
                    event.window.change_attributes(event_mask=X.PropertyChangeMask)
                    self.display.flush()
                elif event.type == X.MapNotify:
                    self.mapped.add(event.window.id)
                    self.titles.setdefault(event.window.id, []).append(self.read_title(event.window))
                elif event.type in (X.UnmapNotify, X.DestroyNotify):
                    self.mapped.discard(event.window.id)
                elif (event.type == X.PropertyNotify and event.atom in self.title_atoms
                      and event.window.id in self.mapped):
                    self.titles[event.window.id].append(self.read_title(event.window))

    def watch(self):
        while not self.stopping:
            self.take_in()
            if self.asked.is_set():
                # Everything the server had done when asked has been taken in.
                self.display.sync()
                self.take_in()
                self.asked.clear()
                self.answered.set()
            time.sleep(0.001)

    def shown_titles(self, window, timeout=30):
        """The titles read for `window` since it was mapped, up to now."""
        self.answered.clear()
        self.asked.set()
        if not self.answered.wait(timeout):
            raise RuntimeError("the title watch does not answer")
        with self.lock:
            return list(self.titles.get(window.id, []))


def ended(process, timeout=60):
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return False
    return True
