#!/usr/bin/env python3
"""Makes the DJI files of the telemetry tests in the folder given.

The metadata samples are `ProductMeta` messages encoded by python3-protobuf from
dji_meta.proto (compiled by protoc at run time), injected by the `mp4` module into a small
ffmpeg clip as a "DJI meta" track with a "djmd" sample entry. The same camera motion is
also written as a flight-record CSV, once on its own and once beside a clip without
telemetry. dji.json records what was written and what a reading must give, computed here
from the stored values.

Usage: dji.py OUTPUT_FOLDER
"""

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
sys.path.insert(0, HERE)
import mp4  # noqa: E402

FRAMES = 12
FRAME_US = 40000  # 25 fps
FIRST_US = 1_000_000
PER_FRAME = 8
SENSOR_FPS = 50.0
VIDEO_FPS = 25.0
READOUT_NS = 16_000_000
FOCAL = 123.25
COEFFICIENTS = [0.1, -0.02, 0.003, -0.0004]
PRODUCT = "DJI Osmo Action DJI 4"
BAD_SAMPLE = 5  # an undecodable sample: a length past its end
FLIPPED = {3, 4, 9}  # frames whose quaternions are stored with the other sign

R = (0.5, -0.5, -0.5, 0.5)
J = (0.0, 0.0, 1.0, 0.0)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def hamilton(a, b):
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return (aw * bw - ax * bx - ay * by - az * bz, aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx, aw * bz + ax * by - ay * bx + az * bw)


def motion(t):
    """The camera's attitude at t seconds: a slow turn about a wandering axis."""
    angle = 0.6 * math.sin(2.0 * t) + 0.3 * t
    axis = (math.cos(t), math.sin(t), 0.5)
    n = math.sqrt(sum(c * c for c in axis))
    s = math.sin(angle / 2) / n
    return (math.cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s)


def compile_proto(scratch):
    subprocess.run(["protoc", f"--proto_path={HERE}", f"--python_out={scratch}", "dji_meta.proto"], check=True)
    sys.path.insert(0, scratch)
    import dji_meta_pb2  # noqa: E402
    return dji_meta_pb2


def add_clip_meta(m):
    c = m.clip_meta
    c.clip_meta_header.product_name = PRODUCT
    c.clip_meta_header.product_sn = "SN0001"
    c.clip_meta_header.clip_timestamp = 1700000000
    c.distortion_coefficients.coeffients.extend(COEFFICIENTS)
    c.sensor_readout_time.readout_time = READOUT_NS
    c.digital_focal_length.focal_length = FOCAL
    c.sensor_fps.sensor_frame_rate = SENSOR_FPS
    m.stream_meta.video_stream_meta.framerate = VIDEO_FPS
    m.stream_meta.video_stream_meta.resolution_width = 160


def samples_and_expectation(pb, clip_alone=False):
    """The samples of a clip, and what a reading must give for each. With `clip_alone` the
    clip metadata comes in a sample of its own before the first frame's."""
    samples = []
    expected = []
    previous = None
    flipped = False
    base = None
    if clip_alone:
        m = pb.ProductMeta()
        add_clip_meta(m)
        samples.append(m.SerializeToString())
        expected.append({"sample_index": 0, "quaternions": None, "clip": True})
    for i in range(FRAMES):
        index = len(samples)
        if i == BAD_SAMPLE:
            samples.append(b"\x0a\x20\x01\x02\x03\x04")
            continue
        m = pb.ProductMeta()
        if i == 0 and not clip_alone:
            add_clip_meta(m)
        ts = FIRST_US + i * FRAME_US
        m.frame_meta.frame_meta_header.frame_timestamp = ts
        m.frame_meta.frame_meta_header.frame_seq_num = i
        att = m.frame_meta.imu_frame_meta.imu_attitude_after_fusion
        att.offset = 0.5
        for k in range(PER_FRAME):
            q = motion((ts + k * FRAME_US / PER_FRAME) / 1e6)
            if i in FLIPPED:
                q = tuple(-c for c in q)
            e = att.attitude.add()
            e.quaternion_w, e.quaternion_x, e.quaternion_y, e.quaternion_z = q
        samples.append(m.SerializeToString())

        # What the reading must give, from the values as stored (single precision). The
        # first frame time is the origin of all attitude times.
        if base is None:
            base = ts
        ratio = VIDEO_FPS / SENSOR_FPS
        step = 1000.0 / max(SENSOR_FPS, 1.0)
        frame_ms = (ts - base) / 1000.0
        quats = []
        for k, e in enumerate(att.attitude):
            q = (f32(e.quaternion_w), f32(e.quaternion_x), f32(e.quaternion_y), f32(e.quaternion_z))
            p = hamilton(hamilton(J, q), R)
            if previous is not None and math.dist(p, previous) > 1.5:
                flipped = not flipped
            previous = p
            out = tuple(-c for c in p) if flipped else p
            t = ((k - f32(att.offset)) / PER_FRAME * step + frame_ms) / ratio
            quats.append([t, *out])
        expected.append({"sample_index": index, "quaternions": quats, "clip": i == 0 and not clip_alone})
    return samples, expected


