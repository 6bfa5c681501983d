#!/usr/bin/python3
"""Makes the bundled sample clip: a textured all-round scene seen through a known fisheye
lens along a known shaky camera path, with the matching gyroscope and accelerometer samples
and the lens profile; and a project document of the desktop application for the clip
(clip.vantorix) that carries the same samples as its embedded file metadata.

The frames are rendered with OpenCV's own fisheye projection, independent of the
stabiliser's lens code.

Conventions of the output:
  camera frame   x right, y down, z forward (the optical axis)
  world frame    the camera frame at t = 0 before any shake; y points down, gravity is +y
  orientation    R(t) maps camera vectors to world vectors
  gyro.csv       t_ms, gx, gy, gz in deg/s (body rates in the camera frame),
                 ax, ay, az in m/s^2 (specific force in the camera frame)

The project is written from the files of the output directory (gyro.csv, lens.json,
clip.json), with the independent encoders of vantorix_project.py: CBOR by cbor2, zlib by
Python, basE91 from the published algorithm. Its settings are the stabiliser's defaults, so
that the clip stabilises the same through the project as through the core directly.

Usage: scripts/make-sample-clip.py [--project-only] [output-dir]   (default: samples/synthetic)
       --project-only  writes clip.vantorix from the clip already there
"""
import json
import math
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vantorix_project  # noqa: E402

WIDTH, HEIGHT = 320, 240
FPS = 30.0
FRAMES = 48
GYRO_RATE = 1000.0  # Hz
FOCAL = 190.0       # px
DISTORTION = np.array([0.05, -0.02, 0.003, -0.0005])  # k1..k4 of the fisheye θ polynomial
PANORAMA = (4096, 2048)
SEED = 20261221
# The axis letters that take gyro.csv's image axes (x right, y down, z forward) into the
# sensor axes the integrators expect; the core's sample tool uses the same.
IMU_ORIENTATION = "yxz"
INTEGRATION_COMPLEMENTARY = 1
PROJECT_DATE = "2026-12-21"


def camera_matrix():
    return np.array([[FOCAL, 0.0, WIDTH / 2.0], [0.0, FOCAL, HEIGHT / 2.0], [0.0, 0.0, 1.0]])


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def angles(t):
    """Pan, tilt and roll in radians at time t (s): a steady pan plus hand shake."""
    d = math.radians
    yaw = d(8.0) * t + d(2.0) * math.sin(2 * math.pi * 5.3 * t) + d(1.2) * math.sin(2 * math.pi * 8.1 * t + 1.0)
    pitch = d(1.5) * math.sin(2 * math.pi * 6.7 * t + 0.3) + d(0.8) * math.sin(2 * math.pi * 11.0 * t)
    roll = d(1.8) * math.sin(2 * math.pi * 4.1 * t + 2.0)
    return yaw, pitch, roll


def orientation(t):
    yaw, pitch, roll = angles(t)
    return rot_y(yaw) @ rot_x(pitch) @ rot_z(roll)


def body_rate(t, h=1e-5):
    """Angular velocity in the camera frame (rad/s), from R(t)^T R(t + h)."""
    delta = orientation(t - h).T @ orientation(t + h)
    rvec, _ = cv2.Rodrigues(delta)
    return rvec.ravel() / (2 * h)


