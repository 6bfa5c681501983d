#!/usr/bin/python3
"""Writes the project documents that the core's import and probe tests read, each named for
what it shows, with the independent encoders of vantorix_project.py.

Usage: scripts/make-test-projects.py [output-dir]   (default: src/core/tests/data/projects)

  compact_members.vantorix   motion data in the compact texts of "gyro_source": samples
                             (with and without each vector), orientations with a repeated
                             timestamp, image orientations and gravity vectors; its motion
                             file is a separate log, so the project's own data count
  embedded_record.vantorix   the motion data only in "file_metadata", a record with samples,
                             an axis text and a source name; its motion file is the video
  corrupt_compact.vantorix   a bad presence byte in "raw_imu", too few bytes for the count of
                             "quaternions", and "file_metadata" that is no zlib stream
  capped_record.vantorix     "file_metadata" and "raw_imu" whose data would be usable but
                             inflate beyond the cap (a sample, then 70 MB of zeros)
  hostile_record.vantorix    lying counts: a record whose sample array claims 2^40
                             elements, and a compact sample list that claims 2^60 samples
  deep_record.vantorix       a record with samples and a member nested 10000 arrays deep
"""
import os
import struct
import sys

import cbor2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vantorix_project as vp  # noqa: E402

CAPPED_ZEROS = 70 * 1000 * 1000  # beyond the 64 MiB floor of the reader's inflate cap


def gyro_project(gyro_source, videofile="file:///nonexistent/clip.mp4", duration_ms=10000.0):
    return {
        "title": "Vantorix data file",
        "version": 3,
        "app_version": "1.6.2",
        "videofile": videofile,
        "video_info": {"width": 1920, "height": 1080, "rotation": 0.0, "num_frames": 300, "fps": 30.0,
                       "duration_ms": duration_ms, "fps_scale": None},
        "gyro_source": gyro_source,
    }


def compact_members():
    samples = [
        (0.0, (1.0, 2.0, 3.0), (0.0, 9.81, 0.0), None),
        (1.0, (4.0, 5.0, 6.0), None, None),
        (2.0, (7.0, 8.0, 9.0), (0.5, 9.5, 0.25), (30.0, 40.0, 50.0)),
    ]
    quaternions = [(0, (0.0, 0.0, 0.0, 1.0)), (1000, (0.0, 0.0, 1.0, 0.0)), (1000, (1.0, 0.0, 0.0, 0.0))]
    image_orientations = [(500, (0.0, 1.0, 0.0, 0.0))]
    gravity = [(0, (0.0, 0.0, -9.81)), (2000, (0.0, 1.0, 2.0)), (2000, (3.0, 4.0, 5.0))]
    return gyro_project({
        "filepath": "file:///nonexistent/log.csv",
        "lpf": 0.0,
        "mf": 0,
        "integration_method": 1,
        "imu_orientation": "XYZ",
        "raw_imu": vp.compact(vp.sample_bytes(samples)),
        "quaternions": vp.compact(vp.quaternion_bytes(quaternions)),
        "image_orientations": vp.compact(vp.quaternion_bytes(image_orientations)),
        "gravity_vectors": vp.compact(vp.vector_bytes(gravity)),
        "smoothed_quaternions": "not read",
    })


def embedded_record():
    samples = [(float(t), (0.1 * t, 0.2, 0.3), (0.0, 9.81, 0.0), None) for t in range(4)]
    record = vp.file_metadata_map(samples=samples, imu_orientation="yxz", detected_source="Synthetic logger",
                                  frame_rate=30.0)
    return gyro_project({
        "filepath": "file:///nonexistent/clip.mp4",
        "integration_method": 1,
        "file_metadata": vp.file_metadata_text(record),
    })


def corrupt_compact():
    bad_presence = bytearray(vp.sample_bytes([(0.0, (1.0, 2.0, 3.0), None, None)]))
    bad_presence[16] = 2  # the presence byte of "gyro"
    short_quaternions = vp.quaternion_bytes([(0, (0.0, 0.0, 0.0, 1.0)), (1, (0.0, 0.0, 0.0, 1.0))])
    short_quaternions = struct.pack("<Q", 3) + short_quaternions[8:]
    return gyro_project({
        "filepath": "file:///nonexistent/log.csv",
        "raw_imu": vp.compact(bytes(bad_presence)),
        "quaternions": vp.compact(short_quaternions),
        "file_metadata": vp.base91_encode(b"no zlib stream here"),
    })


def capped_record():
    sample = [(0.0, (1.0, 2.0, 3.0), None, None)]
    zeros = bytes(CAPPED_ZEROS)
    record = vp.file_metadata_map(samples=sample)
    return gyro_project({
        "filepath": "file:///nonexistent/clip.mp4",
        "file_metadata": vp.file_metadata_text(record, trailing=zeros),
        "raw_imu": vp.compact(vp.sample_bytes(sample) + zeros),
    })


def hostile_record():
    # A map of one member, "raw_imu", whose array head claims 2^40 elements and holds one.
    lying_array = b"\xa1" + cbor2.dumps("raw_imu") + b"\x9b" + struct.pack(">Q", 1 << 40)
    lying_array += cbor2.dumps({"timestamp_ms": 0.0, "gyro": [1.0, 2.0, 3.0], "accl": None, "magn": None})
    lying_samples = struct.pack("<Q", 1 << 60) + vp.sample_bytes([(0.0, None, None, None)])[8:]
    return gyro_project({
        "filepath": "file:///nonexistent/log.csv",
        "file_metadata": vp.compact(lying_array),
        "raw_imu": vp.compact(lying_samples),
    })


def deep_record():
    # Samples, then a free JSON member nested 10000 arrays deep.
    record = vp.file_metadata_map(samples=[(0.0, (1.0, 2.0, 3.0), None, None)])
    del record["additional_data"]
    payload = bytearray(cbor2.dumps(record))
    payload[0] += 1  # one member more
    payload += cbor2.dumps("additional_data") + b"\x81" * 10000 + b"\xf6"
    return gyro_project({
        "filepath": "file:///nonexistent/clip.mp4",
        "file_metadata": vp.compact(bytes(payload)),
    })


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "core", "tests", "data", "projects")
    os.makedirs(out, exist_ok=True)
    for name, make in [("compact_members", compact_members), ("embedded_record", embedded_record),
                       ("corrupt_compact", corrupt_compact), ("capped_record", capped_record),
                       ("hostile_record", hostile_record), ("deep_record", deep_record)]:
        vp.write_document(os.path.join(out, f"{name}.vantorix"), make())


if __name__ == "__main__":
    main()
