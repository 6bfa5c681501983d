#!/usr/bin/env python3
"""References for the YAML reading.

  yaml_reference.py opencv <out.yml>
      writes a camera-set calibration with OpenCV's FileStorage ("%YAML:1.0",
      !!opencv-matrix mappings, floats written as "960." and "0.").
  yaml_reference.py scalars <in.yml>
      reads a flat mapping with PyYAML (after removing "%YAML:1.0", with OpenCV's tags
      read as plain mappings) and prints one line per entry: key, type and value, tab
      separated; floats as repr, texts as JSON strings.
"""
import json
import sys


def write_opencv(path):
    import cv2
    import numpy as np

    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.startWriteStruct("CamModel_V2_Set", cv2.FileNode_MAP)
    for name, focal in (("CAM_0", 960.0), ("CAM_1", 961.5)):
        fs.startWriteStruct(name, cv2.FileNode_MAP)
        fs.write("K", np.array([[focal, 0.0, 960.0], [0.0, focal, 540.0], [0.0, 0.0, 1.0]]))
        fs.write("DistortionCoeffs", np.array([[0.125, -0.0625, 0.0, 0.0, 1e-05]]))
        fs.write("ImageSize", np.array([[1920, 1080]], dtype=np.int32))
        fs.write("Model", "fisheye")
        fs.endWriteStruct()
    fs.endWriteStruct()
    fs.write("Version", 2)
    fs.release()


def describe(value):
    if value is None:
        return "null\t"
    if isinstance(value, bool):
        return f"bool\t{'true' if value else 'false'}"
    if isinstance(value, int):
        return f"int\t{value}"
    if isinstance(value, float):
        return f"float\t{value!r}"
    if isinstance(value, str):
        return f"str\t{json.dumps(value)}"
    return f"other\t{value!r}"


def load(path):
    import yaml

    class Loader(yaml.SafeLoader):
        pass

    Loader.add_multi_constructor("tag:yaml.org,2002:opencv", lambda loader, suffix, node: loader.construct_mapping(node))
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("%YAML:1.0", "")
    return yaml.load(text, Loader=Loader)


def read_scalars(path):
    for key, value in load(path).items():
        print(f"{key}\t{describe(value)}")


def read_json(path):
    print(json.dumps(load(path)))


if __name__ == "__main__":
    {"opencv": write_opencv, "scalars": read_scalars, "json": read_json}[sys.argv[1]](sys.argv[2])
