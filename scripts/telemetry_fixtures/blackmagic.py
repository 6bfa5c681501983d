#!/usr/bin/env python3
"""Makes the Blackmagic clips of the telemetry tests in the folder given.

A small ffmpeg MOV gets a QuickTime "meta" box (no version and flags; "hdlr", "keys" with
"mdta" key entries, "ilst" items of typed "data" atoms) as the last child of its movie box,
which ends the file, so no media offset moves. The clip is kept small enough that the text
"Blackmagic Design" (the "manufacturer" item) lies in its first 16 KiB. blackmagic.json
records, per clip, the items as a reading must give them (values as stored: floats rounded
to single precision) and the frame readout time they imply.

The ".braw" clips are ffmpeg MOVs of the same kind whose video frames begin with a "bmdf"
metadata block (written over the frame's first bytes, found through ffprobe's packet
positions), with two metadata tracks of single IMU readings ("mogy", "moac"), injected by
the `mp4` module, and the "meta" box of the camera's clip-wide items.

The folder "imu" holds clips of a gyroscope track alone, which imu.json describes: one whose movie box comes first, so
that a cut anywhere in its entries leaves a clip of the entries before the cut (the entries'
offsets and readings), and ones whose entries share times (the readings' times once spread
over the spans that the table gives them, or none where it gives none).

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


def ffmpeg_mov(path, frames=5, size="64x48", quality=20):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=25:duration={frames / 25}", "-c:v", "mpeg4", "-q:v", str(quality),
                    "-f", "mov", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def with_meta(data, meta):
    """The movie box, which ends the file, with `meta` as its last child."""
    moov = next(b for b in mp4.top_level_boxes(data) if b[0] == b"moov")
    assert moov[2] == len(data), "the movie box must end the file"
    return data[:moov[1]] + mp4.box(b"moov", data[moov[1] + 8:moov[2]] + meta)


def bmdf_block(items):
    body = b"".join(struct.pack(">I", 8 + len(p)) + tag + p for tag, p in items)
    return struct.pack(">I", 8 + len(body)) + b"bmdf" + body


def video_packets(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pos,size", "-of", "json", path], check=True, capture_output=True).stdout
    return [(int(p["pos"]), int(p["size"])) for p in json.loads(out)["packets"]]


def imu_entry(kind, x, y, z, size=24):
    entry = b"\x00\x00\x00\x18" + kind + struct.pack("<fff", x, y, z)
    return (entry + b"\xAA" * size)[:size]


# Clips: (file, model text, firmware, captured height, line time, sensor_rate per frame or
# None, frames whose block is damaged)
BRAW_CLIPS = [
    ("pocket6k.braw", "Blackmagic Pocket Cinema Camera 6K", "8.1", 3456.0, 7.5,
     [(24000, 1001)] * 6 + [None] * 4, {3}),
    ("halving.braw", "Blackmagic Blackmagic Pocket Cinema Camera 4K", "7.9", 5000.0, 10.0, [(25, 0)] * 10, set()),
    ("studio.braw", "Blackmagic Micro Studio Camera 4K G2", "8.4", 2160.0, 7.0, [(30, 1)] * 10, set()),
    ("studio_841.braw", "Blackmagic Micro Studio Camera 4K G2", "8.4.1", 2160.0, 7.0, [(30, 1)] * 10, set()),
    # A readout of exactly one frame, and one just below it, is kept.
    ("readout40.braw", "Blackmagic Pocket Cinema Camera 4K G2", "7.9", 4000.0, 10.0, [(25, 0)] * 10, set()),
    ("readout39_9.braw", "Blackmagic Pocket Cinema Camera 4K", "7.9", 3990.0, 10.0, [(25, 0)] * 10, set()),
]
FRAMES = 10
IMU_TIMESCALE = 1000
GYRO = [(1.5 + i, -2.0, 0.25 * i) for i in range(6)]
ACCEL = [(0.5, -1.0 * i, 9.81) for i in range(4)]


def braw_clip(scratch, name, camera, firmware, height, line_time, rates, damaged):
    path = os.path.join(scratch, name + ".mov")
    data = bytearray(ffmpeg_mov(path, FRAMES, "160x120", 2))
    packets = video_packets(path)
    assert len(packets) == FRAMES
    frames = []
    for i, (pos, size) in enumerate(packets):
        items = []
        if rates[i] is not None:
            items.append((b"srte", struct.pack(">II", *rates[i])))
        items += [(b"isoe", struct.pack(">I", 800)), (b"fcln", b"35mm\0\0"), (b"shtv", b"180.0\0")]
        block = bmdf_block(items) if i not in damaged else b"\0\0\0\x10xxxx" + b"\0" * 8
        assert size >= len(block), "a frame must hold its block"
        data[pos:pos + len(block)] = block
        entry = {"index": i, "sensor_rate": list(rates[i]) if rates[i] else None, "damaged": i in damaged}
        frames.append(entry)
    data = bytes(data)

    # Gyroscope entries every 10 ms from 1000 ms, with a 19-byte and a 4-byte entry among them;
    # accelerometer entries every 20 ms.
    gyro_payloads = [imu_entry(b"mogy", *v) for v in GYRO]
    gyro_payloads.insert(2, imu_entry(b"mogy", 9.0, 9.0, 9.0, size=19))
    gyro_payloads.insert(4, b"\x01\x02\x03\x04")
    gyro_durations = [10] * len(gyro_payloads)
    data, _ = mp4.inject_metadata_track(data, IMU_TIMESCALE, [1000] + gyro_durations, [4] + [len(p) for p in gyro_payloads],
                                        handler_name="Gyro", entry_type=b"mogy",
                                        payloads=[b"\0\0\0\0"] + gyro_payloads)
    accel_payloads = [imu_entry(b"moac", *v) for v in ACCEL]
    data, _ = mp4.inject_metadata_track(data, IMU_TIMESCALE, [1000] + [20] * len(ACCEL), [4] + [len(p) for p in accel_payloads],
                                        handler_name="Accel", entry_type=b"moac",
                                        payloads=[b"\0\0\0\0"] + accel_payloads)
    items = [("manufacturer", 1, "Blackmagic Design"), ("camera_type", 1, camera), ("firmware_version", 1, firmware),
             ("braw_codec_bitrate", 77, 112000000), ("crop_origin", 70, (12.0, -3.5)),
             ("sensor_area_captured", 71, (6144.0, height)), ("sensor_line_time", 23, line_time)]
    data = with_meta(data, meta_box(items))

    # What the reading must give, from the stored values.
    model = camera
    while model.startswith("Blackmagic "):
        model = model[len("Blackmagic "):]
    readout = f32(height) * f32(line_time) / 1000.0
    rate = None
    for r in rates:
        if r is not None:
            rate = r[0] / max(r[1], 1)
    if firmware == "7.9" and rate and readout > 1000.0 / rate:
        readout /= 2
    shift = readout / 2
    gyro = [[(1000 + 10 * k - shift) / 1000.0, *map(f32, v)] for k, v in
            zip([0, 1, 3, 5, 6, 7], GYRO)]
    accel = [[(1000 + 20 * k - shift) / 1000.0, *[-f32(c) for c in v]] for k, v in enumerate(ACCEL)]
    pitch = {"Pocket Cinema Camera 4K": 4628, "Micro Studio Camera 4K G2": 4628, "Pocket Cinema Camera 6K": 3759}
    expected = {
        "model": model,
        "frame_readout_time": readout,
        "frame_rate": rate,
        "pixel_pitch": pitch.get(model),
        "orientation": "yXZ" if model == "Micro Studio Camera 4K G2" and firmware == "8.4" else "yxz",
        "frames": frames,
        "gyro": gyro,
        "accel": accel,
    }
    return data, expected


IMU_ENTRY = 24


def imu_clip(scratch, name, durations, track_duration=None, moov_first=False):
    """A small MOV of two plain frames, the camera's items and one gyroscope track."""
    data = ffmpeg_mov(os.path.join(scratch, name + ".mov"), 2)
    items = [("manufacturer", 1, "Blackmagic Design"), ("camera_type", 1, "Blackmagic Pocket Cinema Camera 6K"),
             ("braw_codec_bitrate", 77, 112000000)]
    data = with_meta(data, meta_box(items))
    values = [(0.5 + k, -1.0 - k, 0.25 * k) for k in range(len(durations))]
    payloads = [imu_entry(b"mogy", *v, size=IMU_ENTRY) for v in values]
    data, offsets = mp4.inject_metadata_track(data, IMU_TIMESCALE, durations, [len(p) for p in payloads],
                                              handler_name="Gyro", entry_type=b"mogy", payloads=payloads,
                                              moov_first=moov_first, track_duration=track_duration)
    return data, offsets, [list(map(f32, v)) for v in values]


