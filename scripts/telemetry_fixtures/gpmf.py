#!/usr/bin/env python3
"""Writes GPMF telemetry and GoPro-like files for the GoPro reader's tests.

GPMF is a stream of big-endian key-length-value items: a four-character key, a type
character, a structure size, a repeat count, and the payload padded to 4 bytes; type 0 is a
container of further items. The clips are ffmpeg files with a "GoPro MET" metadata track of
"gpmd" samples (one DEVC item each), injected by the `mp4` module, and a user-data box with
a file-level "GPMF" box, an optional HERO5 "SETT" box and a "GPRO" block naming the camera.
A raw .gpmf file is DEVC items back to back.

manifest.json records per file what was written: the payloads' sample index, times and
gyroscope triples, the model, and what the reading should give.

Usage: gpmf.py OUTPUT_FOLDER
       gpmf.py --hour OUTPUT_FILE   (the benchmark's hour-long clip)
       gpmf.py --imu-hour OUTPUT_FILE   (an hour of motion alone: gyroscope at 400 Hz,
                                         accelerometer at 200 Hz)
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4  # noqa: E402


def item(key, type_char, struct_size, repeat, payload):
    assert len(key) == 4
    out = key + bytes([ord(type_char) if isinstance(type_char, str) else type_char, struct_size]) + \
        struct.pack(">H", repeat) + payload
    return out + b"\0" * (-len(out) % 4)


def container(key, *children):
    body = b"".join(children)
    assert len(body) % 4 == 0
    return key + bytes([0, 4]) + struct.pack(">H", len(body) // 4) + body


def text(key, value):
    data = value.encode("latin-1")
    return item(key, "c", 1, len(data), data)


def u64(key, value):
    return item(key, "J", 8, 1, struct.pack(">Q", value))


def u32(key, value):
    return item(key, "L", 4, 1, struct.pack(">I", value))


def i16(key, value):
    return item(key, "s", 2, 1, struct.pack(">h", value))


def f32(key, value):
    return item(key, "f", 4, 1, struct.pack(">f", value))


def triples(key, values):
    return item(key, "s", 6, len(values), b"".join(struct.pack(">3h", *v) for v in values))


def quaternions(key, values):
    return item(key, "s", 8, len(values), b"".join(struct.pack(">4h", *v) for v in values))


def matrix(values):
    return item(b"MTRX", "f", 4 * len(values), 1, b"".join(struct.pack(">f", v) for v in values))


GYRO_SCALE = 100      # raw / SCAL = rad/s
ACCL_SCALE = 418      # raw / SCAL = m/s²
QUAT_SCALE = 32767


def gyro_values(index, count):
    """Distinct triples per payload, so every payload's readings can be told apart."""
    return [((10 * index + k) % 30000, -((10 * index + k) % 30000) - 1, 100 + k) for k in range(count)]


def payload(index, stmp_us, gyro_count=4, orientation=b"matrix", quaternion_count=3, device_items=(),
            accl_count=None):
    """One DEVC item: a gyroscope, an accelerometer (as many readings as the gyroscope unless
    `accl_count` says otherwise) and the two orientation streams."""
    gyro_items = [u64(b"STMP", stmp_us), u32(b"TSMP", gyro_count * (index + 1)), text(b"STNM", "Gyroscope"),
                  text(b"SIUN", "rad/s"), i16(b"SCAL", GYRO_SCALE)]
    if orientation == b"matrix":
        # Sensor y is camera x, sensor x is camera y, z negated: orientation "YXz".
        gyro_items.append(matrix([0, 1, 0, 1, 0, 0, 0, 0, -1]))
    elif orientation == b"axes":
        gyro_items += [text(b"ORIN", "ZXY"), text(b"ORIO", "yxZ")]
    gyro_items.append(triples(b"GYRO", gyro_values(index, gyro_count)))
    streams = [container(b"STRM", *gyro_items),
               container(b"STRM", u64(b"STMP", stmp_us), text(b"SIUN", "m/s\xb2"), i16(b"SCAL", ACCL_SCALE),
                         triples(b"ACCL", [(418, 0, -418)] * (gyro_count if accl_count is None else accl_count)))]
    if quaternion_count:
        identity = [(QUAT_SCALE, 0, 0, 0)] * quaternion_count
        streams += [container(b"STRM", u64(b"STMP", stmp_us), i16(b"SCAL", QUAT_SCALE),
                              quaternions(b"CORI", [(23170, 0, 23170, 0)] * quaternion_count)),
                    container(b"STRM", u64(b"STMP", stmp_us), i16(b"SCAL", QUAT_SCALE), quaternions(b"IORI", identity))]
    return container(b"DEVC", text(b"DVNM", "Camera"), *device_items, *streams)


def file_level(model, readout_ms):
    return container(b"DEVC", text(b"MINF", model), f32(b"SROT", readout_ms))


