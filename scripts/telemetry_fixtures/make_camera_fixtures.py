#!/usr/bin/env python3
"""Makes the files of the Kandao, QooCam EGO, Vuze, CAMM and Freefly reader tests in the
folder given.

The MP4 and MOV files start as small clips made by ffmpeg. Camera-motion and Freefly tracks
are injected by the `mp4` module; the QooCam boxes are appended after the movie box and the
Vuze boxes go into a second "udta" of the movie box, so that the file's own chunk offsets
stay valid. The Vuze calibrations are written by OpenCV's FileStorage. manifest.json records
what each file holds.

Usage: make_camera_fixtures.py OUTPUT_FOLDER
"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile

try:
    import cv2
    import numpy
except ImportError:  # OpenCV's bindings come with the Debian Python
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4  # noqa: E402

FREEFLY_TEXT = b"com.freeflysystems.frame-metadata"


def ffmpeg_clip(folder, name, rate, container="mp4"):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size=64x48:rate={rate}:duration=1", "-c:v", "mpeg4", "-f", container, path], check=True)
    with open(path, "rb") as f:
        return f.read()


# Camera motion metadata: a reserved u16, the type, the payload; all little-endian.
def camm(kind, payload):
    return struct.pack("<HH", 0, kind) + payload


def camm_samples():
    """(name, bytes) of the samples of the main CAMM fixture, in order."""
    return [
        ("type only", struct.pack("<HH", 0, 2)),
        ("angle axis", camm(0, struct.pack("<3f", 0.0, 0.0, math.pi / 2))),
        ("exposure", camm(1, struct.pack("<ii", 5_000_000, 33_000_000))),
        ("exposure 11 bytes", camm(1, struct.pack("<i", 1) + b"\0\0\0")),
        ("gyro 15 bytes", camm(2, struct.pack("<2f", 9.0, 9.0) + b"\0\0\0")),
        ("gyro", camm(2, struct.pack("<3f", 0.5, -0.25, 0.125))),
        ("accel", camm(3, struct.pack("<3f", 0.0, 9.80665, -1.5))),
        ("position", camm(4, struct.pack("<3f", 1.0, 2.0, 3.0))),
        ("gps short", camm(5, struct.pack("<3d", 48.8584, 2.2945, 35.5))),
        ("gps full 59 bytes", camm(6, struct.pack("<di2d", 1.0, 3, 1.0, 2.0) + b"\0" * 23)),
        ("gps full fix 3", camm(6, struct.pack("<di2df6f", 1700000000.25, 3, 51.5, -0.125, 12.5, *([1.0] * 6)))),
        ("gps full fix 0", camm(6, struct.pack("<di2df6f", 1700000001.5, 0, 51.0, -0.5, 10.0, *([0.0] * 6)))),
        ("gps full fix -1", camm(6, struct.pack("<di2df6f", 1700000002.0, -1, 50.0, -1.0, 8.0, *([0.0] * 6)))),
        ("magnetic field", camm(7, struct.pack("<3f", 20.0, -5.0, 40.0))),
        ("unknown type 9", camm(9, b"\x01\x02\x03\x04\x05\x06\x07\x08")),
        ("exposure again", camm(1, struct.pack("<ii", 5_000_000, 20_000_000))),
    ]


def write_camm(folder, scratch, manifest):
    source = ffmpeg_clip(scratch, "camm-source.mp4", 25)
    samples = camm_samples()
    # The first sample lasts 1.5 s, so the decoded ones start at 1500 ms, 10 ms apart.
    durations = [1500] + [10] * (len(samples) - 1)
    data, offsets = mp4.inject_metadata_track(source, timescale=1000, durations=durations,
                                              sizes=[len(s) for _, s in samples], handler_name="CameraMetadataMotionHandler",
                                              entry_type=b"camm", payloads=[s for _, s in samples])
    with open(os.path.join(folder, "camm.mp4"), "wb") as f:
        f.write(data)
    starts = [sum(durations[:i]) for i in range(len(samples))]
    manifest["camm.mp4"] = {"samples": [n for n, _ in samples], "starts_ms": starts, "file_size": len(data)}

    # Two tracks, one gyroscope sample each; the first track in the file comes first.
    two = source
    for rate in (1.0, 2.0):
        two, _ = mp4.inject_metadata_track(two, timescale=600, durations=[60], sizes=[16], entry_type=b"camm",
                                           payloads=[camm(2, struct.pack("<3f", rate, 0.0, 0.0))])
    with open(os.path.join(folder, "camm-two-tracks.mp4"), "wb") as f:
        f.write(two)
    with open(os.path.join(folder, "plain.mp4"), "wb") as f:
        f.write(source)
    # The recording ends 5 bytes into its last sample.
    cut, _ = mp4.inject_metadata_track(source, timescale=600, durations=[60, 60], sizes=[16, 16], entry_type=b"camm",
                                       payloads=[camm(2, struct.pack("<3f", 1.0, 0.0, 0.0))] * 2, moov_first=True,
                                       missing_bytes=11)
    with open(os.path.join(folder, "camm-cut-short.mp4"), "wb") as f:
        f.write(cut)


def klv(key, kind, size, repeat, payload):
    out = key + bytes([ord(kind), size]) + struct.pack(">H", repeat) + payload
    return out + b"\0" * (-len(out) % 4)


def freefly_sample(frame_us, imu_us, rows, scales=True, frts_u32=False):
    """One Freefly metadata sample: 8 bytes of header, then the KLV items."""
    items = b""
    if frts_u32:
        items += klv(b"TYPE", "c", 1, 2, b"LL") + klv(b"FRTS", "?", 8, 1, struct.pack(">II", 1, frame_us))
    # Complex items of a counter and a u64 time.
    items += klv(b"TYPE", "c", 1, 2, b"LJ")
    if not frts_u32:
        items += klv(b"FRTS", "?", 12, 1, struct.pack(">IQ", 1, frame_us))
    items += klv(b"IMTS", "?", 12, 1, struct.pack(">IQ", 2, imu_us))
    if scales:
        # Five floats a structure: one row of a list of rows.
        items += klv(b"CAAC", "f", 20, 1, struct.pack(">5f", 0.001, 0.002, 0.004, 0.0, 0.0))
        items += klv(b"CAGY", "f", 20, 1, struct.pack(">5f", 0.01, 0.02, 0.04, 0.0, 0.0))
    items += klv(b"TYPE", "c", 1, 7, b"Lssssss")
    body = b"".join(struct.pack(">I6h", i, *row) for i, row in enumerate(rows))
    items += klv(b"ACGY", "?", 16, len(rows), body)
    return b"\0" * 8 + items


def freefly_file(folder, source, name, samples, timescale=30000, **inject):
    data, _ = mp4.inject_metadata_track(source, timescale=timescale, durations=[1001] * len(samples),
                                        sizes=[len(s) for s in samples], handler_name=FREEFLY_TEXT.decode(),
                                        entry_type=b"mebx", payloads=samples, **inject)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    return data


def write_freefly(folder, scratch, manifest):
    source = ffmpeg_clip(scratch, "freefly-source.mov", 30, "mov")
    rows = [(100 + i, -200, 300, 10 * i, 20, -30) for i in range(10)]
    main = [
        b"\0\0\0\0",                                      # skipped unread
        freefly_sample(0, 1_000_000, rows),
        b"\0" * 10,                                      # read, yields nothing
        freefly_sample(33_333, 1_010_000, rows, scales=False),
        freefly_sample(66_667, 1_020_000, rows, scales=False),
        freefly_sample(100_000, 1_030_000, rows, scales=False),
    ]
    freefly_file(folder, source, "freefly.mov", main)
    manifest["freefly.mov"] = {"rows": rows, "frame_timestamps": [0, 33333, 66667, 100000],
                               "imu_timestamps": [1_000_000, 1_010_000, 1_020_000, 1_030_000]}

    # A frame time stored as u32 skips the rest of its group.
    single = klv(b"TYPE", "c", 1, 7, b"Lssssss") + klv(b"ACGY", "?", 16, 1, struct.pack(">I6h", 0, 1, 2, 3, 4, 5, 6))
    variants = [
        freefly_sample(0, 1_000_000, rows),
        freefly_sample(10, 1_000_000, rows, frts_u32=True),
        b"\0" * 8 + klv(b"TMPC", "f", 4, 1, struct.pack(">f", 21.5)),   # no TYPE: items from byte 8
        b"\0" * 10 + b"TYPE" + b"\0\0",                               # TYPE in the last 7 bytes
        b"\0" * 8 + single,                                            # one structure of ACGY
    ]
    freefly_file(folder, source, "freefly-variants.mov", variants)
    # The metadata track before the video: the video is never looked at.
    freefly_file(folder, source, "freefly-meta-first.mov", main, track_first=True)
    # A first metadata track without sample sizes is passed over for the second.
    first = freefly_file(scratch, source, "freefly-unusable.mov", [b"\0" * 20], drop_box=b"stsz")
    freefly_file(folder, first, "freefly-second-track.mov", main[:2])
    # A first metadata track whose media timescale is 0.
    first = freefly_file(scratch, source, "freefly-timescale-0.mov", [b"\0" * 20], timescale=0)
    freefly_file(folder, first, "freefly-after-timescale-0.mov", main[:2])


def calibration_yaml(scratch, name, data_k, coefficients, coefficients_as_matrix=False):
    """The calibration text as OpenCV's FileStorage writes it."""
    path = os.path.join(scratch, name)
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.startWriteStruct("CamModel_V2_Set", cv2.FileNode_MAP)
    for cam in ("CAM_0", "CAM_1"):
        fs.startWriteStruct(cam, cv2.FileNode_MAP)
        fs.write("K", numpy.array(data_k, dtype=numpy.float64).reshape(3, 3))
        if coefficients_as_matrix:
            fs.write("DistortionCoeffs", numpy.array(coefficients, dtype=numpy.float64).reshape(1, -1))
        else:
            fs.startWriteStruct("DistortionCoeffs", cv2.FileNode_SEQ)
            for c in coefficients:
                fs.write("", float(c))
            fs.endWriteStruct()
        fs.endWriteStruct()
    fs.endWriteStruct()
    fs.release()
    with open(path, "rb") as f:
        return f.read()


