"""Writes projects whose embedded file metadata record is damaged into the folder given:
"<i>.vantorix" for i from 0 to 299, each the same clip of 10 s at 30 fps whose motion (300
samples and 100 orientations) is only in "file_metadata", with one to three bytes of the
record's CBOR replaced by others before it is compressed again, validly. The encoders are
those of scripts/vantorix_project.py (basE91, zlib, Debian's cbor2); nothing here uses the
stabiliser's code.

    /usr/bin/python3 make_damaged_records.py <folder>
"""
import math
import os
import random
import sys

import cbor2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
import vantorix_project as vp  # noqa: E402

DOCUMENTS = 300


def record_bytes():
    samples = [(t * 10000.0 / 301, (0.2 * math.sin(t / 40.0), 0.1, 0.05), (0.0, 0.0, 9.81), None) for t in range(300)]
    quaternions = [(round(t * 1e5), (0.0, 0.0, math.sin(t / 200.0), math.cos(t / 200.0))) for t in range(100)]
    record = vp.file_metadata_map(samples=samples, quaternions=quaternions, detected_source="Synthetic logger")
    return cbor2.dumps(record)


def document(metadata_text):
    return {"title": "Vantorix data file", "version": 3, "app_version": "1.6.2", "videofile": "clip.mp4",
            "video_info": {"width": 1920, "height": 1080, "rotation": 0.0, "num_frames": 300, "fps": 30.0,
                           "duration_ms": 10000.0, "fps_scale": None},
            "gyro_source": {"filepath": "clip.mp4", "integration_method": 1, "file_metadata": metadata_text}}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(89)
    clean = record_bytes()
    for i in range(DOCUMENTS):
        damaged = bytearray(clean)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(damaged))
            damaged[at] = (damaged[at] + rng.randint(1, 255)) % 256
        vp.write_document(os.path.join(folder, f"{i}.vantorix"), document(vp.compact(bytes(damaged))))


if __name__ == "__main__":
    main(sys.argv[1])
