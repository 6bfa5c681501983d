#!/usr/bin/python3
"""Writes the lens profile collections that the lens database tests read.

Each file is named for what it shows. Valid collections are written by cbor2 and gzip; the
broken ones are cut, patched or hand-assembled from those bytes.

    /usr/bin/python3 src/core/tests/data/lens_db/make_collections.py
"""
import gzip
import io
from pathlib import Path

import cbor2

HERE = Path(__file__).resolve().parent


def gz(payload: bytes) -> bytes:
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=buffer, mtime=0) as out:
        out.write(payload)
    return buffer.getvalue()


def enc(value) -> bytes:
    # Canonical form writes every float in its shortest exact width: 2.5 and 1.5 as halves.
    return cbor2.dumps(value, canonical=True)


def profile(identifier="", w=4, h=3, fx=2.5, note=None):
    p = {
        "name": "Test " + (identifier or "profile"),
        "identifier": identifier,
        "calib_dimension": {"w": w, "h": h},
        "fisheye_params": {"camera_matrix": [[fx, 0.0, 2.0], [0.0, fx, 1.5], [0.0, 0.0, 1.0]],
                           "distortion_coeffs": [0.1, 0.2]},
    }
    if note is not None:
        p["note"] = note
    return p


def definite(entries) -> bytes:
    return enc(entries)


def indefinite_array(items: list) -> bytes:
    return b"\x9f" + b"".join(items) + b"\xff"


def write(name: str, data: bytes):
    (HERE / name).write_bytes(data)


# A collection with an indefinite outer array, an indefinite entry, half floats, reserved
# keys, a single-underscore key and one value that is no profile.
entries_payload = indefinite_array([
    enc(["__version", 3]),
    enc(["__notes", {"name": "reserved, not a profile"}]),
    enc(["_underscore.json", profile()]),
    indefinite_array([enc("Acme/Cam/wide.json"), enc(profile("acme-cam-wide", 8, 6, 5.0))]),
    enc(["Acme/bad.json", {"fps": "x"}]),
    enc(["Acme/noid.json", profile(w=40, h=30)]),
])
entries = gz(entries_payload)
write("entries.cbor.gz", entries)
write("other.cbor.gz", gz(definite([["Other/x.json", profile("other-x")]])))
write("empty.cbor.gz", gz(definite([])))
write("version_only.cbor.gz", gz(definite([["__version", 3]])))

# Broken outer layer.
write("truncated.cbor.gz", entries[: len(entries) // 2])
bad_crc = bytearray(entries)
bad_crc[-8] ^= 0x01
write("bad_crc.cbor.gz", bytes(bad_crc))
bad_length = bytearray(entries)
bad_length[-4] ^= 0x01
write("bad_length.cbor.gz", bytes(bad_length))
write("not_gzip.cbor.gz", entries_payload)
write("trailing_garbage.cbor.gz", entries + b"junk")
write("two_members.cbor.gz", entries + gz(definite([["Late/y.json", profile("late-y")]])))

# Broken payload, intact gzip.
write("payload_cut.cbor.gz", gz(entries_payload[:-20]))
write("byte_string.cbor.gz", gz(definite([["Good/a.json", profile("good-a")], ["Bad/b.json", {"note": b"\x00\x01"}]])))
write("integer_map_key.cbor.gz", gz(definite([["Good/a.json", profile("good-a")], ["Bad/b.json", {1: "x"}]])))
deep = 300 * b"\x81" + enc(0)
write("deep_nesting.cbor.gz", gz(b"\x82" + enc(["Good/a.json", profile("good-a")]) + b"\x82" + enc("Bad/b.json") + deep))
write("three_item_entry.cbor.gz", gz(definite([["Good/a.json", profile("good-a")], ["Bad/b.json", profile(), 1]])))
write("integer_entry_key.cbor.gz", gz(definite([["Good/a.json", profile("good-a")], [7, profile()]])))
write("outer_map.cbor.gz", gz(enc({"Good/a.json": profile("good-a")})))
write("tagged_value.cbor.gz", gz(definite([["Good/a.json", profile("good-a")], ["Bad/b.json", cbor2.CBORTag(1, 0)]])))
write("second_item.cbor.gz", gz(definite([["Good/a.json", profile("good-a")]]) + enc(1)))

# Inflates to a little over 10 MiB: within the default limit, above a smaller one.
write("inflates_10mib.cbor.gz", gz(definite([["Big/a.json", profile("big-a", note="n" * (10 << 20))]])))

# Entries that are no profiles and profiles under a key already taken, several of each.
write("unusable_entries.cbor.gz", gz(definite(
    [["Good/a.json", profile("good-a")]] + [[f"Bad/{i}.json", {"fps": "x"}] for i in range(5)]
    + [[f"Again/{i}.json", profile("good-a")] for i in range(3)])))
