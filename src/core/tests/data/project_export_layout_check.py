"""Rewrites a project document with Python's own JSON writer and compares it with the text.

The text passes when it equals Python's pretty form (indent 2, ": " between key and value,
members in their order, texts unescaped beyond what JSON needs), with every float written
as Python's shortest round-trip form and its exponent without "+" or leading zeros.
Prints the first difference and exits with 1 otherwise.
"""
import json
import re
import sys

MARK = "\u0000float:"


def shortest(value):
    text = repr(value)
    # 1e-07 -> 1e-7, 1e+16 -> 1e16
    return re.sub(r"e([+-])0*(\d)", lambda m: "e" + ("-" if m.group(1) == "-" else "") + m.group(2), text)


def mark_floats(value, floats):
    if isinstance(value, float):
        floats.append(shortest(value))
        return MARK + str(len(floats) - 1)
    if isinstance(value, list):
        return [mark_floats(v, floats) for v in value]
    if isinstance(value, dict):
        return {k: mark_floats(v, floats) for k, v in value.items()}
    return value


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    floats = []
    marked = mark_floats(json.loads(text), floats)
    expected = json.dumps(marked, indent=2, ensure_ascii=False)
    expected = re.sub(r'"\\u0000float:(\d+)"', lambda m: floats[int(m.group(1))], expected)
    if expected != text:
        at = next((i for i, (a, b) in enumerate(zip(expected, text)) if a != b), min(len(expected), len(text)))
        print("differs at", at, "expected", repr(expected[max(0, at - 60):at + 60]), "got", repr(text[max(0, at - 60):at + 60]))
        sys.exit(1)
    print("same,", len(floats), "floats")


main()
