#!/usr/bin/python3
# Runs inside xterm: reads the terminal raw and reports what was typed. Usage: x11_witness_term.py REPORT_PATH
# Writes "ready" at once (xterm takes the focus when the pointer is over it); on Escape writes one JSON line
# with the text typed since the last report.
import json
import os
import sys
import termios
import tty

out = open(sys.argv[1], "w", buffering=1)
fd = sys.stdin.fileno()
tty.setraw(fd)
pending = b""
out.write("ready\n")
while True:
    chunk = os.read(fd, 4096)
    if not chunk:
        break
    for byte in chunk:
        if byte == 0x1B:
            text = pending.decode("utf-8", "replace")
            out.write(json.dumps({"text": text, "cursor": len(text), "anchor": len(text)}) + "\n")
            pending = b""
        else:
            pending += bytes([byte])
termios.tcflush(fd, termios.TCIFLUSH)
