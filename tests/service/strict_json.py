#!/usr/bin/env python3
"""Exits 0 when every file named is one strict JSON value in valid UTF-8."""
import json
import sys


def refuse(value):
    raise ValueError("not JSON: " + value)


def unique(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(pairs)


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="strict")
    json.loads(text, parse_constant=refuse, object_pairs_hook=unique)
