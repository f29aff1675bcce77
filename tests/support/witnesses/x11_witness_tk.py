#!/usr/bin/python3
# A Tk text box that reports what was typed into it. Usage: x11_witness_tk.py REPORT_PATH
# Writes "ready" once it has the keyboard focus; on Escape writes one JSON line (text, cursor and selection
# anchor as character offsets) and empties the box.
import json
import sys
import tkinter as tk

out = open(sys.argv[1], "w", buffering=1)
root = tk.Tk()
root.title("tovelo witness")
root.geometry("800x300+0+0")
box = tk.Text(root, undo=False)
box.pack(fill="both", expand=True)
announced = False


def offset(index):
    return int(box.count("1.0", index, "chars")[0] or 0) if box.compare(index, ">", "1.0") else 0


def report(_event):
    text = box.get("1.0", "end-1c")
    cursor = offset("insert")
    anchor = cursor
    if box.tag_ranges("sel"):
        first, last = offset("sel.first"), offset("sel.last")
        anchor = first if cursor == last else last
    out.write(json.dumps({"text": text, "cursor": cursor, "anchor": anchor}) + "\n")
    box.delete("1.0", "end")
    return "break"


def focused(_event):
    global announced
    if not announced:
        announced = True
        out.write("ready\n")


box.bind("<Escape>", report)
box.bind("<FocusIn>", focused)
root.after(100, box.focus_force)
root.mainloop()
