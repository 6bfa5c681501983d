#!/usr/bin/env python3
"""Makes the Blackmagic clips of the telemetry tests in the folder given.

A small ffmpeg MOV gets a QuickTime "meta" box (no version and flags; "hdlr", "keys" with
"mdta" key entries, "ilst" items of typed "data" atoms) as the last child of its movie box,
which ends the file, so no media offset moves. The clip is kept small enough that the text
"Blackmagic Design" (the "manufacturer" item) lies in its first 16 KiB. blackmagic.json
records, per clip, the items as a reading must give them (values as stored: floats rounded
to single precision) and the frame readout time they imply.

Usage: blackmagic.py OUTPUT_FOLDER
"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mp4  # noqa: E402

HEAD_LIMIT = 16 * 1024


def f32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


# (name, value type, value): the value types of the item list.
ITEMS = [
    ("manufacturer", 1, "Blackmagic Design"),
    ("camera_type", 1, "Blackmagic Pocket Cinema Camera 6K"),
    ("firmware_version", 1, "7.9"),
    ("braw_codec_bitrate", 77, 112000000),
    ("crop_origin", 70, (0.0, 120.5)),
    ("crop_size", 71, (6144.0, 3456.0)),
    ("sensor_area_captured", 71, (6144.0, 3456.0)),
    ("sensor_line_time", 23, 7.5),
    ("shutter_angle", 24, 180.0),
    ("iso", 76, 800),
    ("exposure_bias", 67, -2),
    ("tint", 65, -5),
    ("white_balance_kelvin", 77, 5600),
    ("record_index", 78, 2**40 + 7),
    ("thumbnail", 13, b"\xff\xd8\xff\xe0"),  # a type the reading passes over
]


INTEGER_FORMATS = {65: ">b", 66: ">h", 67: ">i", 74: ">q", 75: ">B", 76: ">H", 77: ">I", 78: ">Q"}


def encode(kind, value):
    if kind == 1:
        return value.encode()
    if kind == 23:
        return struct.pack(">f", value)
    if kind == 24:
        return struct.pack(">d", value)
    if kind in (70, 71):
        return struct.pack(">ff", *value)
    if kind in INTEGER_FORMATS:
        return struct.pack(INTEGER_FORMATS[kind], value)
    return value


def expected(kind, value):
    if kind == 1:
        return value
    if kind == 23:
        v = f32(value)
        return v if math.isfinite(v) else None
    if kind == 24:
        return value if math.isfinite(value) else None
    if kind in (70, 71):
        return [f32(v) if math.isfinite(f32(v)) else None for v in value]
    if kind in INTEGER_FORMATS:
        return value
    return None


def meta_box(items):
    hdlr = mp4.full_box(b"hdlr", 0, 0, b"\0" * 4 + b"mdta" + b"\0" * 12 + b"\0")
    entries = b"".join(mp4.box(b"mdta", name.encode()) for name, _, _ in items)
    keys = mp4.full_box(b"keys", 0, 0, struct.pack(">I", len(items)) + entries)
    ilst_items = b""
    for index, (_, kind, value) in enumerate(items, start=1):
        data = mp4.box(b"data", struct.pack(">II", kind, 0) + encode(kind, value))
        ilst_items += struct.pack(">I", 8 + len(data)) + struct.pack(">I", index) + data
    ilst = mp4.box(b"ilst", ilst_items)
    # The QuickTime form: children right after the header, the handler first.
    return mp4.box(b"meta", hdlr + keys + ilst)


def ffmpeg_mov(path, frames=5):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size=64x48:rate=25:duration={frames / 25}", "-c:v", "mpeg4", "-q:v", "20",
                    "-f", "mov", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def with_meta(data, meta):
    """The movie box, which ends the file, with `meta` as its last child."""
    moov = next(b for b in mp4.top_level_boxes(data) if b[0] == b"moov")
    assert moov[2] == len(data), "the movie box must end the file"
    return data[:moov[1]] + mp4.box(b"moov", data[moov[1] + 8:moov[2]] + meta)


def main(out):
    os.makedirs(out, exist_ok=True)
    manifest = {}
    with tempfile.TemporaryDirectory() as scratch:
        plain = ffmpeg_mov(os.path.join(scratch, "plain.mov"))
    clip = with_meta(plain, meta_box(ITEMS))
    assert clip.find(b"Blackmagic Design") + 17 <= HEAD_LIMIT, "the maker's name must lie in the first 16 KiB"
    name = "clip.mov"
    with open(os.path.join(out, name), "wb") as f:
        f.write(clip)
    items = {}
    for key, kind, value in ITEMS:
        if kind in (1, 23, 24, 70, 71) or kind in INTEGER_FORMATS:
            items[key] = expected(kind, value)
    area = dict((k, v) for k, _, v in ITEMS)["sensor_area_captured"]
    line = f32(dict((k, v) for k, _, v in ITEMS)["sensor_line_time"])
    manifest[name] = {
        "items": items,
        "keys_in_order": list(items),
        "frame_readout_time": f32(area[1]) * line / 1000.0,
        "text_items": [k for k, kind, _ in ITEMS if kind == 1],
        "float_items": [k for k, kind, _ in ITEMS if kind in (23, 24)],
    }
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
