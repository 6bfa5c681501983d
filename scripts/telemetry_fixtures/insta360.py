#!/usr/bin/env python3
"""Makes the Insta360 files of the telemetry tests in the folder given.

Each file is a small MP4 made by ffmpeg with an Insta360 trailer appended: records (the
payload, then a 6-byte tail of format, id and size), optionally an index record next to
the footer, and the 72-byte footer with the total trailer size and the signature. Record 1
is the camera-settings message encoded by python3-protobuf from insta360_extra.proto
(compiled by protoc at run time); the motion of record 3 is the sample clip's own
(samples/synthetic/gyro.csv). manifest.json records what was written and what a reading
must give, computed here from the stored values; record1-*.bin keep the message payloads
for protoc --decode_raw.

Usage: insta360.py OUTPUT_FOLDER
"""

import csv
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

try:
    import google.protobuf  # noqa: F401
except ImportError:
    # python3-protobuf lives with the Debian Python; another python3 first on the path lacks it.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIGNATURE = b"8db42d694ccc4187" b"90edff439fe026bf"
STANDARD_GRAVITY = 9.80665
SAMPLES = 159  # motion entries per file, 1 kHz; 56 × 159 is no multiple of 20


def compile_proto(scratch):
    subprocess.run(["protoc", f"--proto_path={HERE}", f"--python_out={scratch}", "insta360_extra.proto"], check=True)
    sys.path.insert(0, scratch)
    import insta360_extra_pb2  # noqa: E402
    return insta360_extra_pb2


def ffmpeg_clip(path):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=96x64:rate=25:duration=0.4", "-c:v", "mpeg4", "-f", "mp4", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def clip_motion():
    """The first SAMPLES rows of the sample clip: t in ms, gyro in deg/s, accel in m/s²."""
    rows = []
    with open(os.path.join(ROOT, "samples", "synthetic", "gyro.csv")) as f:
        for row in csv.DictReader(f):
            rows.append([float(row[k]) for k in ("t_ms", "gx", "gy", "gz", "ax", "ay", "az")])
            if len(rows) == SAMPLES:
                break
    return rows


def tail(record_id, size, fmt=0):
    return struct.pack("<BBI", fmt, record_id, size)


def footer(total):
    return bytes(32) + struct.pack("<I", total) + bytes(4) + SIGNATURE


def trailer(records, indexed):
    """records: (id, payload, format) in file order."""
    body = bytearray()
    entries = []
    for record_id, payload, fmt in records:
        entries.append(struct.pack("<BBII", record_id, fmt, len(payload), len(body)))
        body += payload + tail(record_id, len(payload), fmt)
    if indexed:
        index = b"".join(entries)
        body += index + tail(0, len(index))
    return bytes(body) + footer(len(body) + 72)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def float_motion(rows, first_us):
    """56-byte entries: µs time, accelerometer in g, gyroscope in rad/s."""
    payload = bytearray()
    accel, gyro = [], []
    for i, (t_ms, gx, gy, gz, ax, ay, az) in enumerate(rows):
        stamp = first_us + i * 1000
        a = [ax / STANDARD_GRAVITY, ay / STANDARD_GRAVITY, az / STANDARD_GRAVITY]
        g = [math.radians(gx), math.radians(gy), math.radians(gz)]
        payload += struct.pack("<Q6d", stamp, *a, *g)
        accel.append([stamp / 1000.0] + a)
        gyro.append([stamp / 1000.0] + g)
    return bytes(payload), accel, gyro


def raw_motion(rows, first_ns, gyro_scale, accel_scale):
    """20-byte entries: ns time and offset-binary words of deg/s and g at the given scales."""
    payload = bytearray()
    accel, gyro = [], []
    for i, (t_ms, gx, gy, gz, ax, ay, az) in enumerate(rows):
        stamp = first_ns + i * 1_000_000
        a = [round(v / STANDARD_GRAVITY * accel_scale) for v in (ax, ay, az)]
        g = [round(v * gyro_scale) for v in (gx, gy, gz)]
        payload += struct.pack("<Q6H", stamp, *[v + 32768 for v in a + g])
        accel.append([stamp / 1000.0] + [float(v) for v in a])
        gyro.append([stamp / 1000.0] + [float(v) for v in g])
    return bytes(payload), accel, gyro


def shutter_speeds(first_us, count):
    payload = bytearray()
    values = []
    for i in range(count):
        stamp = first_us + i * 40000
        v = 1.0 / (100 + 10 * i)
        payload += struct.pack("<Qd", stamp, v)
        values.append([stamp / 1000.0, v])
    return bytes(payload), values


