"""Writes one hostile (Sony) MXF file of the allocation tests and the readers' benchmark, with the
KLV and ANC encoders of scripts/telemetry_fixtures, which share no code with the reader.

Usage: make_hostile_mxf.py KIND SCALE OUTPUT

The output holds the file as sparse pieces: a little-endian u64 of the file's claimed size,
then per piece a u64 offset, a u64 length and its bytes. What no piece covers is a hole.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                "telemetry_fixtures"))
import mxf  # noqa: E402
import rtmd  # noqa: E402

# A header metadata element the walk skips, holding the device text that names the maker.
XML_KEY = bytes.fromhex("060e2b34010101050301022001000000")


def ber8(length):
    return b"\x88" + length.to_bytes(8, "big")


def head():
    xml = rtmd.device_xml("ILCE-7SM3", "FE 24-70mm F2.8 GM")
    return XML_KEY + mxf.ber4(len(xml)) + xml


def anc_over_the_hole(mib):
    """An ANC element whose length claims `mib` MiB of holes: only its packet count is written."""
    claimed = mib << 20
    first = head() + mxf.ANC_KEY + ber8(claimed) + struct.pack(">H", 1)
    return len(first) - 2 + claimed, [(0, first)]


def descriptor_over_the_hole(mib):
    """A picture descriptor set whose length claims `mib` MiB of holes, then an ANC element."""
    claimed = mib << 20
    cdci = bytes.fromhex("060e2b34025301010d01010101012800")
    first = head() + cdci + ber8(claimed) + struct.pack(">HHII", 0x3001, 8, 50, 1)
    anc = mxf.ANC_KEY + b"\x02" + struct.pack(">H", 0)
    return len(first) - 12 + claimed + len(anc), [(0, first), (len(first) - 12 + claimed, anc)]


def plain_descriptor_over_the_hole(mib):
    """A file of no camera's: a picture descriptor set with its rate, frame count and picture
    size, whose length claims `mib` MiB of holes after them."""
    claimed = mib << 20
    cdci = bytes.fromhex("060e2b34025301010d01010101012800")
    items = (struct.pack(">HHii", 0x3001, 8, 25, 1) + struct.pack(">HHq", 0x3002, 8, 250) +
             struct.pack(">HHI", 0x3208, 4, 1080) + struct.pack(">HHI", 0x3209, 4, 1920))
    first = cdci + ber8(claimed) + items
    return len(first) - len(items) + claimed, [(0, first)]


def anc_packets_over_the_hole(packets):
    """An ANC element of `packets` packets, each of the largest payload its header can claim,
    of which only the header and the four bytes that mark the camera's metadata are written."""
    array = 0xFFFF
    value = 2 + packets * (14 + array)
    first = head() + mxf.ANC_KEY + ber8(value) + struct.pack(">H", packets)
    pieces = []
    at = len(first)
    for _ in range(packets):
        pieces.append((at, struct.pack(">HBBHII", 9, 1, 4, array, array, 1) + bytes([0x43, 0x05, 0x00, 0x00])))
        at += 14 + array
    return at, [(0, first)] + pieces


def tiny_anc_elements(count):
    """ANC elements of no packets, each a frame of no metadata: one sample per 19 bytes."""
    data = head() + (mxf.ANC_KEY + b"\x02" + struct.pack(">H", 0)) * count
    return len(data), [(0, data)]


def near_keys(count):
    """Bytes after an unknown key that each begin a key and fail its second byte."""
    data = head() + bytes(16) + b"\x06\x0e\x2b\x00" * count
    return len(data), [(0, data)]


KINDS = {f.__name__: f for f in (anc_over_the_hole, descriptor_over_the_hole, plain_descriptor_over_the_hole,
                                  anc_packets_over_the_hole, tiny_anc_elements, near_keys)}


def main(kind, scale, output):
    size, pieces = KINDS[kind](int(scale))
    with open(output, "wb") as f:
        f.write(struct.pack("<Q", size))
        for offset, data in pieces:
            f.write(struct.pack("<QQ", offset, len(data)) + data)


if __name__ == "__main__":
    main(*sys.argv[1:])
