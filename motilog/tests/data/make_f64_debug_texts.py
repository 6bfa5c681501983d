#!/usr/bin/env python3
"""Writes f64_debug_texts.txt: binary64 bit patterns and the expected one-line debug text.

Python's repr() gives the shortest round-trip digits and switches to scientific notation for
decimal exponents below -4 and from 16 up, the same rule as the debug text; only the exponent
spelling differs ("1e+16" is written 1e16, "1.5e-05" 1.5e-5) and NaN is spelt "NaN".
"""
import math
import random
import struct

def debug_text(x: float) -> str:
    if math.isnan(x):
        return "NaN"
    text = repr(x)
    if "e" in text:
        mantissa, exponent = text.split("e")
        return f"{mantissa}e{int(exponent)}"
    return text

rng = random.Random(20240611)
values = [0.0, -0.0, 1.0, 0.1, 250.0, -3.25, 1e-4, 1e16, 1e15, 1e17, 0.000015, -2.25e20,
          math.inf, -math.inf, math.nan, 5e-324, 1.7976931348623157e308, 2.0**53, 123456789.125,
          math.nextafter(1e-4, 0.0), math.nextafter(1e16, 0.0), math.nextafter(1e16, math.inf)]
for _ in range(150):  # any finite bit pattern
    while True:
        bits = rng.getrandbits(64)
        x = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if math.isfinite(x):
            break
    values.append(x)
for _ in range(150):  # magnitudes around the two switches and in the everyday range
    values.append(rng.choice([-1, 1]) * 10 ** rng.uniform(-6, 18))
for _ in range(30):
    values.append(float(rng.randint(-10**6, 10**6)))

with open("f64_debug_texts.txt", "w") as out:
    out.write("# bits (hex) and debug text, made by make_f64_debug_texts.py\n")
    for x in values:
        bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        out.write(f"{bits:016x} {debug_text(x)}\n")
