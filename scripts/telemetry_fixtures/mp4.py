"""Writes a timed-metadata track into an MP4 file that ffmpeg made.

The track has the handler type "meta", a handler name and a sample entry of a chosen
four-character code, and samples of chosen sizes and durations; each sample sits in a chunk
of its own inside a second "mdat" box. The file's own tracks are left byte for byte as they
were. Only top-level boxes are moved; the original media data stays at its offsets, so the
chunk offsets of the file's tracks stay valid.
"""

import struct


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def top_level_boxes(data):
    """(type, start, end) of every top-level box."""
    out = []
    pos = 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
        elif size == 0:
            size = len(data) - pos
        out.append((kind, pos, pos + size))
        pos += size
    return out


def children(data, start, end, header=8):
    """(type, start, end) of the boxes inside the box at data[start:end]."""
    out = []
    pos = start + header
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        out.append((kind, pos, pos + size))
        pos += size
    return out


def video_track_matrix(data):
    """The nine matrix entries of the first video track's header, as stored (signed)."""
    moov = next(b for b in top_level_boxes(data) if b[0] == b"moov")
    for kind, start, end in children(data, moov[1], moov[2]):
        if kind != b"trak":
            continue
        inner = children(data, start, end)
        mdia = next(b for b in inner if b[0] == b"mdia")
        hdlr = next(b for b in children(data, mdia[1], mdia[2]) if b[0] == b"hdlr")
        if data[hdlr[1] + 16:hdlr[1] + 20] != b"vide":
            continue
        tkhd = next(b for b in inner if b[0] == b"tkhd")
        version = data[tkhd[1] + 8]
        # version, flags, times, track id, reserved, duration, reserved, layer, group, volume
        matrix_at = tkhd[1] + 12 + (32 if version == 1 else 20) + 8 + 8
        return list(struct.unpack(">9i", data[matrix_at:matrix_at + 36]))
    raise ValueError("no video track")


def metadata_trak(track_id, timescale, durations, sizes, chunk_offsets, handler_name, entry_type, drop_box=None,
                  entry_payload=None, ctts=None, mdhd_version=1, counted_name=False, track_duration=None):
    identity = struct.pack(">9i", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    total = sum(durations) if track_duration is None else track_duration
    tkhd = full_box(b"tkhd", 1, 1,
                    struct.pack(">QQI", 0, 0, track_id) + b"\0" * 4 + struct.pack(">Q", total) +
                    b"\0" * 8 + struct.pack(">hhh", 0, 0, 0) + b"\0\0" + identity + struct.pack(">II", 0, 0))
    if mdhd_version == 0:
        mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIII", 0, 0, timescale, total) + struct.pack(">HH", 0x55c4, 0))
    else:
        mdhd = full_box(b"mdhd", 1, 0, struct.pack(">QQIQ", 0, 0, timescale, total) + struct.pack(">HH", 0x55c4, 0))
    name = handler_name.encode()
    name = bytes([len(name)]) + name if counted_name else name + b"\0"
    hdlr = full_box(b"hdlr", 0, 0, b"\0" * 4 + b"meta" + b"\0" * 12 + name)
    dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1) + full_box(b"url ", 0, 1, b"")))
    entry = box(entry_type, b"\0" * 6 + struct.pack(">H", 1) if entry_payload is None else entry_payload)
    stsd = full_box(b"stsd", 0, 0, struct.pack(">I", 1) + entry)
    runs = []
    for d in durations:
        if runs and runs[-1][1] == d:
            runs[-1][0] += 1
        else:
            runs.append([1, d])
    stts = full_box(b"stts", 0, 0, struct.pack(">I", len(runs)) + b"".join(struct.pack(">II", c, d) for c, d in runs))
    stsc = full_box(b"stsc", 0, 0, struct.pack(">I", 1) + struct.pack(">III", 1, 1, 1))
    stsz = full_box(b"stsz", 0, 0, struct.pack(">II", 0, len(sizes)) + b"".join(struct.pack(">I", s) for s in sizes))
    co64 = full_box(b"co64", 0, 0, struct.pack(">I", len(chunk_offsets)) +
                    b"".join(struct.pack(">Q", o) for o in chunk_offsets))
    tables = {b"stsd": stsd, b"stts": stts, b"stsc": stsc, b"stsz": stsz, b"co64": co64}
    if ctts is not None:
        # Version 1: signed offsets from the decoding time to the composition time.
        tables[b"ctts"] = full_box(b"ctts", 1, 0, struct.pack(">I", len(ctts)) +
                                   b"".join(struct.pack(">Ii", 1, o) for o in ctts))
    stbl = box(b"stbl", b"".join(v for k, v in tables.items() if k != drop_box))
    minf = box(b"minf", full_box(b"nmhd", 0, 0, b"") + dinf + stbl)
    mdia = box(b"mdia", mdhd + hdlr + minf)
    return box(b"trak", tkhd + mdia)


