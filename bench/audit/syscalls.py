#!/usr/bin/env python3
# Counts the file-system calls of an `strace -f` trace of audit_bench, split at the markers the
# bench writes around its audit: those on the tree while the image is built, and those on the tree
# and elsewhere while only the audit runs.
# usage: syscalls.py TRACE
import collections
import re
import sys

CALLS = ("getdents64", "newfstatat", "statx", "openat")
building, audit_tree, audit_other = (collections.Counter() for _ in range(3))
in_audit = False
with open(sys.argv[1], errors="replace") as trace:
    for line in trace:
        if "== audit begins" in line:
            in_audit = True
            continue
        if "== audit ends" in line:
            in_audit = False
            continue
        m = re.search(r"\b(%s)\(" % "|".join(CALLS), line)
        if not m:
            continue
        on_tree = "audit-tree" in line
        if in_audit:
            (audit_tree if on_tree else audit_other)[m.group(1)] += 1
        elif on_tree:
            building[m.group(1)] += 1


def text(counter):
    return ", ".join("%s %d" % (call, counter[call]) for call in CALLS)


print("syscalls on the tree, image build with manifest: " + text(building))
print("syscalls on the tree, audit (4 rounds)         : " + text(audit_tree))
print("syscalls elsewhere, audit (the run log, MIME data): " + text(audit_other))
