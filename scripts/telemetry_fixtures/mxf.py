"""Puts ANC data elements (SMPTE ST 436 layout, DID 0x43 / SDID 0x05 packets) into an MXF file
made by ffmpeg, one per frame, without moving any other byte.

ffmpeg aligns every element of a frame's content package to 512 bytes and pads with fill
items; the fill that follows each frame's system items is large enough to take an ANC element
and a shorter fill. Replacing it keeps every partition offset, the index tables and the
random index pack valid, so ffprobe and ffmpeg still read and decode the file.
"""

import struct
import subprocess

KEY_PREFIX = bytes.fromhex("060e2b34")
ANC_KEY = bytes.fromhex("060e2b34010201010d01030117010201")
FILL_KEY = bytes.fromhex("060e2b34010101020301021001000000")
SYSTEM_METADATA_KEY = bytes.fromhex("060e2b34024301010d01030104010201")
ANC_PACKET_LIMIT = 255  # user data words of one ANC packet


def anc_element(rtmd):
    """An ANC data element holding `rtmd` in DID 0x43 / SDID 0x05 packets, after their four
    header bytes, one packet per 251 bytes."""
    packets = []
    for at in range(0, max(len(rtmd), 1), ANC_PACKET_LIMIT - 4):
        payload = bytes([0x43, 0x05, 0x00, 0x00]) + rtmd[at:at + ANC_PACKET_LIMIT - 4]
        padded = payload + bytes(-len(payload) % 4)
        packets.append(struct.pack(">HBBHII", 9, 1, 4, len(payload), len(padded), 1) + padded)
    return struct.pack(">H", len(packets)) + b"".join(packets)


def ber4(length):
    return b"\x83" + length.to_bytes(3, "big")


def klv_list(data):
    out = []
    p = 0
    while p < len(data):
        first = data[p + 16]
        if first < 0x80:
            header, length = 17, first
        else:
            count = first - 0x80
            header, length = 17 + count, int.from_bytes(data[p + 17:p + 17 + count], "big")
        out.append((data[p:p + 16], p, header, length))
        p += header + length
    return out


def insert_anc_elements(data, elements):
    """`data` with element k in the fill after frame k's system metadata item."""
    out = bytearray(data)
    items = klv_list(data)
    k = 0
    for i, (key, start, header, length) in enumerate(items):
        if key != SYSTEM_METADATA_KEY or k >= len(elements):
            continue
        fill_key, fill_start, fill_header, fill_length = items[i + 1]
        assert fill_key == FILL_KEY, "a fill item must follow the system metadata"
        room = fill_header + fill_length
        anc = ANC_KEY + ber4(len(elements[k])) + elements[k]
        rest = room - len(anc) - 20
        assert rest >= 0, f"ANC element of {len(anc)} bytes does not fit {room}"
        out[fill_start:fill_start + room] = anc + FILL_KEY + ber4(rest) + bytes(rest)
        k += 1
    assert k == len(elements), f"only {k} frames for {len(elements)} elements"
    return bytes(out)


def check_decodes(path, frames):
    """ffmpeg must still decode every frame of the file."""
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", path], check=True, capture_output=True,
                            text=True)
    assert int(result.stdout.strip().split(",")[0]) == frames, result.stdout
