#!/usr/bin/python3
"""Writes seed logs for the fuzz targets of the flight-controller and device log readers:
DataFlash binary logs (FMT, UNIT, MULT, FMTU and IMU, VSTB, GYR records) with their text
dump, and ESP logs whose gyroscope blocks come from an rANS encoder of the device's model.

Usage: scripts/telemetry_fixtures/make_log_seeds.py <output-dir>   (writes ardupilot/, esplog/)
"""
import math
import random
import struct
import sys
from pathlib import Path

COLUMN = {"b": "b", "B": "B", "M": "B", "h": "h", "H": "H", "c": "h", "C": "H", "i": "i", "I": "I",
          "L": "i", "e": "i", "E": "I", "f": "f", "d": "d", "q": "q", "Q": "Q", "n": "4s", "N": "16s",
          "Z": "64s", "a": "32h"}


def record_length(fmt):
    return 3 + struct.calcsize("<" + "".join(COLUMN[c] for c in fmt))


def fmt_record(typ, name, fmt, labels, length=None):
    length = record_length(fmt) if length is None else length
    return b"\xA3\x95\x80" + struct.pack("<BB4s16s64s", typ, length, name.encode(), fmt.encode(), labels.encode())


def data_record(typ, fmt, values):
    packed = []
    for c, v in zip(fmt, values):
        packed.append(v.encode() if isinstance(v, str) else v)
    return b"\xA3\x95" + bytes([typ]) + struct.pack("<" + "".join(COLUMN[c] for c in fmt), *packed)


def dataflash_log(rng, records=60):
    imu = ("IMU", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ")
    vstb = ("VSTB", "Qfffffffffff", "TimeUS,GyrX,GyrY,GyrZ,AccX,AccY,AccZ,Q1,Q2,Q3,Q4,Extra")
    gyr = ("GYR", "QQBfff", "TimeUS,SampleUS,I,GyrX,GyrY,GyrZ")
    out = bytearray(fmt_record(0x80, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns", 89))
    out += fmt_record(1, "UNIT", "QbZ", "TimeUS,Id,Label")
    out += fmt_record(2, "MULT", "Qbd", "TimeUS,Id,Mult")
    out += fmt_record(3, "FMTU", "QBNN", "TimeUS,FmtType,UnitIds,MultIds")
    out += fmt_record(10, *imu) + fmt_record(11, *vstb) + fmt_record(12, *gyr)
    out += data_record(1, "QbZ", [0, ord("k"), "deg/s"]) + data_record(2, "Qbd", [0, ord("F"), 1e-6])
    out += data_record(3, "QBNN", [0, 10, "s#kkkooo", "F-------"])
    dump = ["FMT, 10, %d, IMU, %s, %s" % (record_length(imu[1]), imu[1], imu[2]),
            "PARM, 0, INS_GYRO_RATE, 1"]
    for i in range(records):
        t = 1000000 + 2500 * i
        g = [round(rng.uniform(-2, 2), 3) for _ in range(3)]
        a = [round(rng.uniform(-10, 10), 3) for _ in range(3)]
        out += data_record(10, imu[1], [t, 0, *g, *a])
        dump.append("IMU, %d, 0, %s" % (t, ", ".join(repr(v) for v in g + a)))
        if i % 3 == 0:
            out += data_record(11, vstb[1], [t, *g, *a, 1.0, 0.0, 0.0, 0.0, 0.0])
            dump.append("VSTB, %d, %s, 1, 0, 0, 0" % (t, ", ".join(repr(v) for v in g + a)))
        if i % 5 == 0:
            out += data_record(12, gyr[1], [t, t - 100, 1, *g])
            dump.append("GYR, %d, %d, 1, %s" % (t, t - 100, ", ".join(repr(v) for v in g)))
    return bytes(out), ("\n".join(dump) + "\n").encode()


def cdf(b, s):
    """The device's Laplace model: cumulative frequencies of -128..129 on a total of 2^15."""
    if s < -127:
        return 0
    if s > 128:
        return 32768
    v = s - 0.5
    f = math.exp(v / b) * 0.5 if v < 0 else math.exp(-v / b) * -0.5 + 1.0
    return (int(min(max(f * 32511, 0.0), 4294967295.0)) + s + 128) & 0xFFFFFFFF


def encode_block(triples, shift, scale_index):
    b = math.sqrt(2.0 ** (scale_index - 6) * 0.5)
    low = 1 << 23
    symbols = [s for t in triples for s in t]
    x, out = low, bytearray()
    for s in reversed(symbols):
        start, freq = cdf(b, s), cdf(b, s + 1) - cdf(b, s)
        x_max = ((low >> 15) << 8) * freq
        while x >= x_max:
            out.append(x & 0xFF)
            x >>= 8
        x = ((x // freq) << 15) + (x % freq) + start
    checksum = sum(s & 0xFF for s in symbols) & 7
    return bytes([shift, scale_index | checksum << 5]) + struct.pack("<I", x) + bytes(reversed(out))


def esp_log(rng, stretches=3, block=32):
    out = bytearray(b"EspLog0")
    out += b"\x07xZy" + bytes([1, 1]) + struct.pack("<H", block) + bytes([4, 4, 0])
    for _ in range(stretches):
        for _ in range(2):
            triples = [[rng.randint(-6, 6) for _ in range(3)] for _ in range(block)]
            triples.insert(3, [127, 1, -1])
            out += b"\x03" + encode_block(triples, rng.randint(0, 8), 6 + rng.randint(0, 4))
        out += b"\x05" + struct.pack("<12h", *[rng.randint(-32768, 32767) for _ in range(12)])
        out += b"\x02" + struct.pack("<I", 64000)
    out += b"\x06" + struct.pack("<i", -5000)
    return bytes(out)


def main():
    root = Path(sys.argv[1])
    rng = random.Random(37)
    (root / "ardupilot").mkdir(parents=True, exist_ok=True)
    (root / "esplog").mkdir(parents=True, exist_ok=True)
    binary, dump = dataflash_log(rng)
    (root / "ardupilot" / "imu.bin").write_bytes(binary)
    (root / "ardupilot" / "imu.log").write_bytes(dump)
    (root / "ardupilot" / "cut.bin").write_bytes(binary[: len(binary) - 17])
    (root / "esplog" / "three_stretches.bin").write_bytes(esp_log(rng))
    (root / "esplog" / "one_stretch.bin").write_bytes(esp_log(rng, stretches=1, block=8))


if __name__ == "__main__":
    main()
