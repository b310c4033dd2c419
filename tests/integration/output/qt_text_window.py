#!/usr/bin/python3
"""text_window.py's window made with Qt 5: one multi-line text field, driven over stdin/stdout.

Commands (one per line):  "focus" -> clears the field and replies once the window is active and
the field has the keyboard focus (a Wayland compositor may want a click first);  "text" -> lets
the window handle every event it already holds, then replies with the field's text ("text-now" is the same);
"quiet-text" -> the same once the text has not changed for half a second;  "quit".
Replies are one JSON line each: {"ready": true} at start, {"focused": true}, {"text": "..."}.
The platform (X11, Wayland) and the input method are the ones the environment names
(QT_QPA_PLATFORM, QT_IM_MODULE).
"""
import json
import os
import sys

from PyQt5.QtCore import QSocketNotifier, QTimer
from PyQt5.QtWidgets import QApplication, QPlainTextEdit

TITLE = os.environ.get("TEXT_WINDOW_TITLE", "quillet typing target")
QUIET_MS = 500


def reply(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class TextWindow:
    def __init__(self, application):
        self.application = application
        self.view = QPlainTextEdit()
        self.view.setWindowTitle(TITLE)
        # Most of the screen, so that a click near its middle lands in the field.
        self.view.resize(1000, 700)
        self.view.show()
        self.waiting_for_focus = False
        application.focusChanged.connect(lambda *_: self.report_focus())
        application.applicationStateChanged.connect(lambda *_: self.report_focus())
        self.quiet = QTimer()
        self.quiet.setSingleShot(True)
        self.quiet.timeout.connect(self.reply_text)
        self.waiting_for_quiet = False
        self.view.textChanged.connect(self.restart_quiet)
        self.commands = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
        self.commands.activated.connect(self.on_command)

    def has_focus(self):
        return self.view.isActiveWindow() and self.view.hasFocus()

    def report_focus(self):
        if self.waiting_for_focus and self.has_focus():
            self.waiting_for_focus = False
            reply({"focused": True})

    def reply_text(self):
        self.waiting_for_quiet = False
        reply({"text": self.view.toPlainText()})

    def restart_quiet(self):
        if self.waiting_for_quiet:
            self.quiet.start(QUIET_MS)

    def on_command(self, _fd):
        line = sys.stdin.readline()
        if not line:
            self.application.quit()
            return
        command = line.strip()
        if command == "focus":
            self.view.setPlainText("")
            self.waiting_for_focus = True
            # A Wayland window cannot activate itself: the test clicks into it.
            if self.application.platformName() != "wayland":
                self.view.activateWindow()
            self.view.setFocus()
            self.report_focus()
        elif command in ("text", "text-now"):
            self.application.processEvents()
            self.reply_text()
        elif command == "quiet-text":
            self.application.processEvents()
            self.waiting_for_quiet = True
            self.quiet.start(QUIET_MS)
        elif command == "quit":
            self.application.quit()


def main():
    application = QApplication(sys.argv[:1])
    # The application id a Wayland compositor lists the window under.
    if os.environ.get("TEXT_WINDOW_APP_ID"):
        application.setDesktopFileName(os.environ["TEXT_WINDOW_APP_ID"])
    window = TextWindow(application)
    reply({"ready": True})
    application.exec_()
    del window


if __name__ == "__main__":
    main()
