#!/usr/bin/python3
# A Qt 5 text edit that reports what was typed into it. Usage: x11_witness_qt.py REPORT_PATH
# Writes "ready" once it has the keyboard focus; on Escape writes one JSON line (text, cursor and selection
# anchor as character offsets) and empties the edit.
import json
import sys

from PyQt5 import QtCore, QtWidgets

out = open(sys.argv[1], "w", buffering=1)


def characters(text, units):
    # Qt counts UTF-16 units; report characters (code points) like the other witnesses.
    return len(text.encode("utf-16-le")[: units * 2].decode("utf-16-le", "surrogatepass"))


class Edit(QtWidgets.QPlainTextEdit):
    announced = False

    def keyPressEvent(self, event):
        if event.key() != QtCore.Qt.Key_Escape:
            return super().keyPressEvent(event)
        text = self.toPlainText()
        cursor = self.textCursor()
        out.write(
            json.dumps(
                {
                    "text": text,
                    "cursor": characters(text, cursor.position()),
                    "anchor": characters(text, cursor.anchor()),
                }
            )
            + "\n"
        )
        self.setPlainText("")

    def focusInEvent(self, event):
        super().focusInEvent(event)
        if not Edit.announced:
            Edit.announced = True
            out.write("ready\n")


app = QtWidgets.QApplication(sys.argv[:1])
edit = Edit()
edit.setWindowTitle("tovelo witness")
edit.setGeometry(0, 0, 800, 300)
edit.show()


def take_focus():
    edit.activateWindow()
    edit.setFocus()
    if not Edit.announced:
        QtCore.QTimer.singleShot(100, take_focus)


QtCore.QTimer.singleShot(100, take_focus)
app.exec_()
