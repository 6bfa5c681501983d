#!/usr/bin/python3
"""Reads compact file metadata texts with independent decoders and writes them back.

For every case N in the directory:
  N.txt          the compact text our encoder wrote
  N.json         what its CBOR map must hold, as JSON: a timestamp map is
                 {"__int_keys__": [[key, value], ...]}, a non-finite float {"__float__": "nan"}
  N.back.txt     written here: the decoded map encoded again by cbor2, deflated by Python's
                 zlib at level 1 and written as basE91 text with line breaks

The texts are decoded with a basE91 decoder written here from the published algorithm,
Python's zlib (header and Adler-32 checked) and cbor2. Exit status 0 when every case agrees.
"""
import io
import math
import os
import struct
import sys
import zlib

import cbor2

# The encoder of the project scripts, shared so the two cannot drift apart.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
from vantorix_project import ALPHABET, base91_encode  # noqa: E402
DECODE = {c: i for i, c in enumerate(ALPHABET)}


def base91_decode(text):
    out = bytearray()
    queue = bits = 0
    first = None
    for c in text:
        if c not in DECODE:
            continue
        if first is None:
            first = DECODE[c]
            continue
        value = first + DECODE[c] * 91
        queue |= value << bits
        bits += 13 if (value & 8191) > 88 else 14
        while True:
            out.append(queue & 0xFF)
            queue >>= 8
            bits -= 8
            if bits <= 7:
                break
        first = None
    if first is not None:
        out.append((queue | first << bits) & 0xFF)
    return bytes(out)


def expected_value(node):
    if isinstance(node, dict):
        if list(node) == ["__int_keys__"]:
            return {int(k): expected_value(v) for k, v in node["__int_keys__"]}
        if list(node) == ["__float__"]:
            return float(node["__float__"])
        return {k: expected_value(v) for k, v in node.items()}
    if isinstance(node, list):
        return [expected_value(v) for v in node]
    return node


def compare(actual, expected, path):
    kind = type(expected)
    if type(actual) is not kind:
        return f"{path}: {actual!r} is a {type(actual).__name__}, expected {expected!r}"
    if kind is float:
        if math.isnan(expected) and math.isnan(actual):
            return None
        if struct.pack(">d", actual) != struct.pack(">d", expected):
            return f"{path}: {actual!r} != {expected!r}"
    elif kind is dict:
        if list(actual.keys()) != list(expected.keys()):
            return f"{path}: keys {list(actual.keys())} != {list(expected.keys())}"
        for key in expected:
            problem = compare(actual[key], expected[key], f"{path}.{key}")
            if problem:
                return problem
    elif kind is list:
        if len(actual) != len(expected):
            return f"{path}: {len(actual)} elements, expected {len(expected)}"
        for i, (a, e) in enumerate(zip(actual, expected)):
            problem = compare(a, e, f"{path}[{i}]")
            if problem:
                return problem
    elif actual != expected:
        return f"{path}: {actual!r} != {expected!r}"
    return None


def check(directory, case):
    import json
    with open(f"{directory}/{case}.txt", encoding="ascii") as f:
        text = f.read()
    with open(f"{directory}/{case}.json", encoding="utf-8") as f:
        expected = expected_value(json.load(f))

    stray = set(text) - set(ALPHABET)
    if stray:
        return f"characters outside the alphabet: {sorted(stray)!r}"
    compressed = base91_decode(text)
    cmf, flg = compressed[0], compressed[1]
    if cmf != 0x78 or (cmf << 8 | flg) % 31 or flg >> 6 != 3:
        return f"zlib header {cmf:02x} {flg:02x} is not deflate at level 9"
    payload = zlib.decompress(compressed)

    stream = io.BytesIO(payload)
    decoded = cbor2.CBORDecoder(stream).decode()
    if stream.tell() != len(payload):
        return f"{len(payload) - stream.tell()} bytes after the map"
    problem = compare(decoded, expected, "record")
    if problem:
        return problem

    back = base91_encode(zlib.compress(cbor2.dumps(decoded), 1))
    with open(f"{directory}/{case}.back.txt", "w", encoding="ascii") as f:
        f.write("\n".join(back[i:i + 60] for i in range(0, len(back), 60)))
    return None


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    failed = False
    for case in range(count):
        problem = check(directory, case)
        if problem:
            print(f"case {case}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
