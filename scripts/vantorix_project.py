"""Writes project documents of the desktop application (".vantorix", JSON) from Python, with
encoders of its own: basE91 from the published algorithm, Python's zlib and Debian's cbor2.
Nothing here uses the stabiliser's code, so a document written here checks our reader
against an independent writer.

Compact forms (basE91 text of a zlib stream of a little-endian record):
  samples       u64 count, then per sample f64 timestamp_ms and, for gyro, accl and magn,
                a presence byte (0 or 1) followed by three f64 when present
  quaternions   u64 count, then per entry i64 timestamp (us) and f64 x, y, z, w
  vectors       u64 count, then per entry i64 timestamp (us) and f64 x, y, z
  file metadata the record's CBOR map (19 members)
"""
import json
import struct
import zlib

import cbor2

ALPHABET = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
            "!#$%&()*+,./:;<=>?@[]^_`{|}~\"")


def base91_encode(data):
    out = []
    queue = bits = 0
    for byte in data:
        queue |= byte << bits
        bits += 8
        if bits > 13:
            value = queue & 8191
            if value > 88:
                queue >>= 13
                bits -= 13
            else:
                value = queue & 16383
                queue >>= 14
                bits -= 14
            out.append(ALPHABET[value % 91] + ALPHABET[value // 91])
    if bits:
        out.append(ALPHABET[queue % 91])
        if bits > 7 or queue > 90:
            out.append(ALPHABET[queue // 91])
    return "".join(out)


def compact(payload):
    """basE91 text of a zlib stream (level 9) of the bytes."""
    return base91_encode(zlib.compress(payload, 9))


def sample_bytes(samples):
    """samples: (timestamp_ms, gyro or None, accl or None, magn or None) tuples."""
    out = bytearray(struct.pack("<Q", len(samples)))
    for t, *vectors in samples:
        out += struct.pack("<d", t)
        for v in vectors:
            if v is None:
                out += b"\x00"
            else:
                out += b"\x01" + struct.pack("<3d", *v)
    return bytes(out)


def quaternion_bytes(entries):
    """entries: (timestamp_us, (x, y, z, w)) pairs, written in the given order."""
    out = bytearray(struct.pack("<Q", len(entries)))
    for t, q in entries:
        out += struct.pack("<q4d", t, *q)
    return bytes(out)


def vector_bytes(entries):
    """entries: (timestamp_us, (x, y, z)) pairs, written in the given order."""
    out = bytearray(struct.pack("<Q", len(entries)))
    for t, v in entries:
        out += struct.pack("<q3d", t, *v)
    return bytes(out)


def file_metadata_map(samples=(), quaternions=(), imu_orientation=None, detected_source=None, frame_rate=None):
    """The record's CBOR map, all 19 members in the record's order."""
    return {
        "imu_orientation": imu_orientation,
        "raw_imu": [{"timestamp_ms": float(t),
                     "gyro": None if g is None else [float(x) for x in g],
                     "accl": None if a is None else [float(x) for x in a],
                     "magn": None if m is None else [float(x) for x in m]} for t, g, a, m in samples],
        "quaternions": {int(t): [float(x) for x in q] for t, q in quaternions},
        "gravity_vectors": None,
        "image_orientations": None,
        "detected_source": detected_source,
        "frame_readout_time": None,
        "frame_readout_direction": "TopToBottom",
        "frame_rate": frame_rate,
        "camera_identifier": None,
        "lens_profile": None,
        "lens_positions": {},
        "lens_params": {},
        "digital_zoom": None,
        "has_accurate_timestamps": False,
        "additional_data": None,
        "per_frame_time_offsets": [],
        "camera_stab_data": [],
        "mesh_correction": [],
    }


def file_metadata_text(record_map, trailing=b""):
    """The compact text of a record map; `trailing` bytes follow the CBOR map inside the
    zlib stream (a reader ignores them)."""
    return compact(cbor2.dumps(record_map) + trailing)


def write_document(path, document):
    """Two-space indentation, ": " between key and value, no newline at the end."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(document, indent=2, ensure_ascii=False))
