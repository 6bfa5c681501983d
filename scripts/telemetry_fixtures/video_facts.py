#!/usr/bin/env python3
"""Makes the files of the video-facts tests in the folder given: ffmpeg clips (MP4, MOV with a
rotation, audio only, MXF, fragmented MP4) under names with odd endings, Blackmagic MOVs (an
ffmpeg MOV with a QuickTime "meta" box naming the maker and a "crop_size" item), MXF files of a
few KLV packets whose header metadata lacks one item or another, sparse MXF files whose picture
descriptor claims gigabytes, short ffmpeg clips of chosen frame counts at the timescales
ffmpeg picks for 30, 29.97 and 59.94 fps, and time-lapse clips of a frame every two seconds,
one an hour and one every two hours. manifest.json records, per file, what ffprobe reports
of it (size, frame rate, duration, frame count, display rotation) or, for the crafted MXF files,
what their packets say.

Usage: video_facts.py OUTPUT_FOLDER
"""

import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blackmagic  # noqa: E402
import mxf  # noqa: E402
import rtmd  # noqa: E402

SOURCE_CLIP = bytes.fromhex("060e2b34025301010d01010101011100")
CDCI_DESCRIPTOR = bytes.fromhex("060e2b34025301010d01010101012800")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def ffprobe_facts(path):
    """What ffprobe says of the first video stream: the reference the reader is held to."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    streams = json.loads(out)["streams"]
    if not streams:
        return {"video": False}
    s = streams[0]
    num, den = (int(v) for v in s["avg_frame_rate"].split("/"))
    rotation = 0
    for side in s.get("side_data_list", []):
        if "rotation" in side:
            rotation = int(side["rotation"])
    facts = {"video": True, "width": s["width"], "height": s["height"], "fps": num / den if den else 0.0,
             "rotation": rotation}
    if "duration" in s:
        facts["duration_s"] = float(s["duration"])
    if "nb_frames" in s:
        facts["frames"] = int(s["nb_frames"])
    return facts


# (rate, frames): lengths at which a frame rate or a frame count computed with one rounding
# too many lands just above the whole number. ffmpeg stores 30 fps at timescale 15360 (512
# ticks a frame) and 29.97 and 59.94 fps at 30000 and 60000 (1001 ticks a frame).
FRAME_COUNT_CLIPS = [("30", 13), ("30", 31), ("30", 49), ("30000/1001", 1), ("30000/1001", 7),
                     ("30000/1001", 247), ("60000/1001", 4), ("60000/1001", 14)]


# (rate, seconds): time-lapse and surveillance clips of a frame every two seconds and one an
# hour, the slowest a camera takes frames at, and one of a frame every two hours. mpeg4 cannot
# count such long frame times; Motion JPEG can.
TIME_LAPSE_CLIPS = [("1/2", 40), ("1/3600", 7200), ("1/7200", 14400)]


def time_lapse_clip_name(rate, seconds):
    return f"time-lapse-{rate.replace('/', '-')}-{seconds}s.mp4"


def frame_count_clip_name(rate, frames):
    return f"frames-{rate.replace('/', '-')}-{frames}.mp4"


def ffprobe_timescale(path):
    """The video track's timescale, the denominator of ffprobe's time base."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=time_base",
                          "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    return int(out.strip().split("/")[1])


def local_item(tag, value):
    return struct.pack(">HH", tag, len(value)) + value


def klv(key, value):
    return key + mxf.ber4(len(value)) + value


def descriptor(sample_rate=None, container_duration=None, duration=None, size=(1920, 1080)):
    items = b""
    if sample_rate is not None:
        items += local_item(0x3001, struct.pack(">ii", *sample_rate))
    if container_duration is not None:
        items += local_item(0x3002, struct.pack(">q", container_duration))
    if duration is not None:
        items += local_item(0x0202, struct.pack(">q", duration))
    items += local_item(0x3208, struct.pack(">I", size[1])) + local_item(0x3209, struct.pack(">I", size[0]))
    return klv(CDCI_DESCRIPTOR, items)


def source_clip(frames):
    return klv(SOURCE_CLIP, local_item(0x0202, struct.pack(">q", frames)))


def rtmd_element(frame_rate):
    return klv(mxf.ANC_KEY, mxf.anc_element(rtmd.packs(0, frame_rate=frame_rate, gyro_count=1)))


