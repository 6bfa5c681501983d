#!/usr/bin/env python3
"""Writes Sony-style real-time metadata blocks, and the MP4 and MXF clips of the Sony reader's
tests, in the folder given.

Blocks are packs of a 16-bit local tag, a 16-bit length and the value, big-endian, behind a
28-byte block header that begins 00 1C. The MP4 clips carry them as the samples of a metadata
track injected into an ffmpeg file (the `mp4` module); the MXF clip carries them in ANC data
elements written by the `mxf` module into an ffmpeg MXF. manifest.json records what went in.

Usage: rtmd.py OUTPUT_FOLDER
       rtmd.py --seeds SEED_FOLDER   (the fuzz targets' seeds: blocks, Cooke records, an MXF)
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4  # noqa: E402
import mxf  # noqa: E402


def pack(tag, value):
    return struct.pack(">HH", tag, len(value)) + value


def u32s(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def gyro_values(frame, count):
    return [[frame * 10 + k, -(frame + k), 100 + k] for k in range(count)]


def imu_list(values):
    return u32s(len(values), 6) + b"".join(struct.pack(">hhh", *v) for v in values)


def cooke_record(serial):
    """A temporal lens record of a prime lens: 'd', 26 field bytes, 'S' and nine characters."""
    fields = bytes([0x40, 0x41, 0x42, 0x43, 0x41, 0x7C, 0x1C, 0x40, 0x40, 0x72]) + bytes([0x40] * 16)
    return b"d" + fields + b"S" + serial.encode().ljust(9)[:9]


def packs(frame, frame_rate=None, gyro_count=4):
    """The packs of one frame: lens, exposure, imager, IMU and Cooke items."""
    items = [
        pack(0x8000, b"\xe0\x00"),  # f/2.0
        pack(0x8001, b"\x10\x96"),  # 1500 m
        pack(0x8005, b"\xe0\x23"),  # 350 mm
        pack(0x8109, u32s(1, 50)),
        pack(0xE304, bytes([0x00, 0x20, 0x23, 0x05, 0x17, 0x12, 0x34, 0x56])),
        pack(0xE405, struct.pack(">HH", 3840, 2160)),
        pack(0xE408, u32s(2)),  # crop scaler
        pack(0xE409, u32s(100, 60)),
        pack(0xE40A, u32s(3840, 2160)),
        pack(0xE40E, u32s(15000 + frame)),  # readout time, µs
        pack(0xE435, u32s(1000)),
        pack(0xE439, struct.pack(">f", 1024.0)),
        pack(0xE43A, b"\x04\x20"),  # XYZ
        pack(0xE43B, imu_list(gyro_values(frame, gyro_count))),
        pack(0xE445, u32s(1000)),
        pack(0xE44B, imu_list([[1, 2, 3]])),
    ]
    if frame_rate is not None:
        items.append(pack(0x8106, u32s(*frame_rate)))
    record = cooke_record(f"SN{frame:07d}")
    nested = pack(0x8300, pack(0xE208, record[:12]) + pack(0xE209, record[12:]))
    return b"".join(items) + nested


def block(frame, **kwargs):
    return b"\x00\x1c" + bytes(26) + packs(frame, **kwargs)


def device_xml(model, lens):
    return (f'<?xml version="1.0"?><NonRealTimeMeta><Device manufacturer="Sony" modelName="{model}" '
            f'serialNo="123"/><Lens modelName="{lens}"/></NonRealTimeMeta>').encode()


def ffmpeg_clip(folder, name, args):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=64x48:rate=25:duration=0.48", *args, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def mp4_clip(source, samples, track_first=False):
    """`source` with the samples as a metadata track at 25 frames a second, and the device
    XML in a free box at its end."""
    data, offsets = mp4.inject_metadata_track(source, 25000, [1000] * len(samples), [len(s) for s in samples],
                                              handler_name="Timed Metadata", entry_type=b"rtmd",
                                              track_first=track_first)
    out = bytearray(data)
    for at, s in zip(offsets, samples):
        out[at:at + len(s)] = s
    return bytes(out) + mp4.box(b"free", device_xml("ILCE-7SM3", "FE 24-70mm F2.8 GM"))


def write_seeds(folder):
    def put(sub, name, data):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        with open(os.path.join(folder, sub, name), "wb") as f:
            f.write(data)

    put("rtmd", "frame.bin", packs(3, frame_rate=(24000, 1001), gyro_count=2))
    put("rtmd", "klv.bin", bytes.fromhex("060e2b34" + "00" * 12) + pack(0x8300, pack(0x8000, b"\xe0\x00")))
    put("rtmd", "corrections.bin", pack(0xE421, u32s(1, 2) + b"\x03" + struct.pack(">f", 0.5) + u32s(1, 0) + b"\x00\x07")
        + pack(0xE416, u32s(0xFFFFFFFF, 16)) + pack(0x8117, u32s(10, 2) + b"\x3c\x00" * 10))
    put("cooke_bin", "temporal.bin", cooke_record("SN1") + b"\x0a\x0d" + b"NLZUIS123456789")
    with tempfile.TemporaryDirectory() as scratch:
        source = ffmpeg_clip(scratch, "seed.mxf", ["-c:v", "mpeg2video", "-t", "0.12", "-f", "mxf"])
        put("mxf", "three-frames.mxf", mxf.insert_anc_elements(source, [mxf.anc_element(packs(k, gyro_count=1))
                                                                        for k in range(3)]))


def main():
    if sys.argv[1] == "--seeds":
        write_seeds(sys.argv[2])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = {}
    frames = 12
    blocks = [block(k) for k in range(frames)]
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        plain = ffmpeg_clip(scratch, "plain.mp4", ["-c:v", "mpeg4", "-f", "mp4"])
        rotated = os.path.join(scratch, "rotated.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(scratch, "plain.mp4"), "-c",
                        "copy", "-metadata:s:v:0", "rotate=90", "-f", "mp4", rotated], check=True)
        with open(rotated, "rb") as f:
            rotated = f.read()

        files = {}
        files["sony.mp4"] = mp4_clip(rotated, blocks)
        # ffmpeg's rotate=90 stores the matrix (0, -1, 1, 0), which reads as 270.
        manifest["sony.mp4"] = {"samples": frames, "rotation": 270, "indices": list(range(frames))}
        # Entries of 4, 10 and 30 bytes (the last not a block), and a block of 29 bytes whose one
        # byte of packs cannot be walked, between real blocks.
        odd = [blocks[0], bytes(4), bytes(10), bytes(30), b"\x00\x1c" + bytes(26) + b"\x80", blocks[1]]
        files["sony-odd-entries.mp4"] = mp4_clip(plain, odd)
        manifest["sony-odd-entries.mp4"] = {"samples": 2, "rotation": 0, "indices": [0, 4]}
        files["sony-track-first.mp4"] = mp4_clip(rotated, blocks[:2], track_first=True)
        manifest["sony-track-first.mp4"] = {"samples": 2, "rotation": None, "indices": [0, 1]}
        files["sony-no-track.mp4"] = plain + mp4.box(b"free", device_xml("ILCE-7SM3", "FE 24-70mm F2.8 GM"))
        manifest["sony-no-track.mp4"] = {"samples": 0, "rotation": None, "indices": []}

        source_mxf = ffmpeg_clip(scratch, "plain.mxf", ["-c:v", "mpeg2video", "-r", "50", "-f", "mxf"])
        anc = [mxf.anc_element(b) for b in (packs(k) for k in range(frames))]
        files["sony.mxf"] = mxf.insert_anc_elements(source_mxf, anc)
        manifest["sony.mxf"] = {"samples": frames, "step_ms": 20.0}
        # The eleventh block says 50 fps in a clip whose descriptor says 25.
        source_25 = ffmpeg_clip(scratch, "plain25.mxf", ["-c:v", "mpeg2video", "-f", "mxf"])
        rate_change = [mxf.anc_element(packs(k, frame_rate=(50, 1) if k == 10 else None)) for k in range(frames)]
        files["sony-rate-change.mxf"] = mxf.insert_anc_elements(source_25, rate_change)
        manifest["sony-rate-change.mxf"] = {"samples": frames, "timestamps_ms": [40.0 * k for k in range(10)] +
                                            [200.0, 220.0]}
        for name, data in files.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            if name.endswith(".mxf"):
                mxf.check_decodes(os.path.join(out, name), 24 if name == "sony.mxf" else frames)
    manifest["gyro"] = [gyro_values(k, 4) for k in range(frames)]
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
