#!/usr/bin/env python3
"""Makes a camera video of the bundled sample clip: its PNG frames encoded by ffmpeg without
loss (libx264rgb at qp 0, checked to decode to the frames' own pixels), with the clip's motion
samples (gyro.csv) in a telemetry track of a camera format, as that camera's reader expects
them: in its sensor's axes and units, so that the axis letters the reader reports take them
back to the clip's.

The clip's samples are body rates (deg/s) and specific force (m/s^2) in the image's axes; the
core reads image axes through the letters "yxz". A format's sensor axes s must therefore give
the same under the letters L its reader reports: L(s) = yxz(image).

Usage: sample_video.py SAMPLE_FOLDER OUTPUT.mp4 [gopro|sony|insta360]
"""

import csv
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gpmf  # noqa: E402
import insta360  # noqa: E402
import mp4  # noqa: E402
import rtmd  # noqa: E402

CORE_LETTERS = "yxz"  # the image axes as the core reads them
GOPRO_LETTERS = "YXz"  # the reader's letters for the matrix below
GOPRO_MATRIX = [0, 1, 0, 1, 0, 0, 0, 0, -1]
GOPRO_GYRO_SCALE = 10000  # raw / SCAL = rad/s: 1e-4 rad/s steps
GOPRO_ACCL_SCALE = 1000  # raw / SCAL = m/s^2
PAYLOAD_SAMPLES = 200  # one GPMF payload a 200 ms
SONY_TAG_LETTERS = "XYZ"  # the orientation the frames' tags give
SONY_LETTERS = "YXz"  # what the reader makes of them
SONY_GYRO_SCALE = 200  # raw / scale = deg/s: 0.005 deg/s steps
SONY_ACCL_SCALE = 2048  # raw / scale = g
SONY_RATE_HZ = 1000
INSTA360_MODEL = "Insta360 GO 3"
INSTA360_LETTERS = "yXZ"  # the reader's letters for that model without a lens calibration
INSTA360_GYRO_RANGE = 1000  # deg/s over 32768 raw steps: about 0.0305 deg/s a step
INSTA360_ACCL_RANGE = 8  # g over 32768 raw steps
INSTA360_FIRST_FRAME_US = 2_000_000  # the raw form's clock (µs) at the first frame
GRAVITY = 9.80665


def apply_letters(letters, v):
    """The vector that axis letters make of v: output axis i is axis letters[i] of v, negated
    for a lower-case letter."""
    out = []
    for letter in letters:
        value = v["xyz".index(letter.lower())]
        out.append(value if letter.isupper() else -value)
    return out


def undo_letters(letters, target):
    """The s with apply_letters(letters, s) == target."""
    s = [0.0, 0.0, 0.0]
    for i, letter in enumerate(letters):
        s["xyz".index(letter.lower())] = target[i] if letter.isupper() else -target[i]
    return s


def sensor_axes(letters, image):
    return undo_letters(letters, apply_letters(CORE_LETTERS, image))


def read_samples(folder):
    with open(os.path.join(folder, "gyro.csv")) as f:
        rows = list(csv.DictReader(f))
    return [(float(r["t_ms"]), [float(r["gx"]), float(r["gy"]), float(r["gz"])],
             [float(r["ax"]), float(r["ay"]), float(r["az"])]) for r in rows]


def encode_video(folder, fps, path):
    """The frames without loss, checked against the PNG files' pixels."""
    frames = os.path.join(folder, "frames", "frame_%04d.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-framerate", str(fps), "-i", frames, "-c:v",
                    "libx264rgb", "-qp", "0", "-pix_fmt", "rgb24", "-f", "mp4", path], check=True)

    def raw(args):
        return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *args, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                              check=True, capture_output=True).stdout

    if raw(["-i", path]) != raw(["-framerate", str(fps), "-i", frames]):
        raise SystemExit(f"{path}: the encoded frames differ from the PNG files")
    with open(path, "rb") as f:
        return f.read()


def clamp16(value):
    return max(-32768, min(32767, int(round(value))))


def gopro_track(video, samples):
    """GPMF payloads of 200 samples each, in the sensor axes of the matrix."""
    payloads = []
    durations = []
    for start in range(0, len(samples) - 1, PAYLOAD_SAMPLES):
        chunk = samples[start:start + PAYLOAD_SAMPLES]
        if len(chunk) < PAYLOAD_SAMPLES:
            break
        gyro = [[clamp16(v * GOPRO_GYRO_SCALE) for v in sensor_axes(GOPRO_LETTERS, [math.radians(g) for g in s[1]])]
                for s in chunk]
        accl = [[clamp16(v * GOPRO_ACCL_SCALE) for v in sensor_axes(GOPRO_LETTERS, s[2])] for s in chunk]
        stmp = int(round(chunk[0][0] * 1000))
        gyro_items = [gpmf.u64(b"STMP", stmp), gpmf.u32(b"TSMP", start + len(chunk)), gpmf.text(b"STNM", "Gyroscope"),
                      gpmf.text(b"SIUN", "rad/s"), gpmf.i16(b"SCAL", GOPRO_GYRO_SCALE), gpmf.matrix(GOPRO_MATRIX),
                      gpmf.triples(b"GYRO", gyro)]
        accl_items = [gpmf.u64(b"STMP", stmp), gpmf.text(b"SIUN", "m/s\xb2"), gpmf.i16(b"SCAL", GOPRO_ACCL_SCALE),
                      gpmf.matrix(GOPRO_MATRIX), gpmf.triples(b"ACCL", accl)]
        payloads.append(gpmf.container(b"DEVC", gpmf.text(b"DVNM", "Camera"), gpmf.container(b"STRM", *gyro_items),
                                       gpmf.container(b"STRM", *accl_items)))
        durations.append(len(chunk))
    data, offsets = mp4.inject_metadata_track(video, 1000, durations, [len(p) for p in payloads],
                                              handler_name="GoPro MET", entry_type=b"gpmd")
    out = bytearray(data)
    for at, p in zip(offsets, payloads):
        out[at:at + len(p)] = p
    return gpmf.add_user_data(bytes(out), [mp4.box(b"GPMF", gpmf.container(b"DEVC", gpmf.text(b"MINF", "HERO9 Black"))),
                                           mp4.box(b"free", b"GPRO" + b"\0" * 12 + b"HERO9 Black\0")])


