#!/usr/bin/python3
# A GTK 3 text view that reports what was typed into it. Usage: x11_witness_gtk.py REPORT_PATH
# Writes "ready" once it has the keyboard focus; on Escape writes one JSON line (text, cursor and selection
# anchor as character offsets) and empties the view.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

out = open(sys.argv[1], "w", buffering=1)
window = Gtk.Window(title="tovelo witness")
window.set_default_size(800, 300)
window.move(0, 0)
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()
announced = [False]


def key_pressed(_widget, event):
    if event.keyval != Gdk.KEY_Escape:
        return False
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    cursor = buffer.get_iter_at_mark(buffer.get_insert()).get_offset()
    anchor = buffer.get_iter_at_mark(buffer.get_selection_bound()).get_offset()
    out.write(json.dumps({"text": text, "cursor": cursor, "anchor": anchor}) + "\n")
    buffer.set_text("")
    return True


def focused(_widget, _event):
    if not announced[0]:
        announced[0] = True
        out.write("ready\n")
    return False


def take_focus():
    window.present()
    gdk_window = window.get_window()
    if gdk_window is not None:
        gdk_window.focus(Gdk.CURRENT_TIME)
    view.grab_focus()
    return not announced[0]


view.connect("key-press-event", key_pressed)
view.connect("focus-in-event", focused)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(100, take_focus)
Gtk.main()
