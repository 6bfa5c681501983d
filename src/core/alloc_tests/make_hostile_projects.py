"""Writes the hostile project documents of the allocation test into the folder given, one
"<name>.vantorix" per case, and its hostile lens profiles, one "<name>.json" per case, with the independent encoders of scripts/vantorix_project.py and
CBOR heads written by hand (no CBOR library writes a length it does not hold). The bytes each
document holds go to "held_bytes.txt", a line "<name> <bytes>" per document: its text, and what
its compact texts inflate to where that fits the reader's inflate cap. A second argument scales
every count of repeated units (the benchmark times the import at two scales). The doubling
test's inputs (make_doubled_inputs.py) share its encoders."""
import json
import math
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts"))
import vantorix_project as vp  # noqa: E402


def deflate_repeated(pieces):
    """Raw DEFLATE data of the bytes that `pieces`, (chunk, times) pairs, spell out: each chunk
    deflated once after a full flush, which makes its blocks the same wherever it stands, and
    repeated; a few hundred bytes a MiB of one byte, in no time."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = []
    for chunk, times in pieces:
        unit = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
        if times > 1:
            assert unit == c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
        out.append(unit * times)
    # An empty final block.
    out.append(c.flush(zlib.Z_FINISH))
    return b"".join(out)


def zlib_of_zeros(mib):
    """A valid zlib stream of `mib` MiB of zero bytes."""
    adler = (((mib << 20) % 65521) << 16) | 1
    return b"\x78\xda" + deflate_repeated([(bytes(1 << 20), mib)]) + struct.pack(">I", adler)


def gzip_repeated(pieces):
    """One gzip member of the bytes that `pieces` spell out, as `deflate_repeated`."""
    crc = size = 0
    for chunk, times in pieces:
        for _ in range(times):
            crc = zlib.crc32(chunk, crc)
        size += len(chunk) * times
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
    return header + deflate_repeated(pieces) + struct.pack("<II", crc, size & 0xFFFFFFFF)


def cbor_head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for info, width in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if n < 1 << (8 * width):
            return bytes([major << 5 | info]) + n.to_bytes(width, "big")
    raise ValueError(n)


def cbor_text(s):
    b = s.encode()
    return cbor_head(3, len(b)) + b


# What the counts of repeated units are multiplied by.
SCALE = 1.0


def scaled(count):
    return max(1, int(count * SCALE))


# The bytes each compact text inflates to, by its text.
INFLATED = {}
# The members of "gyro_source" that hold compact texts.
COMPACT_MEMBERS = ("file_metadata", "raw_imu", "quaternions", "image_orientations", "gravity_vectors")


def packed(deflated, inflated_bytes):
    """The basE91 text of a zlib stream that inflates to `inflated_bytes`."""
    text = vp.base91_encode(deflated)
    INFLATED[text] = inflated_bytes
    return text


def compact(payload):
    return packed(zlib.compress(payload, 9), len(payload))


def inflate_cap(text):
    """What the reader inflates a compact text to at most: 16 MiB, or 6 times the text."""
    return max(16 << 20, 6 * len(text))


def held_bytes(document, text):
    """The document's text and what its compact texts inflate to, where the reader would."""
    gyro = document.get("gyro_source", {})
    held = len(text.encode())
    for name in COMPACT_MEMBERS:
        compact_text = gyro.get(name)
        if isinstance(compact_text, str) and INFLATED.get(compact_text, 0) <= inflate_cap(compact_text):
            held += INFLATED.get(compact_text, 0)
    return held


def with_motion(gyro, videofile="clip.mp4"):
    """A project whose motion data is its own (the motion file differs from the video), of a
    clip whose rate and duration let the motion data load."""
    gyro.setdefault("filepath", "motion.csv")
    return {"videofile": videofile, "video_info": {"fps": 30.0, "duration_ms": 60_000.0}, "gyro_source": gyro}


def embedded(record):
    return with_motion({"file_metadata": compact(record)})


def compact_samples(count, vectors):
    """`count` samples at time 0, each vector present as zeros or absent."""
    sample = struct.pack("<d", 0.0)
    for present in vectors:
        sample += b"\x01" + bytes(24) if present else b"\x00"
    return struct.pack("<Q", count) + sample * count