def gps_fixes():
    payload = bytearray()
    fixes = []
    for i in range(4):
        seconds, millis = 1_700_000_000 + i, 250 * i
        lat, lon = 48.1 + i * 0.001, 11.5 + i * 0.002
        lat_ref, lon_ref = (b"S", b"W") if i % 2 == 0 else (b"N", b"E")
        speed, track, altitude = 2.5 + i, 90.0 + i, 520.0 - i
        fix = b"A" if i < 3 else b"V"
        payload += struct.pack("<QHc d c d c ddd".replace(" ", ""), seconds, millis, fix, lat, lat_ref, lon,
                               lon_ref, speed, track, altitude)
        fixes.append({"is_acquired": fix == b"A", "unix_timestamp": millis / 1000.0 + seconds,
                      "lat": -lat if lat_ref == b"S" else lat, "lon": -lon if lon_ref == b"W" else lon,
                      "speed": speed * 3.6, "track": track, "altitude": altitude})
    assert len(payload) == 4 * 53
    return bytes(payload), fixes


def rotation(a, b, c):
    a, b, c = (math.radians(x) for x in (a, b, c))
    sa, ca, sb, cb, sc, cc = math.sin(a), math.cos(a), math.sin(b), math.cos(b), math.sin(c), math.cos(c)
    rz = [[cc, -sc, 0], [sc, cc, 0], [0, 0, 1]]
    ry = [[cb, 0, sb], [0, 1, 0], [-sb, 0, cb]]
    rx = [[1, 0, 0], [0, ca, -sa], [0, sa, ca]]

    def mul(p, q):
        return [[sum(p[i][k] * q[k][j] for k in range(3)) for j in range(3)] for i in range(3)]

    return mul(mul(rz, ry), rx)


def remap(v, letters):
    """The orientation text's rule: each output axis is the named source axis, lower case negated."""
    out = []
    for letter in letters:
        value = v["xyz".index(letter.lower())]
        out.append(value if letter.isupper() else -value)
    return out