def sample_bytes(index, size):
    """Sample `index`'s bytes: its number, then a running count, so every sample differs."""
    return bytes((index + k) % 256 for k in range(size))


def inject_metadata_track(data, timescale, durations, sizes, handler_name="Telemetry", entry_type=b"mett",
                          track_first=False, moov_first=False, missing_bytes=0, drop_box=None, entry_payload=None,
                          payloads=None, ctts=None, mdhd_version=1, counted_name=False, track_duration=None):
    """`data` with one more track; returns the new file and the samples' file offsets.

    track_first: the new track comes before the file's own tracks in the movie.
    moov_first: the movie box precedes the metadata samples, which then end the file.
    drop_box: the type of a sample table box to leave out ("stsz": no sample sizes).
    missing_bytes: with moov_first, that many bytes of the last samples are missing from the
    file's end, as a recording cut short leaves it.
    entry_payload: the sample entry's content in place of the plain one.
    payloads: the samples' bytes in place of `sample_bytes`; ctts: composition offsets.
    mdhd_version: 0 for the media header of 32-bit times that cameras write for short clips;
    counted_name: the handler name as a counted text, as QuickTime writes it, not a C string.
    track_duration: the track's duration in its timescale in place of the sum of `durations`.
    """
    assert len(durations) == len(sizes)
    boxes = top_level_boxes(data)
    moov = next(b for b in boxes if b[0] == b"moov")
    assert moov[2] == len(data), "the movie box must end the file (ffmpeg without faststart)"
    head = data[:moov[1]]
    moov_children = children(data, moov[1], moov[2])
    track_ids = []
    for kind, start, end in moov_children:
        if kind == b"trak":
            tkhd = next(b for b in children(data, start, end) if b[0] == b"tkhd")
            at = tkhd[1] + (20 if data[tkhd[1] + 8] == 0 else 28)
            track_ids.append(struct.unpack(">I", data[at:at + 4])[0])
    track_id = 1 + max(track_ids)
    if payloads is not None:
        assert [len(p) for p in payloads] == list(sizes)
        payload = b"".join(payloads)
    else:
        payload = b"".join(sample_bytes(i, n) for i, n in enumerate(sizes))

    def build(mdat_start):
        offsets = []
        pos = mdat_start + 16
        for n in sizes:
            offsets.append(pos)
            pos += n
        trak = metadata_trak(track_id, timescale, durations, sizes, offsets, handler_name, entry_type, drop_box,
                             entry_payload, ctts, mdhd_version, counted_name, track_duration)
        parts = [data[s:e] for k, s, e in moov_children]
        at = next(i for i, c in enumerate(moov_children) if c[0] == b"trak") if track_first else len(parts)
        parts.insert(at, trak)
        return box(b"moov", b"".join(parts)), offsets

    # A 64-bit "mdat" header keeps the layout independent of the payload's size.
    mdat = struct.pack(">I4sQ", 1, b"mdat", 16 + len(payload)) + payload
    if missing_bytes:
        assert moov_first, "only samples after the movie box can be cut"
        # The media box holds what was written, while the sample table still names the
        # bytes that never came.
        mdat = struct.pack(">I4sQ", 1, b"mdat", 16 + len(payload) - missing_bytes) + payload[:-missing_bytes]
    if moov_first:
        probe, _ = build(0)
        new_moov, offsets = build(len(head) + len(probe))
        out = head + new_moov + mdat
    else:
        new_moov, offsets = build(len(head))
        out = head + mdat + new_moov
    return out, offsets