def settings_box(stab, lens, size64=None):
    body = bytes([0, 0, 0, 0, 0, stab, 0, lens, 0, 0, 0, 0])
    if size64 is not None:
        return struct.pack(">I4sQ", 1, b"SETT", size64) + body
    return mp4.box(b"SETT", body)


def add_user_data(data, children):
    """`data` with a "udta" box of `children` at the end of its movie box, which ends the
    file, so no chunk offset moves."""
    boxes = mp4.top_level_boxes(data)
    kind, start, end = boxes[-1]
    assert kind == b"moov" and end == len(data)
    udta = mp4.box(b"udta", b"".join(children))
    size = struct.unpack(">I", data[start:start + 4])[0] + len(udta)
    return data[:start] + struct.pack(">I", size) + data[start + 4:] + udta


def ffmpeg_source(folder, container_format, rotate):
    path = os.path.join(folder, f"source-{rotate}.{container_format}")
    if not os.path.exists(path):
        plain = os.path.join(folder, f"plain.{container_format}")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=64x48:rate=30:duration=1", "-c:v", "mpeg4", "-f", container_format, plain],
                       check=True)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                        f"rotate={rotate}", "-f", container_format, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def other_metadata_track(data):
    """`data` with a timed-metadata track of another kind ("mett" entries of text) added."""
    texts = [b"not telemetry %d" % k for k in range(3)]
    out, _ = mp4.inject_metadata_track(data, 1000, [1000] * len(texts), [len(t) for t in texts],
                                       handler_name="Text Metadata", entry_type=b"mett", payloads=texts)
    return out


def clip(folder, container_format, rotate, payloads, durations, timescale=1000, user_data=(), other_track=None,
         **track):
    """An ffmpeg clip with a GoPro metadata track holding `payloads` (bytes each), and with
    `other_track` "before" or "after" it another timed-metadata track; `track` holds further
    arguments of the track's injection."""
    source = ffmpeg_source(folder, container_format, rotate)
    if other_track == "before":
        source = other_metadata_track(source)
    sizes = [len(p) for p in payloads]
    data, offsets = mp4.inject_metadata_track(source, timescale, durations, sizes, handler_name="GoPro MET",
                                              entry_type=b"gpmd", **track)
    if other_track == "after":
        data = other_metadata_track(data)  # the GPMF samples keep their offsets
    out = bytearray(data)
    for at, p in zip(offsets, payloads):
        out[at:at + len(p)] = p
    out = bytes(out)
    if user_data:
        out = add_user_data(out, list(user_data))
    return out


def gopro_clip(folder, container_format, other_track=None, **track):
    """Five GPMF payloads of one second, a 3-byte sample and a non-GPMF sample between them."""
    payloads = [payload(0, 0), payload(1, 1000000), b"abc", payload(2, 2000000), b"NOT-GPMF-DATA",
                payload(3, 3000000), payload(4, 4000000)]
    user_data = [mp4.box(b"GPMF", file_level("HERO9 Black", 8.5)),
                 mp4.box(b"free", b"GPRO" + b"\0" * 12 + b"HERO9 Black\0")]
    data = clip(folder, container_format, 90, payloads, [1000] * len(payloads), user_data=user_data,
                other_track=other_track, **track)
    expected = []
    index = 0
    for k, p in enumerate(payloads):
        if len(p) < 5:
            continue
        if p.startswith(b"DEVC"):
            n = len(expected)
            expected.append({"sample_index": index, "timestamp_ms": 1000.0 * k, "duration_ms": 1000.0,
                             "gyro": gyro_values(n, 4)})
        index += 1
    # ffmpeg's rotate=90 stores the matrix (0, -1, 1, 0), which reads as 270.
    return data, {"model": "HERO9 Black", "readout_ms": 8.5, "rotation": 270, "payloads": expected,
                  "gyro_scale": GYRO_SCALE, "orientation": "YXz"}


def write_hour(path, payloads):
    """A HERO9 clip of one-second payloads, written under a name of its own and moved into
    place, so that a test that finds the file finds it whole."""
    with tempfile.TemporaryDirectory() as scratch:
        data = clip(scratch, "mp4", 0, payloads, [1000] * len(payloads),
                    user_data=[mp4.box(b"GPMF", file_level("HERO9 Black", 8.5))])
    tmp = f"{path}.{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def hour_clip(path):
    """3600 one-second payloads: gyroscope and accelerometer at 200 Hz, both orientation
    streams at 30 Hz."""
    payloads = [payload(k, k * 1000000, gyro_count=200, quaternion_count=30) for k in range(3600)]
    write_hour(path, payloads)


def imu_hour_clip(path):
    """3600 one-second payloads of motion alone: the gyroscope at 400 Hz, the accelerometer
    at 200 Hz, no orientation streams (13.5 MB of telemetry)."""
    payloads = [payload(k, k * 1000000, gyro_count=400, quaternion_count=0, accl_count=200) for k in range(3600)]
    write_hour(path, payloads)


