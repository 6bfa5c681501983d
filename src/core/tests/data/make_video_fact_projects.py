"""Writes the project documents of the video facts' table into the folder given, one
"<name>.vantorix" per row, and "table.json": for each row its name, the clip document it is
laid over (or null), and what its import must give: the clip's rate, duration, count and
scale, the motion samples it holds, whether one warning says what was repaired, or the text
of the refusal. The documents are written with the encoders of scripts/vantorix_project.py
and the expectations worked out here; nothing here uses the stabiliser's code.

    /usr/bin/python3 make_video_fact_projects.py <folder> [--reduced]

With --reduced (for a sanitizer's build) the clip of three hours lasts twenty minutes.

The clips are those a new user brings: common rates at one frame and at 10 s, counts off by
one, durations as integers and floats, phones' average rates, slow motion conformed with a
scale, motion data before, after and inside the clip, a project naming a motion file, a clip
without motion, our own export of a manager without a clip; and documents whose facts
contradict each other or their motion data, alone and as presets laid over a clip."""
import json
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
import vantorix_project as vp  # noqa: E402

RATE = 100.0  # motion samples a second
LONG_CLIP_MS = 3 * 3600 * 1000.0


def samples(start_ms, span_ms, rate=RATE):
    """Motion samples from `start_ms` whose span, by the load's rule ((n + 1) / n times the
    first to the last), is `span_ms`; a slow turn about two axes, gravity along z."""
    count = max(2, int(round(span_ms / 1000.0 * rate)))
    last = span_ms * count / (count + 1)
    out = []
    for i in range(count):
        t = start_ms + last * i / (count - 1)
        out.append((t, (0.2 * math.sin(t / 700.0), 0.1 * math.cos(t / 900.0), 0.05), (0.0, 0.0, 9.81), None))
    return out


def frames_of(fps, duration_ms):
    """fps x duration rounded up, a whole number within rounding kept."""
    frames = fps * duration_ms / 1000.0
    whole = round(frames)
    return int(whole) if abs(frames - whole) <= 1e-9 * max(1.0, whole) else math.ceil(frames)


def video_info(fps=None, duration_ms=None, num_frames=None, fps_scale=None, vfr_duration_ms=None, **extra):
    """The members the exporter writes, in its order; None leaves a member out, except the
    scale, which it writes as null."""
    info = {"width": extra.get("width", 1920), "height": extra.get("height", 1080),
            "rotation": extra.get("rotation", 0.0)}
    for key, value in (("num_frames", num_frames), ("fps", fps), ("duration_ms", duration_ms)):
        if value is not None:
            info[key] = value
    info["fps_scale"] = fps_scale
    if fps is not None:
        info["vfr_fps"] = fps * fps_scale if fps_scale else fps
    if vfr_duration_ms is not None:
        info["vfr_duration_ms"] = vfr_duration_ms
    elif duration_ms is not None:
        info["vfr_duration_ms"] = duration_ms / fps_scale if fps_scale else duration_ms
    info["created_at"] = None
    return info


def document(info, motion=None, compact=False, videofile="clip.mp4", **members):
    doc = {"title": "Vantorix data file", "version": 3, "app_version": "1.6.2", "videofile": videofile}
    if info is not None:
        doc["video_info"] = info
    if motion is not None:
        gyro = {"filepath": "motion.csv", "lpf": 0.0, "mf": 0, "integration_method": 1}
        if compact:
            gyro["raw_imu"] = vp.compact(vp.sample_bytes(motion))
        else:
            gyro["raw_imu"] = [[t, list(g), list(a), m] for t, g, a, m in motion]
        doc["gyro_source"] = gyro
    doc.update(members)
    return doc


def expect(fps, duration_ms, num_frames, fps_scale=None, samples_held=0, warned=False, **extra):
    """What the import gives; `trim`, when given, the kept ranges as fractions of the clip."""
    out = {"fps": fps, "duration_ms": duration_ms, "num_frames": num_frames, "fps_scale": fps_scale,
           "samples": samples_held, "warned": warned}
    out.update(extra)
    return out


