#!/usr/bin/env python3
"""Turns the host's script-mode JSON lines into a short report for a person."""
import json
import sys

last_progress = None
for raw in sys.stdin:
    raw = raw.strip()
    if not raw:
        continue
    try:
        line = json.loads(raw)
    except ValueError:
        print("  " + raw)
        continue
    event = line.get("event")
    if event == "progress":
        text = line.get("text", "")
        # Every tenth percent is enough for a person reading along.
        percent = text.rstrip("%").split(" ")[-1]
        if percent.isdigit() and int(percent) % 10 != 0:
            continue
        if text and text != last_progress:
            print("  progress: " + text)
        last_progress = text
    elif event == "status":
        if line.get("text"):
            print("  status:   " + line["text"])
    elif event == "messagebox":
        print("  box:      [%s] %s" % (line.get("caption", ""), line.get("text", "")))
    elif event == "finished":
        print("  finished: %s %s" % (line.get("hr", ""), line.get("text", "")))
    elif event == "audit":
        record = line.get("record", {})
        print("  audit:    %s (%s)" % (record.get("message", ""), record.get("result", "")))
    elif event is None:
        command = line.get("cmd", "")
        if command in ("dump",):
            continue
        mark = "ok" if line.get("ok") else "FAILED: " + line.get("error", "")
        print("> %-14s %s" % (command, mark))