def imu_clips(scratch):
    clips = {}
    # 50 entries 10 ms apart after the movie box.
    data, offsets, values = imu_clip(scratch, "cut", [10] * 50, moov_first=True)
    clips["moov-first.braw"] = (data, {"offsets": offsets, "entry_size": IMU_ENTRY, "readings": values,
                                       "times": [k * 0.01 for k in range(50)]})
    # 100 entries of one time in a track of one second: 10 ms apart once spread.
    data, _, values = imu_clip(scratch, "one-time", [0] * 100, track_duration=1000)
    clips["one-time.braw"] = (data, {"readings": values, "times": [k * 0.01 for k in range(100)], "spread": True})
    # Bursts of five entries of one time, 40 ms apart: 8 ms apart once spread, the last burst
    # up to the track's end.
    data, _, values = imu_clip(scratch, "bursts", [0, 0, 0, 0, 40] * 20)
    clips["bursts.braw"] = (data, {"readings": values, "times": [k * 0.008 for k in range(100)], "spread": True})
    # 100 entries of one time in a track of no duration: nothing to spread them over.
    data, _, values = imu_clip(scratch, "no-span", [0] * 100, track_duration=0)
    clips["no-span.braw"] = (data, {"readings": values, "times": [0.0] * 100, "spread": False})
    return clips


def main(out):
    os.makedirs(out, exist_ok=True)
    manifest = {}
    with tempfile.TemporaryDirectory() as scratch:
        plain = ffmpeg_mov(os.path.join(scratch, "plain.mov"))
        braw = {}
        for clip_args in BRAW_CLIPS:
            braw[clip_args[0]] = braw_clip(scratch, *clip_args)
        imu = imu_clips(scratch)
    os.makedirs(os.path.join(out, "imu"), exist_ok=True)
    for name, (data, _) in imu.items():
        with open(os.path.join(out, "imu", name), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "imu", "imu.json"), "w") as f:
        json.dump({name: e for name, (_, e) in imu.items()}, f, indent=1)
    for name, (data, expected_reading) in braw.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "braw.json"), "w") as f:
        json.dump({name: e for name, (_, e) in braw.items()}, f, indent=1)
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