def refused(text):
    return {"refused": text}


ROWS = []


def row(name, doc, outcome, over=None):
    ROWS.append((name, doc, outcome, over))


def clip_rows():
    # Common rates at one frame and at ten seconds, with motion over the clip.
    for fps in (23.976, 29.97, 59.94, 119.88, 240.0, 960.0, 1000.0):
        tag = str(fps).replace(".", "_")
        one = 1000.0 / fps
        motion = samples(0.0, max(one, 20.0))
        # The first half of the frame kept.
        row(f"rate_{tag}_one_frame", document(video_info(fps, one, 1), motion, trim_ranges_ms=[[0.0, one / 2]]),
            expect(fps, one, 1, None, len(motion), trim=[[0.0, 0.5]]))
        count = frames_of(fps, 10_000.0)
        motion = samples(0.0, 10_000.0)
        row(f"rate_{tag}_10_s", document(video_info(fps, 10_000.0, count), motion),
            expect(fps, 10_000.0, count, None, len(motion)))
    # Time-lapse and surveillance rates: half a frame a second, and a frame an hour, the
    # lowest a camera records at; below it no rate.
    motion = samples(0.0, 40_000.0, rate=10.0)
    row("rate_0_5_20_frames", document(video_info(0.5, 40_000.0, 20), motion, compact=True),
        expect(0.5, 40_000.0, 20, None, len(motion)))
    motion = samples(0.0, 2000.0)
    row("rate_0_5_one_frame", document(video_info(0.5, 2000.0, 1), motion), expect(0.5, 2000.0, 1, None, len(motion)))
    hour = 3600 * 1000.0
    motion = samples(0.0, 2 * hour, rate=1.0)
    row("rate_one_an_hour", document(video_info(1 / 3600, 2 * hour, 2), motion, compact=True),
        expect(1 / 3600, 2 * hour, 2, None, len(motion)))
    motion = samples(0.0, 4 * hour, rate=1.0)
    row("rate_below_one_an_hour", document(video_info(1 / 7200, 4 * hour, 2), motion, compact=True),
        refused("The fps 0.0001388888888888889 is no frame rate"))
    # A rate and a count without a duration, and no motion data: the count over the rate.
    row("rate_and_count_no_duration", document({"width": 1920, "height": 1080, "fps": 29.97, "num_frames": 300}),
        expect(29.97, 300 * 1000.0 / 29.97, 300))
    # Large claims that agree among themselves, without motion data: they cost the work of no
    # frame (a zoom value for them all at most).
    row("claim_10M_frames_no_motion", document(video_info(30.0, 10_000_000 * 1000.0 / 30.0, 10_000_000)),
        expect(30.0, 10_000_000 * 1000.0 / 30.0, 10_000_000, zoom_values=1))
    row("claim_10M_frames_without_a_duration", document({"fps": 30.0, "num_frames": 10_000_000}),
        expect(30.0, 10_000_000 * 1000.0 / 30.0, 10_000_000, zoom_values=1))
    # The same claim beside motion data of ten seconds: the work of the frames it covers (and
    # of the two or three past its end within a few of its periods).
    motion = samples(0.0, 10_000.0)
    row("claim_10M_frames_motion_of_10_s", document(video_info(30.0, 10_000_000 * 1000.0 / 30.0, 10_000_000), motion),
        expect(30.0, 10_000_000 * 1000.0 / 30.0, 10_000_000, None, len(motion), zoom_values=310))
    # Three hours at 23.976 (a long event's recording), its motion at 10 samples a second.
    count = frames_of(23.976, LONG_CLIP_MS)
    motion = samples(0.0, LONG_CLIP_MS, rate=10.0)
    row("three_hours_23_976", document(video_info(23.976, LONG_CLIP_MS, count), motion, compact=True),
        expect(23.976, LONG_CLIP_MS, count, None, len(motion)))
    motion = samples(0.0, 10_000.0)
    row("count_one_short", document(video_info(30.0, 10_000.0, 299), motion), expect(30.0, 10_000.0, 299, None, len(motion)))
    row("count_one_over", document(video_info(30.0, 10_000.0, 301), motion), expect(30.0, 10_000.0, 301, None, len(motion)))
    row("duration_as_integer", document(video_info(30, 10_000, 300), motion), expect(30.0, 10_000.0, 300, None, len(motion)))
    row("duration_as_float", document(video_info(30.0, 10_000.0, 300), motion),
        expect(30.0, 10_000.0, 300, None, len(motion)))
    # A phone's average rate over its variable frame times.
    row("phone_average_rate", document(video_info(29.87, 10_010.0, 299), motion, compact=True),
        expect(29.87, 10_010.0, 299, None, len(motion)))
    # 240 frames a second conformed to 30: the container plays 80 s, the motion runs 10 s.
    row("slow_motion_conformed", document(video_info(30.0, 80_000.0, 2400, 8.0), motion),
        expect(30.0, 80_000.0, 2400, 8.0, len(motion)))
    # Motion data that starts before the clip, runs past it, or lies inside it.
    for name, start, span in (("motion_before_the_clip", -3000.0, 8000.0), ("motion_after_the_clip", 4000.0, 9000.0),
                              ("motion_inside_the_clip", 2000.0, 5000.0), ("motion_past_both_ends", -5000.0, 20_000.0)):
        motion = samples(start, span)
        row(name, document(video_info(30.0, 10_000.0, 300), motion), expect(30.0, 10_000.0, 300, None, len(motion)))
    # Motion in a file the project names, which is not there, and none at all.
    doc = document(video_info(30.0, 10_000.0, 300))
    doc["gyro_source"] = {"filepath": "motion.csv", "lpf": 0.0}
    row("motion_file_named", doc, expect(30.0, 10_000.0, 300))
    row("no_motion", document(video_info(59.94, 10_000.0, 600)), expect(59.94, 10_000.0, 600))
    # What a manager without a clip exports: its zeros are no clip.
    row("export_without_a_clip", document(video_info(0.0, 0.0, 0, width=0, height=0), videofile=""), expect(0.0, 0.0, 0))


