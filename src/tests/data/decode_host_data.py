#!/usr/bin/env python3
"""Independent decoders of the effect's property list and of a flattened instance, written
from their published layouts. Prints one JSON object; exits 1 on a malformed input."""
import json
import struct
import sys


def decode_property_list(data):
    version, reserved, count = struct.unpack_from("<HII", data, 0)
    pos = 10
    props = []
    for _ in range(count):
        vendor, key, pid, length = struct.unpack_from("<4s4sII", data, pos)
        pos += 16
        body = data[pos:pos + length]
        pos += length
        props.append({"vendor": vendor[::-1].decode(), "key": key[::-1].decode(), "id": pid,
                      "length": length, "data": body.hex()})
    if pos != len(data):
        raise ValueError("trailing bytes")
    return {"version": version, "reserved": reserved, "count": count, "size": len(data), "properties": props}


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        value = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return value[0]

    def text(self):
        n = self.take("Q")
        if n > len(self.data) - self.pos:
            raise ValueError("text past the end")
        value = self.data[self.pos:self.pos + n].decode("utf-8")
        self.pos += n
        return value

    def param(self):
        value = self.take("I")
        if value >= 52:
            raise ValueError("parameter id")
        return value

    def boolean(self):
        value = self.take("B")
        if value > 1:
            raise ValueError("bool")
        return value == 1


def decode_instance(data):
    r = Reader(data)
    out = {"header": r.take("H"), "id": r.take("Q"), "marker": r.take("B"), "footage_path": r.text(),
           "instance_id": r.text(), "source_width": r.take("Q"), "source_height": r.take("Q"),
           "fps": r.take("d"), "frame_duration_ticks": r.take("q")}
    out["f64_values"] = {str(r.param()): r.take("d") for _ in range(r.take("Q"))}
    out["bool_values"] = {str(r.param()): r.boolean() for _ in range(r.take("Q"))}
    out["string_values"] = {str(r.param()): r.text() for _ in range(r.take("Q"))}
    out["i32_values"] = {str(r.param()): r.take("i") for _ in range(r.take("Q"))}
    out["keyframed_params"] = [r.param() for _ in range(r.take("Q"))]
    out["video_speeds"] = [r.take("d") for _ in range(r.take("Q"))]
    out["time_remap_hash"] = r.take("Q")
    present = r.take("B")
    if present > 1:
        raise ValueError("presence")
    if present:
        base = {"flag0": r.boolean(), "values": [r.take("Q") for _ in range(7)] + [r.take("d")],
                "flags": [r.boolean() for _ in range(7)]}
        out["base"] = base
    out["size"] = r.pos
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    try:
        result = decode_property_list(data) if kind == "pipl" else decode_instance(data)
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        print(json.dumps({"error": str(error)}))
        return 1
    print(json.dumps(result, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
