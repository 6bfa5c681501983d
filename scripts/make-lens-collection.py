#!/usr/bin/python3
"""Writes the lens profile collection that the library carries.

The collection is one gzip member holding one CBOR array of [key, value] entries: first
["__version", N], then lens profiles keyed by a relative file name. The profiles below are
synthetic examples of our own making, not calibrations of real cameras; they give the
built-in collection its shape until real calibrations are added.

    /usr/bin/python3 scripts/make-lens-collection.py [output]

The output is byte-for-byte reproducible (gzip without a time stamp or file name).
"""
import gzip
import io
import sys
from pathlib import Path

import cbor2

VERSION = 1
DEFAULT_OUTPUT = Path(__file__).resolve().parent.parent / "src" / "core" / "data" / "lens_profiles.cbor.gz"


def profile(name, model, lens, setting, w, h, fps, f, k, identifier="", compatible=()):
    """A fisheye calibration with the optical centre in the middle of the frame."""
    return {
        "name": name,
        "note": "Synthetic example profile",
        "calibrated_by": "Vantorix",
        "camera_brand": "Vantorix",
        "camera_model": model,
        "lens_model": lens,
        "camera_setting": setting,
        "calib_dimension": {"w": w, "h": h},
        "orig_dimension": {"w": w, "h": h},
        "output_dimension": None,
        "frame_readout_time": None,
        "gyro_lpf": None,
        "input_horizontal_stretch": 1.0,
        "input_vertical_stretch": 1.0,
        "num_images": 0,
        "fps": fps,
        "crop": None,
        "official": True,
        "asymmetrical": False,
        "fisheye_params": {
            "RMS_error": 0.0,
            "camera_matrix": [[f, 0.0, w / 2], [0.0, f, h / 2], [0.0, 0.0, 1.0]],
            "distortion_coeffs": list(k),
        },
        "identifier": identifier,
        "calibrator_version": "synthetic",
        "date": "2024-01-01",
        "compatible_settings": list(compatible),
        "sync_settings": None,
        "distortion_model": None,
        "digital_lens": None,
        "digital_lens_params": None,
        "interpolations": None,
        "focal_length": None,
        "crop_factor": None,
        "global_shutter": False,
    }


ENTRIES = [
    ["__version", VERSION],
    [
        "Vantorix/Synthetic_wide_3840x2160_30fps.json",
        profile(
            "Synthetic wide 4K",
            "Synthetic action camera",
            "Wide",
            "4K 16:9",
            3840,
            2160,
            30.0,
            1650.0,
            [0.05, 0.01, -0.004, 0.0005],
            identifier="vantorix-syntheticactioncamera-wide-3840x2160@30000",
            compatible=[
                {"width": 2704, "height": 1520, "identifier": "vantorix-syntheticactioncamera-wide-2704x1520@30000"},
            ],
        ),
    ],
    [
        "Vantorix/Synthetic_linear_1920x1080_60fps.json",
        profile(
            "Synthetic linear 1080p",
            "Synthetic action camera",
            "Linear",
            "1080p 16:9",
            1920,
            1080,
            60.0,
            1400.0,
            [0.01, 0.0, 0.0, 0.0],
        ),
    ],
    [
        "Vantorix/Portrait/Synthetic_wide_2160x3840_30fps.json",
        profile(
            "Synthetic wide 4K portrait",
            "Synthetic action camera",
            "Wide",
            "4K 9:16",
            2160,
            3840,
            30.0,
            1650.0,
            [0.05, 0.01, -0.004, 0.0005],
        ),
    ],
]


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT
    payload = cbor2.dumps(ENTRIES)
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=buffer, mtime=0) as out:
        out.write(payload)
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_bytes(buffer.getvalue())
    print(f"{output}: {len(ENTRIES) - 1} profiles, {len(payload)} bytes of CBOR, {len(buffer.getvalue())} bytes of gzip")


if __name__ == "__main__":
    main()