def x2_files(pb, rows, video, out, manifest):
    """An ONE X2 clip of 56-byte motion with the newer calibration: indexed as .mp4, walked
    backwards as .insv."""
    first_us = 5_000_000
    m = pb.ExtraMetadata()
    m.serial_number = "IXSE0123456"
    m.camera_type = "Insta360 ONE X2"
    m.fw_version = "v1.0.59"
    m.dimension.x, m.dimension.y = 2880, 2880
    m.window_crop_info.src_width, m.window_crop_info.src_height = 2880, 2880
    m.window_crop_info.dst_width, m.window_crop_info.dst_height = 1440, 1440
    m.first_frame_timestamp = first_us
    m.rolling_shutter_time = 16.5
    m.fov_type = 1
    m.is_flowstate_online = True
    m.gps_sources.extend([0, 2])
    m.photo_rot.extend([0.1, -0.5])
    v = [0.0] * 25
    v[1], v[2], v[3], v[4], v[5] = 0.71, 980.5, 981.25, 1440.5, 1439.75
    v[6], v[7], v[8] = 0.0, 0.0, 90.0
    v[12:17] = [-0.021, 0.0043, -0.0008, 0.00012, 0.002]
    v[17], v[18] = 2880.0, 2880.0
    m.offset_v3 = "_".join(repr(x) for x in v)
    record1 = m.SerializeToString()
    with open(os.path.join(out, "record1-x2.bin"), "wb") as f:
        f.write(record1)

    motion, accel, gyro = float_motion(rows, first_us)
    shutter, exposure = shutter_speeds(first_us, 6)
    gps, fixes = gps_fixes()
    records = [(1, record1, 0), (2, b"\x00\x00\x00\x01thumbnail", 0), (3, motion, 0), (4, shutter, 0),
               (7, gps, 0), (8, b"\x01\x02\x03", 5)]
    for name, indexed in (("x2-indexed.mp4", True), ("x2-backward.insv", False)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(video + trailer(records, indexed))

    offset = first_us / 1000.0
    r = rotation(v[6], v[7], v[8])
    letters = "Xyz"  # a model with the newer calibration, not one of the GO cameras

    def turned(sample):
        return [sum(r[i][k] * sample[1 + k] for k in range(3)) for i in range(3)]

    manifest["x2"] = {
        "files": ["x2-indexed.mp4", "x2-backward.insv"],
        "camera_type": m.camera_type,
        "orientation": letters,
        "record1": "record1-x2.bin",
        # As stored, before the time shift and the mounting rotation.
        "accel": accel, "gyro": gyro, "exposure": exposure, "gps": fixes,
        # As read: times from the first frame, the samples turned by the mounting angles.
        "gyro_read": [[s[0] - offset] + turned(s) for s in gyro],
        "accel_read": [[s[0] - offset] + turned(s) for s in accel],
        "exposure_read": [[t - offset, e] for t, e in exposure],
        # The normaliser's first gyroscope sample: deg/s, in the axes the orientation names.
        "gyro_normalised_0": remap([math.degrees(x) for x in turned(gyro[0])], letters),
        "lens": {"output_dimension": {"w": 2880, "h": 1620}, "camera_model": "ONE X2",
                 "camera_matrix": [[v[2] / (1440 / 2880), 0.0, v[4] * (2880 / v[17])],
                                   [0.0, v[3] / (1440 / 2880), v[5] * (2880 / v[18])], [0.0, 0.0, 1.0]],
                 "distortion_coeffs": v[12:17] + [v[1]], "frame_readout_time": 16.5},
        "photo_rot": [f32(0.1), f32(-0.5)],
    }


def go3_file(pb, rows, video, out, manifest):
    """A GO 3 clip of raw 20-byte motion at ±1000 deg/s and ±8 g, with a gyro timestamp."""
    first_ns = 2_000_000_000
    m = pb.ExtraMetadata()
    m.camera_type = "Insta360 GO 3"
    m.is_raw_gyro = True
    m.gyro_cfg_info.acc_range, m.gyro_cfg_info.gyro_range = 8, 1000
    m.first_frame_timestamp = first_ns
    m.is_has_gyro_timestamp = True
    m.gyro_timestamp = 500.0
    record1 = m.SerializeToString()
    with open(os.path.join(out, "record1-go3.bin"), "wb") as f:
        f.write(record1)
    gyro_scale, accel_scale = 32768 / 1000, 32768 / 8
    motion, accel, gyro = raw_motion(rows, first_ns, gyro_scale, accel_scale)
    shutter, exposure = shutter_speeds(first_ns, 3)
    # Record 3 before record 1 in the file: only the index puts 1 first.
    records = [(3, motion, 0), (12, shutter, 0), (1, record1, 0)]
    with open(os.path.join(out, "go3-raw.mp4"), "wb") as f:
        f.write(video + trailer(records, True))
    ff, go = m.first_frame_timestamp / 1000.0, m.gyro_timestamp / 1000.0
    manifest["go3"] = {
        "file": "go3-raw.mp4", "camera_type": m.camera_type, "orientation": "yXZ",
        "record1": "record1-go3.bin",
        "gyro_scale": gyro_scale, "accel_scale": accel_scale,
        "gyro_read": [[(s[0] - ff) / 1000.0 - go] + s[1:] for s in gyro],
        "accel_read": [[(s[0] - ff) / 1000.0 - go] + s[1:] for s in accel],
        "exposure_read": [[(t - ff) / 1000.0, e] for t, e in exposure],
    }


def range_only_file(pb, rows, video, out, manifest):
    """Raw motion whose configuration names only the gyroscope range: the message leaves the
    accelerometer range at 0, and the words are written at the default ±16 g."""
    m = pb.ExtraMetadata()
    m.camera_type = "Insta360 GO 3"
    m.is_raw_gyro = True
    m.gyro_cfg_info.gyro_range = 2000
    gyro_scale, accel_scale = 32768 / 2000, 2048.0
    motion, accel, gyro = raw_motion(rows, 1_000_000_000, gyro_scale, accel_scale)
    with open(os.path.join(out, "go3-gyro-range-only.mp4"), "wb") as f:
        f.write(video + trailer([(1, m.SerializeToString(), 0), (3, motion, 0)], True))
    letters = "yXZ"  # no newer calibration
    manifest["range_only"] = {
        "file": "go3-gyro-range-only.mp4", "gyro_scale": gyro_scale, "accel_scale": accel_scale,
        # The normaliser's first sample: m/s² and deg/s, in the axes the orientation names.
        "accel_normalised_0": remap([v / accel_scale * STANDARD_GRAVITY for v in accel[0][1:]], letters),
        "gyro_normalised_0": remap([v / gyro_scale for v in gyro[0][1:]], letters),
    }


def hostile_files(video, out, manifest):
    """Trailers that must give Insta360 without samples, and no crash, hang or huge buffer."""
    files = {}
    # The total trailer size claims 2 GiB; the walk reads past the file's start.
    files["hostile-trailer-beyond-file.insv"] = video + tail(4, 16) + bytes(16) + footer(1 << 31)
    # An index whose trailer start lies before the file.
    body = b"\x00" * 16 + tail(4, 16)
    index = struct.pack("<BBII", 4, 0, 16, 0)
    data = bytearray(body + index + tail(0, len(index)) + footer(0))
    struct.pack_into("<I", data, len(data) - 40, 0xFFFFFF00)
    files["hostile-index-before-start.mp4"] = bytes(data)
    # A record tail claiming 4 GiB − 1.
    files["hostile-record-4gib.insv"] = video + bytes(64) + tail(3, 0xFFFFFFFF) + footer(64 + 6 + 72)
    # Record 1 with a varint of 11 bytes, and one of groups nested 200 deep.
    varint = b"\x38" + b"\x80" * 10 + b"\x00"
    files["hostile-varint-11.insv"] = video + trailer([(1, varint, 0)], False)
    groups = b"\xb3\x04" * 200 + b"\xb4\x04" * 200  # field 70, start and end group
    files["hostile-groups-200.insv"] = video + trailer([(1, groups, 0)], False)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    manifest["hostile"] = sorted(files)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = {}
    with tempfile.TemporaryDirectory() as scratch:
        pb = compile_proto(scratch)
        video = ffmpeg_clip(os.path.join(scratch, "clip.mp4"))
        rows = clip_motion()
        x2_files(pb, rows, video, out, manifest)
        go3_file(pb, rows, video, out, manifest)
        range_only_file(pb, rows, video, out, manifest)
        hostile_files(video, out, manifest)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
