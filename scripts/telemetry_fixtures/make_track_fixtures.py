#!/usr/bin/env python3
"""Makes the MP4 files of the telemetry track-walk tests in the folder given.

Each file is a small video (and tone) made by ffmpeg, with a timed-metadata track injected by
the `mp4` module. manifest.json records, per file, what the writer put in: the track's
timescale, the sizes, durations and file offsets of its samples, where the track stands
among the tracks, and the first video track's header matrix as the file stores it.

Usage: make_track_fixtures.py OUTPUT_FOLDER
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4  # noqa: E402

PICTURE = ["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2"]
TONE = ["-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:duration=2"]


def ffmpeg_file(folder, rotate):
    """A two-second clip with picture and tone; the rotation is set on a stream copy, since
    an encoding run turns the picture instead of writing the matrix."""
    plain = os.path.join(folder, "source.mp4")
    if not os.path.exists(plain):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *PICTURE, *TONE, "-c:v", "mpeg4", "-c:a", "aac",
                        "-f", "mp4", plain], check=True)
    path = os.path.join(folder, f"source-rotate{rotate}.mp4")
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                        f"rotate={rotate}", "-f", "mp4", path], check=True)
    with open(path, "rb") as f:
        return f.read()


# name: (video rotation, track arguments)
FIXTURES = {
    # Samples of 0 to 4 bytes between larger ones, at the NTSC frame period of 90 kHz.
    "meta-after-rotated-video.mp4": (90, dict(timescale=90000, durations=[3003] * 7, sizes=[16, 10, 4, 0, 30, 2, 7])),
    "meta-before-video.mp4": (180, dict(timescale=90000, durations=[3003] * 3, sizes=[8, 8, 8], track_first=True)),
    "meta-timescale-2.mp4": (0, dict(timescale=2, durations=[1, 2, 2], sizes=[6, 6, 6])),
    # At one tick a second, sample 2147 ends beyond 2^63 microseconds.
    "meta-time-overflow.mp4": (0, dict(timescale=1, durations=[0xFFFFFFFF] * 2200, sizes=[5] * 2200)),
    # The recording ends inside its last metadata sample.
    "meta-cut-short.mp4": (0, dict(timescale=1000, durations=[100] * 4, sizes=[40] * 4, moov_first=True,
                                   missing_bytes=10)),
    "meta-rotate-270.mp4": (270, dict(timescale=1000, durations=[40] * 2, sizes=[12, 12])),
    # A first metadata track without sample sizes, then a whole one.
    "meta-second-track.mp4": (0, [dict(timescale=1000, durations=[40] * 2, sizes=[9, 9], drop_box=b"stsz"),
                                  dict(timescale=600, durations=[20] * 3, sizes=[11, 11, 11])]),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = {}
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        for name, (rotate, track) in FIXTURES.items():
            source = ffmpeg_file(scratch, rotate)
            data = source
            # Several tracks are injected one after the other; the manifest tells of the last.
            for track in track if isinstance(track, list) else [track]:
                data, offsets = mp4.inject_metadata_track(data, **track)
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            manifest[name] = {
                "rotate_metadata": rotate,
                "video_matrix": mp4.video_track_matrix(source),
                "timescale": track["timescale"],
                "durations": track["durations"],
                "sizes": track["sizes"],
                "offsets": offsets,
                "track_first": track.get("track_first", False),
                "file_size": len(data),
            }
    # Written last and renamed into place: its presence means every file is complete.
    tmp = os.path.join(out, f"manifest.json.{os.getpid()}")
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, os.path.join(out, "manifest.json"))


if __name__ == "__main__":
    main()