def crafted_mxf():
    """name: (bytes, expected facts)"""
    return {
        # No SampleRate in the descriptor: the frame rate of the real-time metadata before it.
        "rate-from-metadata.mxf": (rtmd_element((50, 1)) + descriptor(container_duration=100),
                                   {"width": 1920, "height": 1080, "fps": 50.0, "duration_s": 2.0}),
        "rate-default.mxf": (descriptor(container_duration=100),
                             {"width": 1920, "height": 1080, "fps": 25.0, "duration_s": 4.0}),
        # No durations in the descriptor: the longest source clip before it.
        "frames-from-source-clips.mxf": (source_clip(120) + source_clip(300) + source_clip(200) +
                                         descriptor(sample_rate=(25, 1)),
                                         {"width": 1920, "height": 1080, "fps": 25.0, "duration_s": 12.0}),
        "duration-item.mxf": (descriptor(sample_rate=(30000, 1001), duration=300, size=(3840, 2160)),
                              {"width": 3840, "height": 2160, "fps": 30000 / 1001, "duration_s": 300 * 1001 / 30000}),
        "no-descriptor.mxf": (source_clip(300) + rtmd_element((50, 1)),
                              {"width": 0, "height": 0, "fps": 0.0, "duration_s": 0.0}),
        # A rate of 0/1 is no frame rate; the quotient of the count by it is infinite.
        "zero-rate.mxf": (descriptor(sample_rate=(0, 1), container_duration=10),
                          {"width": 1920, "height": 1080, "fps": 0.0, "duration_s": "inf"}),
    }


def ber8(length):
    return b"\x88" + length.to_bytes(8, "big")