def main():
    if sys.argv[1] == "--hour":
        hour_clip(sys.argv[2])
        return
    if sys.argv[1] == "--imu-hour":
        imu_hour_clip(sys.argv[2])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = {}
    files = {}
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        for fmt in ("mp4", "mov"):
            data, facts = gopro_clip(scratch, fmt)
            files[f"gopro.{fmt}"] = data
            manifest[f"gopro.{fmt}"] = facts

        # Another timed-metadata track beside the GPMF one, ahead of it and after it.
        for where in ("before", "after"):
            data, facts = gopro_clip(scratch, "mp4", other_track=where)
            files[f"other-track-{where}.mp4"] = data
            manifest[f"other-track-{where}.mp4"] = dict(facts, gpmf_track=2 if where == "before" else 1)

        # The metadata track's media header, of the short form, states a timescale of 0, which
        # the reading repairs to GoPro's 1000; the clip is the same as gopro.mp4 otherwise.
        data, facts = gopro_clip(scratch, "mp4", timescale=0, mdhd_version=0, counted_name=True)
        files["met-timescale-0.mp4"] = data
        manifest["met-timescale-0.mp4"] = facts

        # The movie box ahead of the GPMF samples, which end the file, as a camera that writes
        # its index first leaves it (without the user data, which would move the samples).
        # The tests cut it short as a flat battery would.
        payloads = [payload(k, k * 1000000) for k in range(5)]
        files["moov-first.mp4"] = clip(scratch, "mp4", 0, payloads, [1000] * len(payloads), moov_first=True)
        manifest["moov-first.mp4"] = {"payloads": [{"timestamp_ms": 1000.0 * k, "gyro": gyro_values(k, 4)}
                                                   for k in range(len(payloads))]}

        # HERO5: the model from the GPRO block; the SETT box says stabilised and medium lens.
        hero5_user_data = [mp4.box(b"free", b"GPRO" + b"\0" * 8 + b"HERO5 Black\0"), settings_box(0x10, 0x41)]
        files["hero5.mp4"] = clip(scratch, "mp4", 0, [payload(0, 0, orientation=None, quaternion_count=0)], [1000],
                                  user_data=hero5_user_data)
        manifest["hero5.mp4"] = {"model": "HERO5 Black", "eisa": "Y", "vfov": "M", "samples": 1}
        # No GPMF payload at all: one sample with the settings; an unknown lens byte.
        files["hero5-no-samples.mp4"] = clip(
            scratch, "mp4", 0, [b"NOT-GPMF-DATA"], [1000],
            user_data=[mp4.box(b"free", b"GPRO" + b"\0" * 8 + b"HERO5 Session\0"), settings_box(0x02, 0x7A)])
        manifest["hero5-no-samples.mp4"] = {"model": "HERO5 Session", "eisa": "N", "vfov": None, "samples": 1}
        # A SETT box whose 64-bit size runs to 2^64 - 1: no settings, the samples stay.
        files["hero5-sett-too-long.mp4"] = clip(
            scratch, "mp4", 0, [payload(0, 0, orientation=None, quaternion_count=0)], [1000],
            user_data=[mp4.box(b"free", b"GPRO" + b"\0" * 8 + b"HERO5 Black\0"),
                       settings_box(0x10, 0x41, size64=2**64 - 1)])
        manifest["hero5-sett-too-long.mp4"] = {"model": "HERO5 Black", "eisa": None, "vfov": None, "samples": 1}

    # Raw GPMF: three DEVC items with ORIN/ORIO axes, the first naming the camera.
    files["three.gpmf"] = (payload(0, 1000000, orientation=b"axes",
                                   device_items=(text(b"MINF", "HERO11 Black"), f32(b"SROT", 15.25))) +
                           payload(1, 2000000, orientation=b"axes") + payload(2, 3000000, orientation=b"axes"))
    manifest["three.gpmf"] = {"model": "HERO11 Black", "readout_ms": 15.25, "samples": 4, "orientation": "zyX"}

    # Hostile streams.
    good = payload(0, 0)
    files["truncated-header.gpmf"] = good[:100] + b"DEVC\0\x04"
    files["payload-too-long.gpmf"] = b"DEVC" + bytes([0, 4]) + struct.pack(">H", 0xFFFF) + good[8:200]
    nested = i16(b"SCAL", 1)
    for _ in range(10000):
        nested = container(b"STRM", nested) if len(nested) // 4 <= 0xFFFF else nested
    files["nested-10000.gpmf"] = b"DEVC" + bytes([0, 4]) + struct.pack(">H", len(nested) // 4) + nested

    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    tmp = os.path.join(out, f"manifest.json.{os.getpid()}")
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, os.path.join(out, "manifest.json"))


if __name__ == "__main__":
    main()