def panorama(rng):
    """An equirectangular scene with plenty of corners to track."""
    w, h = PANORAMA
    lat = np.linspace(0, 1, h)[:, None]
    base = np.zeros((h, w, 3), np.uint8)
    base[..., 0] = (60 + 120 * lat).astype(np.uint8)
    base[..., 1] = (90 + 60 * (1 - lat)).astype(np.uint8)
    base[..., 2] = 140
    for _ in range(900):
        x, y = int(rng.integers(0, w)), int(rng.integers(0, h))
        size = int(rng.integers(12, 60))
        colour = tuple(int(c) for c in rng.integers(0, 256, 3))
        if rng.random() < 0.5:
            cv2.rectangle(base, (x, y), (x + size, y + size), colour, -1)
            cv2.rectangle(base, (x, y), (x + size, y + size), (0, 0, 0), 2)
        else:
            cv2.circle(base, (x, y), size // 2, colour, -1)
            cv2.circle(base, (x, y), size // 2, (255, 255, 255), 2)
    for i in range(0, w, 128):
        cv2.line(base, (i, 0), (i, h - 1), (20, 20, 20), 1)
    for j in range(0, h, 128):
        cv2.line(base, (0, j), (w - 1, j), (20, 20, 20), 1)
    return base


def pixel_rays():
    """The unit camera ray of every pixel, through OpenCV's fisheye model."""
    u, v = np.meshgrid(np.arange(WIDTH, dtype=np.float64), np.arange(HEIGHT, dtype=np.float64))
    distorted = np.stack([u.ravel(), v.ravel()], axis=1).reshape(-1, 1, 2)
    undistorted = cv2.fisheye.undistortPoints(distorted, camera_matrix(), DISTORTION).reshape(-1, 2)
    rays = np.concatenate([undistorted, np.ones((undistorted.shape[0], 1))], axis=1)
    return rays / np.linalg.norm(rays, axis=1, keepdims=True)


def render(scene, rays, rotation):
    world = rays @ rotation.T
    lon = np.arctan2(world[:, 0], world[:, 2])            # 0 straight ahead, + to the right
    lat = np.arcsin(np.clip(world[:, 1], -1.0, 1.0))        # + downwards
    w, h = PANORAMA
    map_x = ((lon / (2 * math.pi) + 0.5) * w).reshape(HEIGHT, WIDTH).astype(np.float32)
    map_y = ((lat / math.pi + 0.5) * h).reshape(HEIGHT, WIDTH).astype(np.float32)
    return cv2.remap(scene, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_WRAP)


def lens_profile():
    k = camera_matrix()
    return {
        "name": "Synthetic fisheye 320x240",
        "note": "Made by scripts/make-sample-clip.py",
        "calibrated_by": "Vantorix",
        "camera_brand": "Vantorix",
        "camera_model": "Synthetic",
        "lens_model": "Fisheye",
        "camera_setting": "320x240 30p",
        "calib_dimension": {"w": WIDTH, "h": HEIGHT},
        "orig_dimension": {"w": WIDTH, "h": HEIGHT},
        "output_dimension": {"w": WIDTH, "h": HEIGHT},
        "frame_readout_time": 0.0,
        "fps": FPS,
        "official": False,
        "asymmetrical": False,
        "fisheye_params": {
            "RMS_error": 0.0,
            "camera_matrix": k.tolist(),
            "distortion_coeffs": DISTORTION.tolist(),
        },
        "distortion_model": "opencv_fisheye",
        "calibrator_version": "synthetic",
        "global_shutter": True,
    }


def read_gyro_csv(path):
    """The samples exactly as a reader of the text gets them."""
    samples = []
    with open(path) as f:
        header = f.readline().strip()
        assert header == "t_ms,gx,gy,gz,ax,ay,az", header
        for line in f:
            if not line.strip():
                continue
            t, gx, gy, gz, ax, ay, az = (float(v) for v in line.split(","))
            samples.append((t, (gx, gy, gz), (ax, ay, az), None))
    return samples


def sample_project(out):
    """The clip's project document, every member in the desktop application's order, with
    the stabiliser's default settings."""
    with open(os.path.join(out, "clip.json")) as f:
        clip = json.load(f)
    with open(os.path.join(out, "lens.json")) as f:
        lens = json.load(f)
    samples = read_gyro_csv(os.path.join(out, "gyro.csv"))
    record = vantorix_project.file_metadata_map(samples=samples, imu_orientation=IMU_ORIENTATION,
                                                detected_source="Vantorix sample generator",
                                                frame_rate=float(clip["fps"]))
    video = "frames/frame_%04d.png"
    return {
        "title": "Vantorix data file",
        "version": 3,
        "app_version": "1.6.2",
        "videofile": video,
        "calibration_data": lens,
        "date": PROJECT_DATE,
        "image_sequence_start": 0,
        "image_sequence_fps": float(clip["fps"]),
        "background_color": [0.0, 0.0, 0.0, 0.0],
        "background_mode": 0,
        "background_margin": 0.0,
        "background_margin_feather": 0.0,
        "light_refraction_coefficient": 1.0,
        "video_info": {
            "width": clip["width"],
            "height": clip["height"],
            "rotation": 0.0,
            "num_frames": clip["frames"],
            "fps": float(clip["fps"]),
            "duration_ms": float(clip["duration_ms"]),
            "fps_scale": None,
            "vfr_fps": float(clip["fps"]),
            "vfr_duration_ms": float(clip["duration_ms"]),
            "created_at": None,
        },
        "stabilization": {
            "fov": 1.0,
            "method": "Default",
            "smoothing_params": [
                {"name": "smoothness", "value": 0.5},
                {"name": "smoothness_pitch", "value": 0.5},
                {"name": "smoothness_yaw", "value": 0.5},
                {"name": "smoothness_roll", "value": 0.5},
                {"name": "per_axis", "value": 0.0},
                {"name": "trim_range_only", "value": 1.0},
                {"name": "max_smoothness", "value": 1.0},
                {"name": "alpha_0_1s", "value": 0.1},
            ],
            "frame_readout_time": 0.0,
            "frame_readout_direction": "TopToBottom",
            "adaptive_zoom_window": 4.0,
            "adaptive_zoom_center_offset": [0.0, 0.0],
            "adaptive_zoom_method": 1,
            "additional_rotation": [0.0, 0.0, 0.0],
            "additional_translation": [0.0, 0.0, 0.0],
            "lens_correction_amount": 1.0,
            "horizon_lock_amount": 0.0,
            "horizon_lock_roll": 0.0,
            "use_gravity_vectors": False,
            "horizon_lock_integration_method": 0,
            "video_speed": 1.0,
            "video_speed_affects_smoothing": True,
            "video_speed_affects_zooming": True,
            "video_speed_affects_zooming_limit": True,
            "max_zoom": 130.0,
            "max_zoom_iterations": 5,
            "frame_offset": 0,
        },
        "gyro_source": {
            "filepath": video,
            "lpf": 0.0,
            "mf": 0,
            "rotation": None,
            "acc_rotation": None,
            "imu_orientation": IMU_ORIENTATION,
            "gyro_bias": None,
            "integration_method": INTEGRATION_COMPLEMENTARY,
            "sample_index": None,
            "detected_source": "Vantorix sample generator",
            "file_metadata": vantorix_project.file_metadata_text(record),
        },
        "offsets": {},
        "keyframes": {},
        "trim_ranges_ms": [],
    }


def write_clip(out):
    frames_dir = os.path.join(out, "frames")
    os.makedirs(frames_dir, exist_ok=True)
    rng = np.random.default_rng(SEED)
    scene = panorama(rng)
    rays = pixel_rays()
    for i in range(FRAMES):
        image = render(scene, rays, orientation(i / FPS))
        cv2.imwrite(os.path.join(frames_dir, f"frame_{i:04d}.png"), image, [cv2.IMWRITE_PNG_COMPRESSION, 9])

    duration_s = FRAMES / FPS
    with open(os.path.join(out, "gyro.csv"), "w") as f:
        f.write("t_ms,gx,gy,gz,ax,ay,az\n")
        gravity_world = np.array([0.0, 9.80665, 0.0])
        for n in range(int(duration_s * GYRO_RATE) + 1):
            t = n / GYRO_RATE
            w = np.degrees(body_rate(t))
            a = orientation(t).T @ (-gravity_world)  # a resting accelerometer reads "up"
            f.write(f"{t * 1000.0:.3f},{w[0]:.9f},{w[1]:.9f},{w[2]:.9f},{a[0]:.9f},{a[1]:.9f},{a[2]:.9f}\n")

    with open(os.path.join(out, "lens.json"), "w") as f:
        json.dump(lens_profile(), f, indent=2)
    with open(os.path.join(out, "clip.json"), "w") as f:
        json.dump({"width": WIDTH, "height": HEIGHT, "fps": FPS, "frames": FRAMES,
                   "duration_ms": duration_s * 1000.0, "gyro_rate_hz": GYRO_RATE}, f, indent=2)


def main():
    args = sys.argv[1:]
    project_only = "--project-only" in args
    args = [a for a in args if a != "--project-only"]
    out = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "samples", "synthetic")
    if not project_only:
        write_clip(out)
    vantorix_project.write_document(os.path.join(out, "clip.vantorix"), sample_project(out))


if __name__ == "__main__":
    main()