def sparse_mxf():
    """name: (the bytes written, the file's size, the rest a hole)"""
    items = (local_item(0x3001, struct.pack(">ii", 50, 1)) + local_item(0x3002, struct.pack(">q", 500)) +
             local_item(0x3208, struct.pack(">I", 1080)) + local_item(0x3209, struct.pack(">I", 1920)))
    def over_the_hole(claimed):
        return CDCI_DESCRIPTOR + ber8(claimed) + items, len(CDCI_DESCRIPTOR) + 9 + claimed

    return {
        # A picture descriptor whose length claims 8 MiB of holes after its items: the set
        # reads whole, its items and then zeros (items of no tag).
        "descriptor-over-hole.mxf": over_the_hole(8 << 20),
        # One that claims 2 GiB of holes, more than a set can hold: a damaged length.
        "descriptor-over-large-hole.mxf": over_the_hole(2 << 30),
        # One that claims 30 GiB of a file of 4 KiB.
        "descriptor-past-the-end.mxf": (over_the_hole(30 << 30)[0], 4096),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scratch = os.path.join(out, "scratch")
    os.makedirs(scratch, exist_ok=True)
    picture = ["-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2"]
    tone = ["-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:duration=2"]
    clip = os.path.join(out, "clip.mp4")
    ffmpeg(*picture, *tone, "-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4", clip)
    mov = os.path.join(scratch, "plain.mov")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30000/1001:duration=1.5", "-c:v", "mpeg4", "-f", "mov", mov)
    for degrees in (90, 180, 270):
        ffmpeg("-i", mov, "-c", "copy", "-metadata:s:v:0", f"rotate={degrees}", "-f", "mov",
               os.path.join(out, f"rotate{degrees}.mov"))
    ffmpeg(*tone, "-c:a", "aac", "-f", "mp4", os.path.join(out, "audio-only.mp4"))
    ffmpeg(*picture, "-c:v", "mpeg2video", "-f", "mxf", os.path.join(out, "clip.mxf"))
    # Movies whose samples lie in movie fragments: all of them, and all but the first
    # fragment's, which the movie box holds.
    ffmpeg(*picture, "-c:v", "mpeg4", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4",
           os.path.join(out, "fragmented.mp4"))
    ffmpeg(*picture, "-c:v", "mpeg4", "-g", "10", "-movflags", "frag_keyframe", "-f", "mp4",
           os.path.join(out, "fragmented-first-in-moov.mp4"))
    for name, (data, size) in sparse_mxf().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
            f.truncate(size)
    shutil.copy(clip, os.path.join(out, "CLIP.MP4"))
    shutil.copy(clip, os.path.join(out, "clipmp4"))
    shutil.copy(clip, os.path.join(out, "clip.avi"))
    with open(os.path.join(out, "tiny.mp4"), "wb") as f:
        f.write(b"\0\0\0")
    # Larger than the 16 KiB tail that is searched for the maker's name, which the meta box at
    # the end of the file holds.
    plain = blackmagic.ffmpeg_mov(os.path.join(scratch, "bm.mov"), frames=25, size="320x180", quality=2)
    maker = ("manufacturer", 1, "Blackmagic Design")
    crops = {"blackmagic-crop.mov": [maker, ("crop_size", 71, (4096.0, 2160.0))],
             "blackmagic-crop-text.mov": [maker, ("crop_size", 1, "4096x2160")],
             "blackmagic-crop-nan.mov": [maker, ("crop_size", 71, (4096.0, float("nan")))]}
    for name, items in crops.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(blackmagic.with_meta(plain, blackmagic.meta_box(items)))
    # Files whose ends the box walk has to cope with, each with a twin above 10 MiB (read from
    # its head and tail rather than whole): a last "mdat" of size 0, which runs to the end of
    # the file, as a camera that never went back to fix it writes it, and 64 zero bytes after
    # the last box.
    faststart = os.path.join(scratch, "faststart.mp4")
    ffmpeg(*picture, "-c:v", "mpeg4", "-movflags", "+faststart", "-f", "mp4", faststart)
    with open(faststart, "rb") as f:
        data = bytearray(f.read())
    mdat = data.index(b"mdat") - 4
    assert struct.unpack(">I", data[mdat:mdat + 4])[0] == len(data) - mdat, "the mdat box must end the file"
    data[mdat:mdat + 4] = b"\0\0\0\0"
    with open(clip, "rb") as f:
        plain_clip = f.read()
    large = 11 << 20
    ends = {"mdat-size-0.mp4": bytes(data), "mdat-size-0-large.mp4": bytes(data) + b"\0" * large,
            "trailing-zeros.mp4": plain_clip + b"\0" * 64,
            "trailing-zeros-large.mp4": plain_clip + struct.pack(">I4s", large, b"free") + b"\0" * (large - 8) +
            b"\0" * 64}
    for name, content in ends.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)
    for rate, frames in FRAME_COUNT_CLIPS:
        ffmpeg("-f", "lavfi", "-i", f"color=c=gray:s=16x16:r={rate}", "-frames:v", str(frames), "-c:v", "mpeg4",
               "-f", "mp4", os.path.join(out, frame_count_clip_name(rate, frames)))
    for rate, seconds in TIME_LAPSE_CLIPS:
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=160x90:rate={rate}:duration={seconds}", "-c:v", "mjpeg", "-f", "mp4",
               os.path.join(out, time_lapse_clip_name(rate, seconds)))
    shutil.rmtree(scratch)

    manifest = {"probed": {}, "crafted": {}}
    manifest["ends"] = list(ends)
    for name in ("clip.mp4", "rotate90.mov", "rotate180.mov", "rotate270.mov", "audio-only.mp4", "clip.mxf",
                 "fragmented.mp4", "fragmented-first-in-moov.mp4", *crops, *ends):
        manifest["probed"][name] = ffprobe_facts(os.path.join(out, name))
    manifest["frame_counts"] = [frame_count_clip_name(rate, frames) for rate, frames in FRAME_COUNT_CLIPS]
    for name in manifest["frame_counts"]:
        manifest["probed"][name] = ffprobe_facts(os.path.join(out, name))
        manifest["probed"][name]["timescale"] = ffprobe_timescale(os.path.join(out, name))
    manifest["time_lapses"] = [time_lapse_clip_name(rate, seconds) for rate, seconds in TIME_LAPSE_CLIPS]
    for name in manifest["time_lapses"]:
        manifest["probed"][name] = ffprobe_facts(os.path.join(out, name))
    # The crop size that replaces the track's size: only an array of two numbers.
    manifest["crop_size"] = {"blackmagic-crop.mov": [4096, 2160], "blackmagic-crop-text.mov": None,
                             "blackmagic-crop-nan.mov": None}
    for name, (data, facts) in crafted_mxf().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        manifest["crafted"][name] = facts
    manifest["crafted"]["descriptor-over-hole.mxf"] = {"width": 1920, "height": 1080, "fps": 50.0,
                                                       "duration_s": 10.0}
    tmp = os.path.join(out, f"manifest.json.{os.getpid()}")
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, os.path.join(out, "manifest.json"))


if __name__ == "__main__":
    main()
