#!/usr/bin/env python3
"""zuidemo end to end on a virtual X display (run under xvfb-run), driven by real X input.

The demo starts with its texts from a fresh language file. Ctrl+click on the language label
opens the language editor on its text; the English text typed there and saved (Enter presses
the editor's Save button) is written to the language file and shown by the label once the
editor is closed with Escape. The accelerator of the language label and the Down key then
switch the form to German, which re-captions every text; the Close button ends the program. What the form shows is checked on grabs of the screen, and pictures
of the windows are written to the folder given (for docs/ui.md).

    zuidemo_e2e.py ZUIDEMO SCREEN_GRAB PICTURE_FOLDER
"""
import os
import subprocess
import sys
import tempfile
import time

DEMO, GRAB, PICTURES = sys.argv[1], sys.argv[2], sys.argv[3]

# Where the demo form puts its controls, at 96 dots per inch (demo/zuidemo.cpp).
FORM = (0, 0, 640, 480)
LANGUAGE_LABEL = (12, 12, 120, 24)
HINT_LABEL = (12, 440, 420, 24)
CLOSE_BUTTON = (544, 440, 88, 25)


class Picture:
    """A binary PPM image as screen_grab writes it."""

    def __init__(self, path):
        with open(path, "rb") as image:
            data = image.read()
        fields, start = [], 0
        while len(fields) < 4:
            while data[start : start + 1].isspace():
                start += 1
            end = start
            while not data[end : end + 1].isspace():
                end += 1
            fields.append(data[start:end])
            start = end
        assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM image"
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[start + 1 :]

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset : offset + 3])

    def text_columns(self, rect):
        """The columns of the rectangle where dark text is drawn."""
        left, top, width, height = rect
        return [
            x
            for x in range(left, left + width)
            if any(sum(self.pixel(x, y)) < 300 for y in range(top, top + height))
        ]


def xdotool(*arguments):
    return subprocess.run(
        ["xdotool", *map(str, arguments)], check=True, capture_output=True, text=True, timeout=30
    ).stdout


def find_window(title):
    """The position of the visible window of that title, once it is shown."""
    window = xdotool("search", "--sync", "--onlyvisible", "--name", title).split()[0]
    geometry = dict(
        line.split("=") for line in xdotool("getwindowgeometry", "--shell", window).split()
    )
    return int(geometry["X"]), int(geometry["Y"])


def grab():
    path = os.path.join(WORK, "screen.ppm")
    subprocess.run([GRAB, path], check=True, timeout=30)
    return Picture(path)


def save_picture(window, rect, name):
    x, y, width, height = on_screen(window, rect)
    path = os.path.join(PICTURES, name)
    subprocess.run([GRAB, path, *map(str, (x, y, width, height))], check=True, timeout=30)


def on_screen(window, rect):
    return (window[0] + rect[0], window[1] + rect[1], rect[2], rect[3])


def click(window, rect, *keys):
    x, y = window[0] + rect[0] + rect[2] // 2, window[1] + rect[1] + rect[3] // 2
    xdotool("mousemove", x, y)
    for key in keys:
        xdotool("keydown", key)
    xdotool("click", 1)
    for key in reversed(keys):
        xdotool("keyup", key)


def wait_for(condition, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.1)


def first_edit_row(picture, window, x_offset, must=True):
    """The middle of the topmost edit (a run of white at least 15 pixels high) below the
    window's top, looking down one column."""
    x, run = window[0] + x_offset, 0
    for y in range(window[1] + 20, window[1] + 300):
        run = run + 1 if picture.pixel(x, y) == (255, 255, 255) else 0
        if run == 15:
            return y - 7
    if must:
        raise AssertionError("no edit found in the window")
    return None


def edit_in_editor(new_text):
    """Types the text into the editor's English edit, saves it and closes the editor."""
    editor = find_window("Language editor")
    wait_for(lambda: first_edit_row(grab(), editor, 300, must=False), "the editor is drawn")
    save_picture(editor, (0, 0, 750, 550), "language-editor.png")
    y = first_edit_row(grab(), editor, 300)
    xdotool("mousemove", editor[0] + 300, y)
    xdotool("click", 1)
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", new_text)
    xdotool("key", "Return")
    xdotool("key", "Escape")
    xdotool("search", "--sync", "--onlyvisible", "--name", "Zemlo UI library")


def text_width(rect):
    columns = grab().text_columns(rect)
    return columns[-1] - columns[0] + 1 if columns else 0


def main():
    texts = os.path.join(WORK, "zuidemo.ini")
    demo = subprocess.Popen([DEMO, texts])
    try:
        form = find_window("Zemlo UI library")
        label, hint = on_screen(form, LANGUAGE_LABEL), on_screen(form, HINT_LABEL)
        wait_for(lambda: text_width(label) > 0, "the language label is drawn")
        english_label, english_hint = text_width(label), text_width(hint)
        save_picture(form, FORM, "zuidemo-form.png")
        with open(texts, encoding="utf-8") as file:
            assert "2=Magyar" in file.read(), "the demo wrote its language file"

        click(form, LANGUAGE_LABEL, "ctrl")
        edit_in_editor("Language of all &texts:")
        with open(texts, encoding="utf-8") as file:
            assert "0=Language of all &texts:" in file.read(), "the editor saved the text"
        wait_for(lambda: text_width(label) > english_label, "the label shows the saved text")
        english_label = text_width(label)

        # Alt+L reaches the language switch through the label; Down picks Deutsch.
        xdotool("key", "alt+l")
        xdotool("key", "Down")
        wait_for(lambda: text_width(label) != english_label, "the label is re-captioned")
        assert text_width(hint) != english_hint, "every text follows the language switch"

        click(form, CLOSE_BUTTON)
        assert demo.wait(timeout=10) == 0, "the demo ends with exit code 0"
    finally:
        if demo.poll() is None:
            demo.kill()
    print("zuidemo end to end: ok")


if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="zuidemo-e2e-") as WORK:
        main()
