#!/usr/bin/env python3
"""Reads JSON files back with Python's json module and compares their values.

Arguments: pairs of files, the input first and an output written from it second. Prints one
line per pair: "same", "differs" with both values, or "unreadable" with the reader's message.
Objects are compared as their lists of members in order, so a member renamed, lost or doubled
shows. Python keeps what the escapes stand for, NUL and lone surrogates included.
"""
import json
import sys


def read(path):
    with open(path, "rb") as f:
        return json.loads(f.read(), object_pairs_hook=list)


def main(args):
    if len(args) % 2 != 0:
        print("usage: json_read_back.py INPUT OUTPUT [INPUT OUTPUT ...]", file=sys.stderr)
        return 2
    for i in range(0, len(args), 2):
        try:
            expected = read(args[i])
            actual = read(args[i + 1])
        except ValueError as error:
            print("unreadable %s" % error)
            continue
        if expected == actual:
            print("same")
        else:
            print("differs %r %r" % (expected, actual))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
