#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the man page's JSON section names every key that the commands write: each
key of a command's objects in bold in that command's part of the section (or in a part
it refers to: the setup fields, diff's differences).

    usage: manpage_json.py PAGE COMMAND=FILE...
PAGE is the man page's roff (gzip or not); each FILE holds what COMMAND --json wrote.
"""

import gzip
import json
import re
import sys

# The parts of the JSON section whose words a command's keys may be in.
PARTS = {
    "show": ["show", "The setup fields (show, and setup below)"],
    "diff": ["diff"],
    "read": ["read, program, verify", "The setup fields (show, and setup below)"],
    "program": ["read, program, verify", "The setup fields (show, and setup below)"],
    "verify": ["read, program, verify", "The setup fields (show, and setup below)", "diff"],
    "ports": ["ports"],
    "register": ["register"],
}


def bold_words(page):
    """The words set in bold in each part (.SS) of the JSON section."""
    parts, part, inside = {}, None, False
    for line in page.replace("\\-", "-").splitlines():
        if line.startswith(".SH "):
            inside = line == ".SH JSON"
            part = None
        elif inside and line.startswith(".SS "):
            part = line[4:].strip('"')
            parts[part] = set()
        elif part and re.match(r"\.(B|BR|RB|BI|IB) ", line):
            # In .BR and its kin the bold words alternate with the roman ones; quoted
            # words count whole.
            words = re.findall(r'"[^"]*"|\S+', line[3:])
            start = 0 if line.startswith((".B ", ".BR ", ".BI ")) else 1
            for word in words[start::2] if not line.startswith(".B ") else words:
                parts[part].update(re.findall(r"[A-Za-z][A-Za-z0-9_]*", word))
    return parts


def keys_of(value):
    if isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from keys_of(item)
    elif isinstance(value, list):
        for item in value:
            yield from keys_of(item)


def main():
    raw = open(sys.argv[1], "rb").read()
    page = (gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw).decode()
    parts = bold_words(page)
    failures = 0
    for argument in sys.argv[2:]:
        command, path = argument.split("=", 1)
        named = set().union(*(parts.get(part, set()) for part in PARTS[command]))
        missing = set()
        with open(path) as f:
            for line in f:
                if line.strip():
                    missing.update(k for k in keys_of(json.loads(line)) if k not in named)
        for key in sorted(missing):
            failures += 1
            print(f"FAIL: the man page's JSON section does not name {command}'s key {key}",
                  file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
