#!/usr/bin/env python3
"""zlauncher on a virtual X display (run under xvfb-run), closed by real X input (xdotool).

A copy of the launcher with the UI module beside it shows its messages on the display. Each
launch is first run without a display, where its messages go to standard error: those are the
texts the desktop must show. On the desktop the module is mapped into the launcher once its
first message is up (its memory map says so), every message is a dialog that Return closes,
nothing goes to standard error, and the exit code is that of the run without a display. Each
dialog's picture must equal that of the library's own dialog for the same text and caption
(library_message): the launcher shows its messages, to the pixel, as the library shows them.

    zlauncher_desktop_e2e.py ZLAUNCHER UI_MODULE LIBRARY_MESSAGE SCREEN_GRAB
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ZLAUNCHER, UI_MODULE, LIBRARY_MESSAGE, GRAB = sys.argv[1:5]
# The dialogs' caption: the launcher's title, its executable's name.
CAPTION = "zlauncher"
PATIENCE = 30


def xdotool(*arguments):
    return subprocess.run(
        ["xdotool", *map(str, arguments)],
        check=True,
        capture_output=True,
        text=True,
        timeout=PATIENCE,
    ).stdout


def visible_windows():
    """The visible windows titled CAPTION; none is no error."""
    search = ["xdotool", "search", "--onlyvisible", "--name", f"^{CAPTION}$"]
    return subprocess.run(search, capture_output=True, text=True, timeout=PATIENCE).stdout.split()


def wait_for(condition, what):
    deadline = time.monotonic() + PATIENCE
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.1)


def messages(stderr):
    """The message boxes written to standard error: each ends with a bare line break, while
    the line breaks inside a message are CR LF."""
    return re.split(r"(?<!\r)\n", stderr)[:-1]


class Dialog:
    """The visible window titled CAPTION, once it is shown and drawn."""

    def __init__(self, work, env):
        self.env = env
        self.window = wait_for(visible_windows, "a dialog is shown")[0]
        geometry = dict(
            line.split("=") for line in xdotool("getwindowgeometry", "--shell", self.window).split()
        )
        self.rect = tuple(int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        self.path = os.path.join(work, "dialog.ppm")
        # The pointer stays off the dialog, so no button is drawn hovered.
        xdotool("mousemove", 0, 0)
        wait_for(self.drawn, "the dialog is drawn")

    def grab(self):
        grab = [GRAB, self.path, *map(str, self.rect)]
        subprocess.run(grab, env=self.env, check=True, timeout=PATIENCE)
        with open(self.path, "rb") as image:
            return image.read()

    def drawn(self):
        """Two grabs in a row alike and not of one colour: the dialog is painted and still."""
        first = self.grab()
        time.sleep(0.2)
        second = self.grab()
        header = second.split(b"\n", 3)
        pixels = header[3] if len(header) == 4 else b""
        colours = set(pixels[i : i + 3] for i in range(0, len(pixels), 3))
        return first == second and len(colours) > 1

    def picture(self):
        return (self.rect, self.grab())

    def close(self):
        """Return presses the default button, OK; the keys go to the window under the pointer."""
        x, y = self.rect[0] + 8, self.rect[1] + 8
        xdotool("mousemove", x, y)
        xdotool("key", "Return")
        xdotool("mousemove", 0, 0)
        wait_for(lambda: self.window not in visible_windows(), "the dialog is closed")


class LauncherDesktopTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zlauncher-desktop-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        repository = os.path.join(self.work, "repository")
        home = os.path.join(self.work, "home")
        # As on a desktop session, where Qt finds its runtime folder and says nothing of it.
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(home)
        os.makedirs(repository)
        os.makedirs(runtime, mode=0o700)
        self.program = shutil.copy(ZLAUNCHER, os.path.join(repository, "zlauncher"))
        self.module = shutil.copy(UI_MODULE, repository)
        self.env = dict(
            os.environ, USERPROFILE=home, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime
        )
        self.env.pop("WAYLAND_DISPLAY", None)
        self.desktop = dict(self.env)
        self.env.pop("DISPLAY")

    def without_display(self, arguments):
        run = subprocess.run(
            [self.program, *arguments], env=self.env, capture_output=True, timeout=PATIENCE
        )
        return run.returncode, messages(run.stderr.decode())

    def on_desktop(self, arguments, count):
        """The pictures of the launcher's `count` dialogs, each closed in turn, and its exit
        code; its memory map holds the module while the first dialog is up."""
        launcher = subprocess.Popen(
            [self.program, *arguments],
            env=self.desktop,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        try:
            pictures = []
            for shown in range(count):
                dialog = Dialog(self.work, self.desktop)
                if shown == 0:
                    with open(f"/proc/{launcher.pid}/maps") as maps:
                        self.assertIn(self.module, maps.read())
                pictures.append(dialog.picture())
                dialog.close()
            _, stderr = launcher.communicate(timeout=PATIENCE)
            self.assertEqual(stderr, b"")
            return launcher.returncode, pictures
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()

    def library_picture(self, text):
        shown = subprocess.Popen(
            [LIBRARY_MESSAGE, text, CAPTION], env=self.desktop
        )
        try:
            dialog = Dialog(self.work, self.desktop)
            picture = dialog.picture()
            dialog.close()
            self.assertEqual(shown.wait(timeout=PATIENCE), 0)
            return picture
        finally:
            if shown.poll() is None:
                shown.kill()
                shown.wait()

    def check_launch(self, arguments, count):
        exit_code, texts = self.without_display(arguments)
        self.assertEqual(len(texts), count, texts)
        desktop_exit_code, pictures = self.on_desktop(arguments, count)
        self.assertEqual(desktop_exit_code, exit_code)
        for text, picture in zip(texts, pictures):
            same = picture == self.library_picture(text)
            self.assertTrue(same, f"the dialog of {text!r} differs")

    def test_a_message_loads_the_library_and_shows_in_its_dialog(self):
        self.check_launch(["--zsys", os.path.join(self.work, "missing.zsys")], 1)

    def test_a_syntax_error_shows_the_readers_message_then_the_launchers(self):
        self.check_launch(["--foo", "1"], 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