def fault_rows():
    motion = samples(0.0, 10_000.0)
    n = len(motion)
    # A rate far too high beside a count and a duration that the motion data confirms.
    row("rate_far_too_high", document(video_info(10_000.0, 10_010.0, 300), motion),
        expect(300 / 10.01, 10_010.0, 300, None, n, warned=True))
    # No count: the rate and the duration give it.
    row("count_missing", document(video_info(29.97, 10_010.0), motion), expect(29.97, 10_010.0, 300, None, n))
    row("count_missing_no_motion", document(video_info(29.97, 10_010.0)), expect(29.97, 10_010.0, 300))
    # Slow motion whose container duration is 0 or missing: its scaled duration stands in.
    for name, duration in (("slow_motion_duration_zero", 0.0), ("slow_motion_duration_missing", None)):
        row(name, document(video_info(30.0, duration, 2400, 8.0, vfr_duration_ms=10_000.0), motion),
            expect(30.0, 80_000.0, 2400, 8.0, n, warned=True))
    # Tiny facts: a duration of no frame (seconds typed as milliseconds among them), a rate of
    # no video, a scale of no camera.
    for name, duration in (("duration_1e-300", 1e-300), ("duration_1e-3", 1e-3), ("duration_in_seconds", 10.01)):
        row(name, document(video_info(29.97, duration, 300), motion), expect(29.97, 300 * 1000.0 / 29.97, 300, None, n,
                                                                          warned=True))
    row("rate_1e-300", document(video_info(1e-300, 10_010.0, 300), motion),
        expect(300 / 10.01, 10_010.0, 300, None, n, warned=True))
    row("scale_1e-300", document(video_info(30.0, 10_000.0, 300, 1e-300), motion),
        expect(30.0, 10_000.0, 300, None, n, warned=True))
    stamped = list(motion)
    stamped[-1] = (1e300,) + stamped[-1][1:]
    row("stamp_1e300_no_rate_or_duration", document({"num_frames": 300}, stamped, compact=True),
        refused("The project gives no frame rate (fps) for its motion data"))