def cases():
    # Each inflates to a GiB from a text of some 1.2 MB.
    yield "metadata_zlib_bomb", with_motion({"file_metadata": packed(zlib_of_zeros(scaled(1024)), scaled(1024) << 20)})
    yield "raw_imu_zlib_bomb", with_motion({"raw_imu": packed(zlib_of_zeros(scaled(1024)), scaled(1024) << 20)})
    yield "compact_tiny_quaternions", with_motion(
        {"raw_imu": compact(compact_samples(1, (True, False, False))),
         "quaternions": compact(vp.quaternion_bytes([(t, (0.0, 0.0, 0.0, 1.0)) for t in range(scaled(100_000))]))})
    # As many samples as the inflate cap holds, with nothing but their times, in a clip whose
    # duration lets them load, and the filters on, which copy them.
    yield "compact_tiny_samples", {
        **with_motion({"raw_imu": compact(compact_samples(scaled(1_500_000), (False, False, False))), "lpf": 50.0, "mf": 3,
                       "imu_orientation": "yXZ"}),
        "video_info": {"width": 1920, "height": 1080, "fps": 30.0, "duration_ms": 60_000.0, "num_frames": 1800}}
    # A record of a million samples whose timestamps alone are there.
    yield "metadata_tiny_samples", embedded(
        cbor_head(5, 1) + cbor_text("raw_imu") + cbor_head(4, scaled(1_000_000))
        + (cbor_head(5, 1) + cbor_text("timestamp_ms") + b"\xf9\x00\x00") * scaled(1_000_000))
    yield "metadata_array_length_2e64", embedded(cbor_head(5, 1) + cbor_text("raw_imu") + cbor_head(4, (1 << 64) - 1))
    yield "metadata_string_length_4g", embedded(
        cbor_head(5, 1) + cbor_text("detected_source") + cbor_head(3, 1 << 32) + b"x" * 64)
    yield "metadata_map_length_2e32", embedded(cbor_head(5, 1) + cbor_text("lens_params") + cbor_head(5, 1 << 32))
    yield "metadata_deep_nesting", embedded(
        cbor_head(5, 1) + cbor_text("additional_data") + b"\x81" * scaled(1_000_000) + b"\xf6")
    # Megabytes of basE91 text with no zlib stream in them, and of stored random samples.
    rng = random.Random(51)
    yield "long_base91_text", with_motion({"raw_imu": vp.base91_encode(rng.randbytes(scaled(1_000_000)))})
    samples = [(rng.random() * 1e6, tuple(rng.random() for _ in range(3)), tuple(rng.random() for _ in range(3)), None)
               for _ in range(scaled(10_000))]
    yield "long_base91_stored_samples", with_motion(
        {"raw_imu": packed(zlib.compress(vp.sample_bytes(samples), 0), len(vp.sample_bytes(samples)))})
    yield "json_tiny_samples", with_motion({"raw_imu": [[i, None, None, None] for i in range(scaled(300_000))]})
    yield "json_tiny_quaternions", with_motion(
        {"raw_imu": [[0, [0, 0, 0], None, None]],
         "quaternions": {str(i): [0, 0, 0, 1] for i in range(scaled(200_000))}})
    yield "json_many_offsets", {"offsets": {str(i): 0 for i in range(scaled(200_000))}}
    yield "json_many_empty_objects", {"padding": [{}] * scaled(1_000_000)}
    yield "json_many_empty_arrays", {"padding": [[]] * scaled(1_000_000)}


# The video facts of a 10 s clip at 30 frames a second, and a count no clip of it has.
FACTS = {"width": 3840, "height": 2160, "num_frames": 300, "fps": 30.0, "duration_ms": 10000.0}
CLAIMED_FRAMES = 10_000_000
CLIP_MS = 10000.0


def spread(count, span_ms):
    """`count` times from 0 whose span, by the load's rule ((n + 1) / n times the first to the
    last), is `span_ms`."""
    last = span_ms * count / (count + 1)
    return [last * i / (count - 1) for i in range(count)]


def clip_samples(count):
    return [(t, (0.1 * math.sin(t / 500.0), 0.05 * math.cos(t / 700.0), 0.02), (0.0, 0.0, 9.81), None)
            for t in spread(count, CLIP_MS)]


def clip_orientations(count):
    """Unit quaternions (x, y, z, w) turning about z, keyed by whole microseconds."""
    return [(round(t * 1000.0), (0.0, 0.0, math.sin(t / 20000.0), math.cos(t / 20000.0)))
            for t in spread(count, CLIP_MS)]


def fact_motions():
    """The motion data of the facts' documents: none, 300 samples and 100 orientations in the
    JSON forms, and 500 samples, 100 orientations and 50 gravity vectors in the compact forms,
    each spanning the clip's 10 s."""
    yield "bare", None
    yield "json", {"filepath": "motion.csv",
                   "raw_imu": [[t, list(g), list(a), m] for t, g, a, m in clip_samples(300)],
                   "quaternions": {str(t): list(q) for t, q in clip_orientations(100)}}
    gravity = [(t, (0.0, 0.0, 1.0)) for t, _ in clip_orientations(50)]
    yield "compact", {"filepath": "motion.csv",
                      "raw_imu": compact(vp.sample_bytes(clip_samples(500))),
                      "quaternions": compact(vp.quaternion_bytes(clip_orientations(100))),
                      "gravity_vectors": compact(vp.vector_bytes(gravity))}


