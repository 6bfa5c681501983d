#!/usr/bin/env python3
"""Makes the MP4 files of the Film it reader's tests in the folder given.

Each file is the small clip of make_track_fixtures (video track 0, tone track 1) with sensor
tracks injected by the `mp4` module: timed-metadata tracks whose "mett" sample entries hold
their MIME text right after the entry's type, and whose samples are three big-endian 32-bit
floats, optionally followed by padding. Sample `i` of the injected track `k` (counting the
injected tracks from 0) holds (k + i, i / 2, -i).

Usage: make_filmit_fixtures.py OUTPUT_FOLDER
"""

import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4  # noqa: E402
from make_track_fixtures import ffmpeg_file  # noqa: E402

GYRO = b"application/gyro\0"
ACCEL = b"application/accel\0"


def reading(k, i, size):
    if size < 12:
        return bytes(size)
    return struct.pack(">fff", k + i, i / 2, -i) + bytes(size - 12)


def track(k, mime=None, sizes=(12, 12, 12), ctts=None, first=False, raw=None):
    payloads = [reading(k, i, n) for i, n in enumerate(sizes)]
    if raw is not None:
        payloads[0] = raw
    return dict(timescale=1000, durations=[40] * len(sizes), sizes=list(sizes), payloads=payloads, ctts=ctts,
                track_first=first, entry_payload=None if mime is None else mime)


# name: the injected tracks, in order
FIXTURES = {
    # No entry names a sensor: tracks 2 and 3 are the gyroscope and the accelerometer.
    "filmit-default.mp4": [track(0), track(1, sizes=(12, 12))],
    # The accelerometer first (track 2), then the gyroscope (track 3) with samples of 12, 4, 8,
    # 16 and 20 bytes, the first (0, 1, -2) at -1 ms.
    "filmit-named.mp4": [track(0, ACCEL), track(1, GYRO, sizes=(12, 4, 8, 16, 20), ctts=[-1, 0, 0, 0, 0],
                                                 raw=bytes.fromhex("000000003F800000C0000000"))],
    "filmit-accel-only.mp4": [track(0, ACCEL, first=True)],
    "filmit-gyro-only.mp4": [track(0, GYRO, first=True)],
    # Two gyroscope entries: the later names the track, the earlier one's readings are dropped.
    "filmit-last-wins.mp4": [track(0, GYRO), track(1, GYRO)],
    # Both texts in one entry: the 32 bytes read hold only the first whole.
    "filmit-adjacent-texts.mp4": [track(0, b"application/gyroapplication/accel\0", first=True)],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        source = ffmpeg_file(scratch, 0)
        for name, tracks in FIXTURES.items():
            data = source
            for t in tracks:
                data, _ = mp4.inject_metadata_track(data, **t)
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
    # Written last: its presence means every file is complete.
    with open(os.path.join(out, "done"), "w") as f:
        f.write("\n")


if __name__ == "__main__":
    main()