def motion_record(t_us, accel, gyro):
    return struct.pack("<HHQ6f", 34, 0, t_us, *accel, *gyro)


def write_vuze(folder, scratch, manifest):
    source = ffmpeg_clip(scratch, "vuze-source.mp4", 25)
    k = [1000.5, 0.0, 960.0, 0.0, 1001.25, 540.0, 0.0, 0.0, 1.0]
    coefficients = [0.1, -0.02, 0.003, -0.0004, 0.00005]
    cali = calibration_yaml(scratch, "cali.yml", k, coefficients)
    motion = b"".join([
        struct.pack("<HH", 12, 0) + b"\0" * 10,
        motion_record(1_000_000, (0.0, 1.0, 0.0), (1.0, 2.0, 360.0)),
        struct.pack("<HH", 14, 0) + b"\0" * 12,
        motion_record(1_010_000, (0.0, 1.0, 0.0), (1.0, 2.0, 360.5)),
        struct.pack("<HH", 32, 0) + b"\0" * 30,
        motion_record(1_020_000, (10.5, 1.0, 0.0), (0.0, 0.0, 0.0)),
        motion_record(1_030_000, (0.25, -0.5, 1.0), (-3.0, 4.0, -5.0)),
    ])
    boxes = (mp4.box(b"modl", b"VuzeVuze XR") + mp4.box(b"rcrp", b"0 0 3840 2160") + mp4.box(b"slno", b"SN123") +
             mp4.box(b"cali", cali) + mp4.box(b"bmdt", motion))
    data = append_to_moov(source, mp4.box(b"udta", boxes))
    with open(os.path.join(folder, "vuze.mp4"), "wb") as f:
        f.write(data)
    manifest["vuze.mp4"] = {"model": " XR", "k": k, "coefficients": coefficients,
                            "width": 3840, "height": 2160}
    # The coefficients written the way "K" is, as a matrix: no lens profile.
    matrix = calibration_yaml(scratch, "cali-matrix.yml", k, coefficients, coefficients_as_matrix=True)
    data = append_to_moov(source, mp4.box(b"udta", mp4.box(b"modl", b"Vuze") + mp4.box(b"slno", b"1") +
                                          mp4.box(b"cali", matrix) + mp4.box(b"bmdt", b"")))
    with open(os.path.join(folder, "vuze-coefficients-matrix.mp4"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "cali.yml"), "wb") as f:
        f.write(cali)