# Each changes the clip's facts: a value, one worked out from the others, or None to leave the
# key out.
FACT_VARIANTS = [
    ("good", {}),
    ("fps_zero", {"fps": 0}),
    ("fps_negative", {"fps": -30.0}),
    ("fps_huge", {"fps": 1e300}),
    ("fps_text", {"fps": "30"}),
    ("fps_missing", {"fps": None}),
    ("duration_zero", {"duration_ms": 0}),
    ("duration_negative", {"duration_ms": -10000.0}),
    ("duration_missing", {"duration_ms": None}),
    ("rate_and_duration_missing", {"fps": None, "duration_ms": None}),
    # A duration that the count at the rate gives: facts that agree among themselves.
    ("agreeing", {"duration_ms": lambda facts: facts["num_frames"] * 1000.0 / facts["fps"]}),
]


def facts_with(change, frames):
    facts = dict(FACTS, num_frames=frames)
    for name, value in change.items():
        if value is None:
            facts.pop(name)
        elif callable(value):
            facts[name] = value(facts)
        else:
            facts[name] = value
    return facts


def fact_cases(video):
    """(name, document, text) of every facts' document: each variant with the clip's own count
    and with a claim of ten million frames, a document without "video_info", and one whose
    later, repeated "video_info" (the one a reader keeps) holds a rate and a duration of 0."""
    for motion, gyro in fact_motions():
        base = {"videofile": video}
        if gyro is not None:
            base["gyro_source"] = gyro
        counts = (("own", FACTS["num_frames"]), ("10m", CLAIMED_FRAMES))
        for variant, change in FACT_VARIANTS:
            for count, frames in counts:
                document = {"videofile": video, "video_info": facts_with(change, frames), **base}
                yield f"facts_{motion}_{variant}_{count}", document, json.dumps(document, separators=(",", ":"))
        yield f"facts_{motion}_no_video_info_own", base, json.dumps(base, separators=(",", ":"))
        for count, frames in counts:
            document = {"videofile": video, "video_info": dict(FACTS), **base}
            later = json.dumps(facts_with({"fps": 0, "duration_ms": 0}, frames), separators=(",", ":"))
            text = json.dumps(document, separators=(",", ":"))
            assert text.endswith("}")
            yield f"facts_{motion}_duplicate_key_{count}", document, text[:-1] + ',"video_info":' + later + "}"


def lens_cases():
    yield "lens_many_members", {f"k{i}": 0 for i in range(scaled(200_000))}
    yield "lens_long_coefficients", {"fisheye_params": {"distortion_coeffs": [0.5] * scaled(1_000_000)}}
    yield "lens_many_compatible_settings", {
        "calib_dimension": {"w": 3840, "h": 2160},
        "compatible_settings": [{"calib_dimension": {"w": 1920, "h": 1080}}] * scaled(100_000)}
    yield "lens_many_interpolations", {
        "calib_dimension": {"w": 3840, "h": 2160},
        "interpolations": {str(i): {"fisheye_params": {"distortion_coeffs": [0.1, 0.2, 0.3, 0.4]}}
                           for i in range(scaled(50_000))}}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    held = {}
    for name, document in cases():
        text = json.dumps(document, separators=(",", ":"))
        with open(os.path.join(folder, name + ".vantorix"), "w", encoding="utf-8") as f:
            f.write(text)
        held[name] = held_bytes(document, text)
    # The clip the facts' documents name, there to be found, so that a document without motion
    # data of its own keeps its video too.
    video = os.path.join(os.path.abspath(folder), "clip.mp4")
    with open(video, "wb"):
        pass
    for name, document, text in fact_cases(video):
        with open(os.path.join(folder, name + ".vantorix"), "w", encoding="utf-8") as f:
            f.write(text)
        held[name] = held_bytes(document, text)
    for name, document in lens_cases():
        with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8") as f:
            f.write(json.dumps(document, separators=(",", ":")))
    # Nesting the JSON writer would refuse to write.
    depth = scaled(1_000_000)
    text = '{"calibration_data":' + "[" * depth + "]" * depth + "}"
    with open(os.path.join(folder, "json_deep_nesting.vantorix"), "w", encoding="utf-8") as f:
        f.write(text)
    held["json_deep_nesting"] = len(text)
    with open(os.path.join(folder, "lens_deep_nesting.json"), "w", encoding="utf-8") as f:
        f.write('{"calib_dimension":' + "[" * depth + "]" * depth + "}")
    with open(os.path.join(folder, "held_bytes.txt"), "w", encoding="utf-8") as f:
        f.write("".join(f"{name} {n}\n" for name, n in held.items()))


if __name__ == "__main__":
    if len(sys.argv) > 2:
        SCALE = float(sys.argv[2])
    main(sys.argv[1])