# The clip the presets are laid over: 300 frames at 30 fps, 10 s, turned 90 degrees, with
# motion data; and a slow-motion one with its scale.
CLIP = {"fps": 30.0, "duration_ms": 10_000.0, "num_frames": 300, "fps_scale": None, "width": 1920, "height": 1080,
        "rotation": 90.0}
SLOW_CLIP = dict(CLIP, duration_ms=80_000.0, num_frames=2400, fps_scale=8.0)


def clip_motion(clip):
    """Motion data over the clip's real time, 10 s of it at most, at most 1000 samples."""
    real_ms = min(clip["duration_ms"] / (clip["fps_scale"] or 1.0), 10_000.0)
    return samples(0.0, real_ms, rate=min(RATE, 1000.0 / (real_ms / 1000.0)))


def clip_document(clip):
    info = video_info(clip["fps"], clip["duration_ms"], clip["num_frames"], clip["fps_scale"], width=clip["width"],
                      height=clip["height"], rotation=clip["rotation"])
    return document(info, clip_motion(clip))


def preset(info, **members):
    doc = {"title": "Vantorix data file", "version": 3, "app_version": "1.6.2", "videofile": ""}
    if info is not None:
        doc["video_info"] = info
    doc["stabilization"] = {"fov": 1.5}
    doc.update(members)
    return doc


# Clips of the common rates, of a time-lapse and of slow motion, each of another size and
# turn, for the presets of other clips to be laid over; two seconds each but the time-lapse,
# so that the zoom's work of them stays small.
RATE_CLIPS = {
    "clip_0_5": dict(CLIP, fps=0.5, duration_ms=40_000.0, num_frames=20, width=320, height=240, rotation=0.0),
    "clip_23_976": dict(CLIP, fps=23.976, duration_ms=2002.0, num_frames=48, rotation=180.0),
    "clip_29_97": dict(CLIP, fps=29.97, duration_ms=2002.0, num_frames=60, width=320, height=240),
    "clip_59_94": dict(CLIP, fps=59.94, duration_ms=2002.0, num_frames=120, width=3840, height=2160),
    "clip_239_76": dict(CLIP, fps=239.76, duration_ms=2002.0, num_frames=480, width=2704, height=1520),
    "slow_clip": SLOW_CLIP,
}


def another_clips_preset(**changes):
    """A default preset saved with a clip of 3840 x 2160 at 59.94 fps for 60 s, turned 90
    degrees: our export of its manager, with `changes` to its facts (None leaves one out)."""
    info = video_info(59.94, 60_060.0, 3600, width=3840, height=2160, rotation=90.0)
    for key, value in changes.items():
        if value is None:
            info.pop(key)
        else:
            info[key] = value
    lens = {"name": "Preset lens", "calib_dimension": {"w": 3840, "h": 2160},
            "fisheye_params": {"RMS_error": 0.4, "camera_matrix": [[1800.0, 0.0, 1920.0], [0.0, 1800.0, 1080.0],
                                                                    [0.0, 0.0, 1.0]],
                               "distortion_coeffs": [0.05, 0.01, -0.004, 0.0005]}}
    return preset(info, calibration_data=lens)