def append_to_moov(data, child):
    boxes = mp4.top_level_boxes(data)
    moov = next(b for b in boxes if b[0] == b"moov")
    assert moov[2] == len(data), "the movie box must end the file"
    content = data[moov[1] + 8:moov[2]] + child
    return data[:moov[1]] + mp4.box(b"moov", content)


def record(name, kind, count, payload):
    return name.encode().ljust(32, b"\0") + kind.encode().ljust(8, b"\0") + struct.pack("<I", count) + payload


def record_list(*records):
    return struct.pack("<I", len(records)) + b"".join(records)


def write_qoocam(folder, scratch, manifest):
    source = ffmpeg_clip(scratch, "qoocam-source.mp4", 25)
    info = b"V_G_RANGE=500 V_A_RANGE=8 OTHER=x"
    imu = b"".join(struct.pack("<Q6h", t, 250, -500, 0, 1, 2, -4) for t in (1000, 2000))
    exp = struct.pack("<II", 7, 2500)
    kfix = record_list(record("MODEL", "CHAR", 14, b"QooCam 3 Ultra"), record("LENS_INDEX", "U8", 1, b"\x01"),
                       record("SERIAL", "U64", 1, struct.pack("<Q", 2**64 - 1)))
    kvar = record_list(record("INFO", "CHAR", len(info), info), record("IMU", "U8", len(imu), imu),
                       record("EXP", "U8", len(exp), exp), record("TEMP", "DOUBLE", 1, struct.pack("<d", 2.0)))
    kvar2 = record_list(record("IMU", "U8", 20, struct.pack("<Q6h", 3000, 500, 0, 0, 0, 0, 0)))
    data = source + mp4.box(b"kfix", kfix) + mp4.box(b"kvar", kvar) + mp4.box(b"kvar", kvar2)
    with open(os.path.join(folder, "qoocam.mp4"), "wb") as f:
        f.write(data)
    manifest["qoocam.mp4"] = {"model": "QooCam 3 Ultra"}


def write_kandao(folder, manifest):
    def gyro_acc(entries):
        out = b"GYROACC=" + b"\0" * 5 + struct.pack("<I", 2000) + b"\0" * 5 + struct.pack("<II", 8, len(entries))
        return out + b"".join(struct.pack("<Q6h", *e) for e in entries)

    body = b"NARWAL_DEVICE_ID=01" + b"KANDAO_IMU_DATA=" + b"\0" * 60
    body += gyro_acc([(1_000_000 + 1000 * i, 16384, 0, -16384, 4096, 0, 0) for i in range(4)])
    body += b"NARWAL_DEVICE_ID=02" + gyro_acc([(2_000_000, 0, 0, 0, 0, 0, 4096)]) + b"\0" * 17
    with open(os.path.join(folder, "kandao.bin"), "wb") as f:
        f.write(body)
    manifest["kandao.bin"] = {"devices": [1, 2]}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = {}
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        write_camm(out, scratch, manifest)
        write_freefly(out, scratch, manifest)
        write_vuze(out, scratch, manifest)
        write_qoocam(out, scratch, manifest)
        write_kandao(out, manifest)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