def sony_orientation(letters):
    """The 16-bit orientation item: one nibble a letter, first letter lowest, X x Y y Z z."""
    v = 0
    for k, letter in enumerate(letters):
        v |= "XxYyZz".index(letter) << (4 * k)
    return struct.pack(">H", v)


def sony_track(video, samples, fps):
    """One real-time metadata block a frame holding the samples of that frame's time, and
    the camera's XML at the end."""
    frames = int(round(samples[-1][0] * fps / 1000.0))
    blocks = []
    for f in range(frames):
        start, end = f * 1000.0 / fps, (f + 1) * 1000.0 / fps
        chunk = [s for s in samples if start <= s[0] < end]
        gyro = [[clamp16(v * SONY_GYRO_SCALE) for v in sensor_axes(SONY_LETTERS, s[1])] for s in chunk]
        accl = [[clamp16(v / GRAVITY * SONY_ACCL_SCALE) for v in sensor_axes(SONY_LETTERS, s[2])] for s in chunk]
        packs = [rtmd.pack(0xE435, rtmd.u32s(SONY_RATE_HZ)), rtmd.pack(0xE439, struct.pack(">f", SONY_GYRO_SCALE)),
                 rtmd.pack(0xE43A, sony_orientation(SONY_TAG_LETTERS)), rtmd.pack(0xE43B, rtmd.imu_list(gyro)),
                 rtmd.pack(0xE445, rtmd.u32s(SONY_RATE_HZ)), rtmd.pack(0xE449, struct.pack(">f", SONY_ACCL_SCALE)),
                 rtmd.pack(0xE44A, sony_orientation(SONY_TAG_LETTERS)), rtmd.pack(0xE44B, rtmd.imu_list(accl))]
        blocks.append(b"\x00\x1c" + bytes(26) + b"".join(packs))
    timescale = int(round(fps * 1000))
    data, offsets = mp4.inject_metadata_track(video, timescale, [1000] * len(blocks), [len(b) for b in blocks],
                                              handler_name="Timed Metadata", entry_type=b"rtmd")
    out = bytearray(data)
    for at, b in zip(offsets, blocks):
        out[at:at + len(b)] = b
    return bytes(out) + mp4.box(b"free", rtmd.device_xml("ILCE-7M4", "FE 24-70mm F2.8 GM"))


def insta360_trailer(video, samples):
    """The camera's trailer after the video: its settings message, then raw 16-bit motion
    entries (µs stamp, offset-binary accelerometer and gyroscope words) on a clock that reads
    the first frame's stamp at the clip's time 0."""
    with tempfile.TemporaryDirectory() as scratch:
        pb = insta360.compile_proto(scratch)
    m = pb.ExtraMetadata()
    m.camera_type = INSTA360_MODEL
    m.is_raw_gyro = True
    m.gyro_cfg_info.acc_range, m.gyro_cfg_info.gyro_range = INSTA360_ACCL_RANGE, INSTA360_GYRO_RANGE
    m.first_frame_timestamp = INSTA360_FIRST_FRAME_US
    gyro_scale, accl_scale = 32768 / INSTA360_GYRO_RANGE, 32768 / INSTA360_ACCL_RANGE
    motion = bytearray()
    for t_ms, gyro, accl in samples:
        a = [clamp16(v / GRAVITY * accl_scale) for v in sensor_axes(INSTA360_LETTERS, accl)]
        g = [clamp16(v * gyro_scale) for v in sensor_axes(INSTA360_LETTERS, gyro)]
        motion += struct.pack("<Q6H", INSTA360_FIRST_FRAME_US + int(round(t_ms * 1000)), *[v + 32768 for v in a + g])
    return video + insta360.trailer([(1, m.SerializeToString(), 0), (3, bytes(motion), 0)], True)


def main():
    folder, out = sys.argv[1], sys.argv[2]
    camera = sys.argv[3] if len(sys.argv) > 3 else "gopro"
    with open(os.path.join(folder, "clip.json")) as f:
        clip = json.load(f)
    samples = read_samples(folder)
    with tempfile.TemporaryDirectory() as scratch:
        video = encode_video(folder, clip["fps"], os.path.join(scratch, "frames.mp4"))
    if camera == "gopro":
        data = gopro_track(video, samples)
    elif camera == "sony":
        data = sony_track(video, samples, clip["fps"])
    elif camera == "insta360":
        data = insta360_trailer(video, samples)
    else:
        raise SystemExit(f"unknown camera {camera}")
    tmp = f"{out}.{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
