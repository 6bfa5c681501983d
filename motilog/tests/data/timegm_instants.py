#!/usr/bin/env python3
"""Random civil instants with their milliseconds since 1970 by calendar.timegm.

Prints, per line: the instant in the point form ("%Y-%m-%d %H:%M:%S.fff", year and fields
written with as many digits as the parsers accept), the same instant in the colon form
("%Y-%m-%d %-H:%-M:%-S:fff"), and the milliseconds, separated by tabs.
Usage: timegm_instants.py count seed
"""
import calendar
import random
import sys


def field(rng, value, width):
    # Zero-padded to the width, or written with the fewest digits.
    return f"{value:0{width}d}" if rng.random() < 0.5 else str(value)


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        year = rng.randint(1, 9999)
        month = rng.randint(1, 12)
        day = rng.randint(1, calendar.monthrange(year, month)[1])
        hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        millis = rng.randint(0, 999)
        date = f"{field(rng, year, 4)}-{field(rng, month, 2)}-{field(rng, day, 2)}"
        clock = f"{field(rng, hour, 2)}:{field(rng, minute, 2)}:{field(rng, second, 2)}"
        # Extra digits of the fraction are cut, not rounded.
        fraction = f"{millis:03d}" + "".join(str(rng.randint(0, 9)) for _ in range(rng.randint(0, 6)))
        ms = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0)) * 1000 + millis
        print(f"{date} {clock}.{fraction}\t{date} {clock}:{millis:03d}\t{ms}")


if __name__ == "__main__":
    main()
