"""Writes the inputs of the doubling allocation test into the folder given, at the scale given
(the test writes them at 1 and at 2): lens profile collections, one "<name>.cbor.gz" per case
(and for a collection of real profiles "<name>.profiles", the number of profiles it makes),
and project documents, one "<name>.vantorix" per case; only the cases named after these two
arguments, when any are. Every count of repeated units is multiplied by the scale. The encoders are those of make_hostile_projects.py: CBOR heads written
by hand, gzip members put together from repeated deflate blocks, basE91 and zlib of
scripts/vantorix_project.py; none of them shares code with the readers."""
import gzip
import json
import os
import random
import sys
import zlib

import cbor2

import make_hostile_projects as hp

SCALE = 1


def scaled(count):
    return int(count * SCALE)


def entries(count, entry):
    """A collection of `count` copies of one encoded entry, in 65,536-entry chunks."""
    assert count % 65536 == 0
    return hp.gzip_repeated([(hp.cbor_head(4, count), 1), (entry * 65536, count // 65536)])


def collection(encoded_entries):
    """A collection of distinct entries, gzip-compressed as a writer would."""
    return gzip.compress(hp.cbor_head(4, len(encoded_entries)) + b"".join(encoded_entries), 9)


def named(name, value):
    return hp.cbor_head(4, 2) + hp.cbor_text(name) + value


def collections():
    # One entry whose value is an array of 120 MiB of nulls, in 122 KB.
    nulls = scaled(120) << 20
    yield "collection_nulls_entry", lambda: hp.gzip_repeated(
        [(hp.cbor_head(4, 1) + hp.cbor_head(4, 2) + hp.cbor_text("x") + hp.cbor_head(4, nulls), 1),
         (b"\xf6" * (1 << 20), nulls >> 20)])
    # 2,621,440 entries ["x", null] in 10 KB, each an error to report; and a twentieth of
    # them.
    yield "collection_tiny_entries", lambda: entries(scaled(40 << 16), named("x", b"\xf6"))
    yield "collection_tiny_unreadable_entries", lambda: entries(scaled(2 << 16), named("x", b"\xf6"))
    # The same key over and over: the first entry is a profile, the others duplicates of it.
    yield "collection_tiny_duplicates", lambda: entries(scaled(1 << 16), named("x", b"\x80"))
    # Distinct keys, each an empty array, which reads as a whole default profile of a kilobyte.
    yield "collection_tiny_profiles", lambda: collection(
        [named(f"k{i}", b"\x80") for i in range(scaled(100_000))])
    # Entries of a hundred compatible settings each, every setting a profile of its own.
    settings = 100
    yield "collection_compatible_settings", lambda: collection(
        [named(f"e{i}", hp.cbor_head(5, 1) + hp.cbor_text("compatible_settings") + hp.cbor_head(4, settings)
               + b"".join(hp.cbor_head(5, 1) + hp.cbor_text("identifier") + hp.cbor_text(f"e{i}s{j}")
                          for j in range(settings)))
         for i in range(scaled(500))])
    yield "collection_real_profiles", lambda: real_collection(scaled(10_000))
    # Real profiles of which some list compatible settings: 3 in 10 list five, or 1 in 10 two.
    yield "collection_real_compatible_settings", lambda: real_collection(scaled(10_000), 0.3, 5)
    yield "collection_real_few_compatible_settings", lambda: real_collection(scaled(10_000), 0.1, 2)


# What the lens profiles of a real collection are made of: brands with their models, lenses,
# settings of size and rate, and those who calibrated them.
REAL_BRANDS = {"Acme": ["Action 5", "Action 7", "Action 9 Black", "Mini"], "Sky": ["Drone Pro", "Air 2S", "Mavic 3"],
               "North": ["Cine 6K", "Cine 12K", "Pocket 4K"], "Zen": ["Alpha 7S III", "Alpha 1", "FX3"],
               "Lumen": ["GH5", "GH6", "S5 II"], "Orbit": ["One X2", "One RS", "Go 3"]}
REAL_LENSES = ["Wide", "Linear", "SuperView", "Narrow", "16mm f2.8", "24-70mm f4", "12mm f2", "8mm fisheye"]
REAL_SETTINGS = [("4K", 3840, 2160), ("2.7K", 2704, 1520), ("1080p", 1920, 1080), ("5.3K", 5312, 2988),
                 ("6K", 6144, 3456)]
REAL_RATES = [23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0, 100.0, 119.88, 120.0, 240.0]
REAL_PEOPLE = ["alice", "bob", "carol", "dmitri", "emeka", "fatima", "goran", "hana", "ivan", "jun"]


def real_profile(rng):
    """(key, profile) of a calibration as real collections hold them: every member of a lens
    profile file, a camera matrix and four coefficients of full precision, no identifier."""
    brand = rng.choice(list(REAL_BRANDS))
    model = rng.choice(REAL_BRANDS[brand])
    lens = rng.choice(REAL_LENSES)
    setting, w, h = rng.choice(REAL_SETTINGS)
    fps = rng.choice(REAL_RATES)
    f = rng.uniform(0.35, 0.9) * w
    name = f"{brand}_{model}_{lens}_{setting}_{w}x{h}-{fps}fps".replace(" ", "_")
    return f"{brand}/{model}/{name}_{rng.getrandbits(40):010x}.json", {
        "name": name, "note": rng.choice(["", "", "ND filter", "stabilization off", "horizon leveling off"]),
        "calibrated_by": rng.choice(REAL_PEOPLE) + str(rng.randint(1, 9999)), "camera_brand": brand,
        "camera_model": model, "lens_model": lens, "camera_setting": setting, "calib_dimension": {"w": w, "h": h},
        "orig_dimension": {"w": w, "h": h}, "output_dimension": None,
        "frame_readout_time": rng.choice([None, round(rng.uniform(5, 30), 3)]), "gyro_lpf": None,
        "input_horizontal_stretch": 1.0, "input_vertical_stretch": 1.0, "num_images": rng.randint(10, 60),
        "fps": fps, "crop": None, "official": rng.random() < 0.2, "asymmetrical": False,
        "fisheye_params": {"RMS_error": rng.uniform(0.2, 2.5),
                           "camera_matrix": [[f, 0.0, w / 2 + rng.uniform(-20, 20)],
                                             [0.0, f, h / 2 + rng.uniform(-20, 20)], [0.0, 0.0, 1.0]],
                           "distortion_coeffs": [rng.uniform(-0.1, 0.3) for _ in range(4)],
                           "radial_distortion_limit": None},
        "identifier": "", "calibrator_version": rng.choice(["1.4.0", "1.5.2", "1.5.4"]),
        "date": f"20{rng.randint(20, 24)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
        "compatible_settings": [], "sync_settings": None, "distortion_model": None, "digital_lens": None,
        "digital_lens_params": None, "interpolations": None, "focal_length": None, "crop_factor": None,
        "global_shutter": False}


def with_compatible_settings(key, profile, rng, settings):
    """The profile as the calibration of its first mode that lists `settings` other modes it
    also fits (other sizes of the frame and rates), each keyed by an identifier of its own."""
    model = f"{profile['camera_brand']}-{profile['camera_model']}-{profile['lens_model']}".lower().replace(" ", "")
    stem = key.rsplit("_", 1)[1][:-len(".json")]

    def identifier(w, h, fps):
        return f"{model}-{w}x{h}@{round(fps * 1000)}-{stem}"

    size = profile["calib_dimension"]
    profile["identifier"] = identifier(size["w"], size["h"], profile["fps"])
    listed = []
    others = [(w, h) for _, w, h in REAL_SETTINGS if (w, h) != (size["w"], size["h"])]
    for w, h in rng.sample(others, min(settings, len(others))):
        fps = rng.choice(REAL_RATES)
        listed.append({"width": w, "height": h, "fps": fps, "identifier": identifier(w, h, fps)})
    while len(listed) < settings:
        fps = rng.choice(REAL_RATES)
        listed.append({"fps": fps, "frame_readout_time": round(rng.uniform(5, 30), 3),
                       "identifier": identifier(size["w"], size["h"], fps) + f"-{len(listed)}"})
    profile["compatible_settings"] = listed
    return key, profile


def real_collection(count, listing=0.0, settings=0):
    """A collection of `count` such profiles after its version entry, written by cbor2 and
    gzip as a collection's writer would: it inflates some 6.7 times, about 890 bytes a
    profile, as real ones do. A share `listing` of them list `settings` compatible settings.
    With the number of profiles it makes, a compatible setting's among them."""
    rng = random.Random(89)
    chosen = random.Random(97)
    entries = []
    profiles = 0
    for _ in range(count):
        key, profile = real_profile(rng)
        if settings and chosen.random() < listing:
            key, profile = with_compatible_settings(key, profile, chosen, settings)
        entries.append([key, profile])
        profiles += 1 + len(profile["compatible_settings"])
    return gzip.compress(cbor2.dumps([["__version", 23]] + entries), 9, mtime=0), profiles


def record_of(additional_data):
    """A file metadata record's CBOR map holding only its "additional_data"."""
    return hp.cbor_head(5, 1) + hp.cbor_text("additional_data") + additional_data


def projects():
    # Interpolation members that each give a derived profile, and only that: 1.9 MB.
    members = scaled(40_000)
    yield "project_usable_interpolations", lambda: {
        "calibration_data": {
            "calib_dimension": {"w": 3840, "h": 2160},
            "fisheye_params": {"camera_matrix": [[1000.0, 0.0, 1920.0], [0.0, 1000.0, 1080.0], [0.0, 0.0, 1.0]],
                               "distortion_coeffs": [0.01, 0.02, 0.03, 0.04]},
            "interpolations": {str(i): {"distortion_coeffs": [0.1, 0.2, 0.3, 0.4]} for i in range(members)}}}
    # Embedded metadata of 7 Mi empty arrays, and of as many empty strings, each from 10 KB of
    # text: more than the record may take, which the import says once.
    values = scaled(7 << 20)
    for name, value in (("project_metadata_empty_arrays", b"\x80"), ("project_metadata_empty_strings", b"\x60")):
        yield name, lambda value=value: hp.with_motion({"file_metadata": hp.vp.base91_encode(
            zlib.compress(record_of(hp.cbor_head(4, values) + value * values), 9))})
    # Sync offsets and keyframes by the hundred thousand, which the export writes back. Their
    # timestamps are all of one length at both scales, as are the costs of comparing them.
    offsets = scaled(100_000)
    yield "project_many_offsets", lambda: {
        "videofile": "clip.mp4", "offsets": {str(10**12 + 1000 * i): 0.5 for i in range(offsets)}}
    keyframes = scaled(50_000)
    yield "project_many_keyframes", lambda: {
        "videofile": "clip.mp4",
        "keyframes": {kind: {str(10**12 + 1000 * i): {"id": i + 1, "value": 1.0, "easing": "NoEasing"}
                             for i in range(keyframes)}
                      for kind in ("Fov", "VideoRotation")}}


def main(folder, names):
    os.makedirs(folder, exist_ok=True)
    for name, make in collections():
        if not names or name in names:
            made = make()
            if isinstance(made, tuple):
                # A real collection: the profiles it makes, beside it.
                made, profiles = made
                with open(os.path.join(folder, name + ".profiles"), "w", encoding="utf-8") as f:
                    f.write(f"{profiles}\n")
            with open(os.path.join(folder, name + ".cbor.gz"), "wb") as f:
                f.write(made)
    for name, make in projects():
        if not names or name in names:
            with open(os.path.join(folder, name + ".vantorix"), "w", encoding="utf-8") as f:
                f.write(json.dumps(make(), separators=(",", ":")))


if __name__ == "__main__":
    SCALE = int(sys.argv[2])
    hp.SCALE = SCALE
    main(sys.argv[1], set(sys.argv[3:]))