def metadata_clip(source, samples, path):
    data, offsets = mp4.inject_metadata_track(source, timescale=1000, durations=[40] * len(samples),
                                              sizes=[len(s) for s in samples], handler_name="DJI meta",
                                              entry_type=b"djmd")
    data = bytearray(data)
    for at, s in zip(offsets, samples):
        data[at:at + len(s)] = s
    with open(path, "wb") as f:
        f.write(data)
    return offsets


def ffmpeg_clip(path, size="160x120"):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=25:duration={FRAMES / 25}", "-c:v", "mpeg4", "-f", "mp4", path],
                   check=True)
    with open(path, "rb") as f:
        return f.read()


def flight_csv(path):
    """A flight record of the same motion: a preamble line, the header, a first row at time 0."""
    rows = []
    for n in range(10):
        t = 0.0 if n == 0 else 0.5 + n * 0.1
        q = motion(t)
        rows.append((t, (0.01 * n, -0.02, 1.0), (0.5 * n, 1.5, -2.0), (20.0, -5.0 + n, 40.0), q))
    with open(path, "w", newline="") as f:
        f.write("exported by,fixture\n")
        f.write("Clock:Tick,Clock:offsetTime,IMU_ATTI(0):accelX,IMU_ATTI(0):accelY,IMU_ATTI(0):accelZ,"
                "IMU_ATTI(0):gyroX,IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):magX,IMU_ATTI(0):magY,"
                "IMU_ATTI(0):magZ,IMU_ATTI(0):quatW:D,IMU_ATTI(0):quatX:D,IMU_ATTI(0):quatY:D,IMU_ATTI(0):quatZ:D\r\n")
        for n, (t, a, g, m, q) in enumerate(rows):
            f.write(",".join(repr(v) for v in (n, t, *a, *g, *m, *q)) + "\r\n")
    return {
        "timestamp": rows[1][0],
        "duration": rows[-1][0] - rows[1][0],
        "gyro": [[t, *g] for t, a, g, m, q in rows],
        "quaternions": [[t * 1000.0, *hamilton(q, R)] for t, a, g, m, q in rows],
    }


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "sidecar"), exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        pb = compile_proto(scratch)
        samples, expected = samples_and_expectation(pb)
        source = ffmpeg_clip(os.path.join(scratch, "source.mp4"))
        offsets = metadata_clip(source, samples, os.path.join(out, "dji-clip.mp4"))
        alone, alone_expected = samples_and_expectation(pb, clip_alone=True)
        metadata_clip(source, alone, os.path.join(out, "dji-clip-meta-first.mp4"))
        ffmpeg_clip(os.path.join(out, "sidecar", "clip.mp4"))
    csv_expected = flight_csv(os.path.join(out, "dji-flight.csv"))
    flight_csv(os.path.join(out, "sidecar", "clip.csv"))
    manifest = {
        "offsets": offsets,
        "sizes": [len(s) for s in samples],
        "samples": expected,
        "model": PRODUCT.replace("DJI ", ""),
        "readout_ms": READOUT_NS / 1e6 / (VIDEO_FPS / SENSOR_FPS),
        "focal_length": f32(FOCAL),
        "coefficients": [f32(c) for c in COEFFICIENTS],
        "csv": csv_expected,
        "clip_meta_first": alone_expected,
    }
    tmp = os.path.join(out, f"dji.json.{os.getpid()}")
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, os.path.join(out, "dji.json"))


if __name__ == "__main__":
    main()