def kept(clip):
    """A clip's facts, size, turn and motion, kept under a preset whose settings apply."""
    return expect(clip["fps"], clip["duration_ms"], clip["num_frames"], clip["fps_scale"], len(clip_motion(clip)),
                  fov=1.5, width=clip["width"], height=clip["height"], rotation=clip["rotation"], lens="Preset lens")


def preset_rows():
    row("clip", clip_document(CLIP), expect(30.0, 10_000.0, 300, None, 1000))
    row("slow_clip", clip_document(SLOW_CLIP), expect(30.0, 80_000.0, 2400, 8.0, 1000))
    for name, clip in RATE_CLIPS.items():
        if clip is not SLOW_CLIP:
            row(name, clip_document(clip), expect(clip["fps"], clip["duration_ms"], clip["num_frames"], None,
                                                  len(clip_motion(clip))))
    # Another clip's facts, with and without its count, and claims that agree among
    # themselves but would cost hours: a preset is settings, and the clip keeps its own.
    presets = {
        "another_clips_preset": another_clips_preset(),
        "another_clips_preset_without_a_count": another_clips_preset(num_frames=None),
        "preset_claiming_600k_frames": another_clips_preset(fps=10_000.0, duration_ms=60_000.0, num_frames=600_000,
                                                            vfr_fps=10_000.0, vfr_duration_ms=60_000.0),
        "preset_claiming_10M_frames": another_clips_preset(fps=10_000.0, duration_ms=1_000_000.0,
                                                           num_frames=10_000_000, vfr_fps=10_000.0,
                                                           vfr_duration_ms=1_000_000.0),
        "preset_of_a_slow_motion_clip": another_clips_preset(fps=30.0, duration_ms=80_000.0, num_frames=2400,
                                                             fps_scale=8.0, vfr_fps=240.0, vfr_duration_ms=10_000.0),
    }
    for preset_name, doc in presets.items():
        for clip_name, clip in RATE_CLIPS.items():
            row(f"{preset_name}_over_{clip_name}", doc, kept(clip), over=clip_name)
    # Our own export of a manager without a clip, as the embedded preset or the default one.
    zeros = video_info(0.0, 0.0, 0, width=0, height=0)
    kept_plain = expect(30.0, 10_000.0, 300, None, 1000, fov=1.5, width=1920, height=1080, rotation=90.0)
    row("preset_of_no_clip", preset(zeros), kept_plain, over="clip")
    row("preset_of_no_clip_over_slow_motion", preset(zeros), dict(kept_plain, duration_ms=80_000.0, num_frames=2400,
                                                                   fps_scale=8.0), over="slow_clip")
    row("preset_without_video_info", preset(None), kept_plain, over="clip")
    # Facts that would need a repair beside the clip's: refused, and the clip keeps its own.
    row("preset_duration_1e-300", preset({"fps": 30.0, "duration_ms": 1e-300}),
        refused("The duration_ms 1e-300 at 30 fps holds no frame"), over="clip")
    # A rate far too high for the clip beneath, which is no fact of it: the preset applies.
    row("preset_rate_far_too_high", preset({"fps": 10_000.0, "duration_ms": 60_000.0}), kept_plain, over="clip")
    row("preset_scale_1e-300", preset({"fps_scale": 1e-300}),
        refused("The fps_scale 1e-300 makes the rate 3e-299 fps, at which no camera records, beside the clip"),
        over="clip")


def main(folder):
    os.makedirs(folder, exist_ok=True)
    clip_rows()
    fault_rows()
    preset_rows()
    table = []
    for name, doc, outcome, over in ROWS:
        vp.write_document(os.path.join(folder, name + ".vantorix"), doc)
        table.append({"name": name, "over": over, "expect": outcome})
    with open(os.path.join(folder, "table.json"), "w", encoding="utf-8") as f:
        json.dump(table, f, indent=1)


if __name__ == "__main__":
    if "--reduced" in sys.argv[2:]:
        LONG_CLIP_MS = 20 * 60 * 1000.0
    main(sys.argv[1])
