"""A second, independent implementation of the "Default" smoothing, for the tests.

Reads a path from the file named by the first argument (one sample per line:
"timestamp_us x y z w") and a JSON object of settings from the second argument; prints
one smoothed sample per line in the same form. Keyframes and trim ranges are left out.
"""
import json
import math
import sys


def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def conj(q):
    return (-q[0], -q[1], -q[2], q[3])


def dot(a, b):
    return sum(u * v for u, v in zip(a, b))


def euler(q):
    i, j, k, w = q
    r00 = w * w + i * i - j * j - k * k
    r01 = 2 * (i * j - w * k)
    r02 = 2 * (i * k + w * j)
    r10 = 2 * (i * j + w * k)
    r20 = 2 * (i * k - w * j)
    r21 = 2 * (j * k + w * i)
    r22 = w * w - i * i - j * j + k * k
    if abs(r20) < 1:
        pitch = -math.asin(r20)
        c = math.cos(pitch)
        return (math.atan2(r21 / c, r22 / c), pitch, math.atan2(r10 / c, r00 / c))
    if r20 <= -1:
        return (math.atan2(r01, r02), math.pi / 2, 0.0)
    return (-math.atan2(r01, -r02), -math.pi / 2, 0.0)


def from_euler(roll, pitch, yaw):
    sr, cr = math.sin(roll / 2), math.cos(roll / 2)
    sp, cp = math.sin(pitch / 2), math.cos(pitch / 2)
    sy, cy = math.sin(yaw / 2), math.cos(yaw / 2)
    return (sr * cp * cy - cr * sp * sy,
            cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy,
            cr * cp * cy + sr * sp * sy)


def angle(q):
    return 2 * math.atan2(math.sqrt(q[0] ** 2 + q[1] ** 2 + q[2] ** 2), abs(q[3]))


def clamp1(c):
    return 1.0 if math.isnan(c) else min(c, 1.0)


def slerp(q, x, tau):
    c = dot(q, x)
    if c >= 1:
        return q
    theta = math.acos(c)
    s = math.sqrt(1 - c * c)
    a = math.sin((1 - tau) * theta) / s
    b = math.sin(tau * theta) / s
    return tuple(qa * a + xa * b for qa, xa in zip(q, x))


def step(q, x, c, per_axis):
    if not per_axis:
        if dot(q, x) < 0:
            x = tuple(-v for v in x)
        return slerp(q, x, clamp1(c[0]))
    r, p, y = euler(qmul(conj(q), x))
    return qmul(q, from_euler(clamp1(c[0]) * r, clamp1(c[1]) * p, clamp1(c[2]) * y))


def magnitudes(d, per_axis):
    if per_axis:
        return [abs(v) for v in euler(d)]
    a = angle(d)
    return [a, a, a]


def filter_series(v, b):
    for i in range(1, len(v)):
        v[i] = [v[i - 1][k] * (1 - b) + v[i][k] * b for k in range(3)]
    for i in range(len(v) - 2, -1, -1):
        v[i] = [v[i + 1][k] * (1 - b) + v[i][k] * b for k in range(3)]


def maxima(v):
    m = [0.0, 0.0, 0.0]
    for row in v:
        for k in range(3):
            if not math.isnan(row[k]):
                m[k] = max(m[k], row[k])
    return m


def two_way(targets, coeff, per_axis):
    n = len(targets)
    out = [None] * n
    q = targets[0]
    for i in range(n):
        q = step(q, targets[i], coeff(i), per_axis)
        out[i] = q
    q = out[-1]
    for i in range(n - 1, -1, -1):
        q = step(q, out[i], coeff(i), per_axis)
        out[i] = q
    return out


def smooth(ts, path, duration_ms, s):
    n = len(path)
    per_axis = s["per_axis"]
    rate = n / (duration_ms / 1000)
    alpha = lambda tau: 1 - math.exp((-1 / rate) / tau)
    a_max, a_high = alpha(s["max_smoothness"]), alpha(s["alpha_0_1s"])

    v = [[0.0, 0.0, 0.0]]
    for i in range(1, n):
        v.append([m * rate * 57.29577951308232 for m in magnitudes(qmul(conj(path[i - 1]), path[i]), per_axis)])
    filter_series(v, a_high)

    fovs, factors, fps = s["camera_fovs"], s["frame_smoothing_factors"], s["fps"]
    for i in range(n):
        x = ts[i] / 1000 * (fps / 1000)
        f = int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)
        if len(fovs) == 1:
            g = fovs[0] / 120
        elif 0 <= f < len(fovs):
            g = fovs[f] / 120
        else:
            g = 1.0
        if 0 <= f < len(factors):
            g *= factors[f]
        if per_axis:
            for k, name in enumerate(["smoothness_pitch", "smoothness_yaw", "smoothness_roll"]):
                v[i][k] /= s[name] * g * 500 * 0.5
        else:
            v[i][0] /= s["smoothness"] * g * 500 * 0.5

    blend = lambda r: (1 - r) * a_max + r * a_high
    s2 = two_way(path, lambda i: [blend(v[i][k]) for k in range(3)], per_axis)

    d = [magnitudes(qmul(conj(path[i]), s2[i]), per_axis) for i in range(n)]
    used = 3 if per_axis else 1
    m = maxima(d)
    for row in d:
        for k in range(used):
            row[k] = row[k] / m[k] if m[k] != 0 else math.nan
            if row[k] < 0.5:
                row[k] = 0.0
    filter_series(d, a_high)
    m = maxima(d)
    for row in d:
        for k in range(used):
            row[k] = (row[k] / m[k] + 1) * 0.5 if m[k] != 0 else math.nan

    return two_way(s2, lambda i: [blend(v[i][k] * d[i][k]) for k in range(3)], per_axis)


def main():
    ts, path = [], []
    with open(sys.argv[1]) as f:
        for line in f:
            t, x, y, z, w = line.split()
            ts.append(int(t))
            path.append(tuple(float.fromhex(c) for c in (x, y, z, w)))
    settings = json.loads(sys.argv[2])
    for t, q in zip(ts, smooth(ts, path, settings["duration_ms"], settings)):
        print(t, *(c.hex() for c in q))


main()
