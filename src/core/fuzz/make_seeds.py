#!/usr/bin/python3
"""Writes the seed corpora of the core's fuzz targets from the repository's own data: the
sample clip's project and lens profile, the test projects, the lens profile collections
(built in and those of the tests) and the test record. Nothing is invented here beyond a few
records written with the project scripts' independent encoders.

Usage: src/core/fuzz/make_seeds.py <output-dir>   (one folder per target below it)
"""
import gzip
import hashlib
import json
import os
import sys
import zlib
from pathlib import Path

import cbor2

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "scripts"))
import vantorix_project as vp  # noqa: E402

CORE = ROOT / "src" / "core"
PROJECTS = [ROOT / "samples" / "synthetic" / "clip.vantorix"] + sorted((CORE / "tests" / "data" / "projects").glob("*.vantorix"))
COLLECTIONS = [CORE / "data" / "lens_profiles.cbor.gz"] + sorted((CORE / "tests" / "data" / "lens_db").glob("*.cbor.gz"))
MAX_SEED_BYTES = 256 * 1024


def base91_decode(text):
    """The published basE91 decoder; characters outside the alphabet are skipped."""
    table = {c: i for i, c in enumerate(vp.ALPHABET)}
    out = bytearray()
    queue = bits = 0
    value = -1
    for c in text:
        if c not in table:
            continue
        if value < 0:
            value = table[c]
            continue
        value += table[c] * 91
        queue |= value << bits
        bits += 13 if (value & 8191) > 88 else 14
        while bits > 7:
            out.append(queue & 0xFF)
            queue >>= 8
            bits -= 8
        value = -1
    if value >= 0:
        out.append((queue | value << bits) & 0xFF)
    return bytes(out)


def inflate(text, limit=1 << 20):
    """The whole payload, or none when it is damaged or longer than `limit` (one test
    project inflates to 70 MB on purpose: each of its runs would take that)."""
    try:
        stream = zlib.decompressobj()
        payload = stream.decompress(base91_decode(text), limit)
    except zlib.error:
        return None
    return payload if stream.eof else None


def json_form_project(document, record, count=200):
    """The project with the first samples of its embedded record in the JSON forms that
    "gyro_source" may carry instead: samples as arrays and as objects, orientations as an
    object keyed by timestamp. Its motion file is a separate log, so these are read."""
    samples = record["raw_imu"][:count]
    half = len(samples) // 2
    as_arrays = [[s["timestamp_ms"], s["gyro"], s["accl"], s["magn"]] for s in samples[:half]]
    gyro = dict(document["gyro_source"])
    del gyro["file_metadata"]
    gyro["filepath"] = "file:///nonexistent/gyro.csv"
    gyro["raw_imu"] = as_arrays + samples[half:]
    gyro["quaternions"] = {str(int(s["timestamp_ms"] * 1000)): [0.0, 0.0, 0.0, 1.0] for s in samples[:4]}
    return dict(document, gyro_source=gyro)


def json_text(value):
    try:
        return json.dumps(value, ensure_ascii=False, allow_nan=False).encode("utf-8")
    except (TypeError, ValueError):
        return None  # CBOR that JSON cannot spell (bytes, tags, non-finite floats)


def collection_entries(path):
    try:
        entries = cbor2.loads(gzip.decompress(path.read_bytes()))
    except Exception:  # noqa: BLE001 - the broken test collections are meant to fail
        return []
    if not isinstance(entries, list):
        return []
    return [e for e in entries if isinstance(e, list) and len(e) == 2 and isinstance(e[1], dict)]


class Corpus:
    """One target's seeds; larger inputs than the fuzzer's length limit would only be cut."""

    def __init__(self, root, name):
        self.dir = Path(root) / name
        self.dir.mkdir(parents=True, exist_ok=True)

    def add(self, data):
        if data is None:
            return
        if isinstance(data, str):
            data = data.encode("utf-8")
        if len(data) > MAX_SEED_BYTES:
            return
        (self.dir / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    profiles = Corpus(out, "lens_profile")
    db_files = Corpus(out, "lens_db_file")
    db_collections = Corpus(out, "lens_db_collection")
    compact = Corpus(out, "file_metadata")
    records = Corpus(out, "file_metadata_cbor")
    projects = Corpus(out, "project_import")

    lens_texts = [(ROOT / "samples" / "synthetic" / "lens.json").read_bytes()]
    for path in PROJECTS:
        text = path.read_bytes()
        projects.add(text)
        document = json.loads(text)
        if "calibration_data" in document:
            lens_texts.append(json_text(document["calibration_data"]))
        text = (document.get("gyro_source") or {}).get("file_metadata")
        if isinstance(text, str) and inflate(text) is not None:
            compact.add(text)
            records.add(inflate(text))
            try:
                record = cbor2.loads(inflate(text))
            except (RecursionError, cbor2.CBORDecodeError):
                continue  # records made to fail, one nested 10000 arrays deep
            if isinstance(record, dict) and isinstance(record.get("raw_imu"), list) and record["raw_imu"]:
                projects.add(json_text(json_form_project(document, record)))
    for path in COLLECTIONS:
        raw = path.read_bytes()
        db_collections.add(raw)
        try:
            db_collections.add(gzip.decompress(raw))
        except (OSError, EOFError, zlib.error):
            pass
        for _key, value in collection_entries(path):
            lens_texts.append(json_text(value))
    for text in lens_texts:
        profiles.add(text)
        db_files.add(text)

    records.add((CORE / "tests" / "data" / "file_metadata_default.cbor").read_bytes())
    samples = [(float(t), (0.1 * t, 0.2, 0.3), (0.0, 9.81, 0.0), (1.0, 2.0, 3.0) if t % 2 else None) for t in range(4)]
    quaternions = [(t * 1000, (0.0, 0.0, 0.0, 1.0)) for t in range(3)]
    for record in (vp.file_metadata_map(samples=samples, imu_orientation="yxz", detected_source="Synthetic", frame_rate=30.0),
                   vp.file_metadata_map(quaternions=quaternions)):
        records.add(cbor2.dumps(record))
        compact.add(vp.file_metadata_text(record))


if __name__ == "__main__":
    main()
