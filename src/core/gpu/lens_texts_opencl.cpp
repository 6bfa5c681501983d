// The OpenCL C twins of the lens models and digital lenses (see lens_texts.hpp). Each text
// follows its C++ model in stabilization/distortion_models/ line for line.
#include "vantorix_core/gpu/lens_texts_pvt.hpp"

namespace vantorix_core::gpu::detail {

// distortion_models/opencv_fisheye.hpp
const std::string_view kOpenClFisheye = R"CL(
// opencv_fisheye
bool fisheye_no_distortion(__global const KernelParams* params) {
    return params->k[0] == 0.0f && params->k[1] == 0.0f && params->k[2] == 0.0f && params->k[3] == 0.0f;
}
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    float px = x / z;
    float py = y / z;
    if (fisheye_no_distortion(params)) return (float2)(px, py);
    float r = sqrt(px * px + py * py);
    float theta = atan_reduced(r);
    float theta2 = theta * theta;
    float theta4 = theta2 * theta2;
    float theta6 = theta4 * theta2;
    float theta8 = theta4 * theta4;
    float theta_d = theta * (1.0f + params->k[0] * theta2 + params->k[1] * theta4 + params->k[2] * theta6 +
                             params->k[3] * theta8);
    float scale = r == 0.0f ? 1.0f : theta_d / r;
    return (float2)(px * scale, py * scale);
}
// The same on eight points at once, for the eight-pixel kernel.
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    float8 px = x / z;
    float8 py = y / z;
    if (fisheye_no_distortion(params)) {
        *ox = px;
        *oy = py;
        return;
    }
    float8 r = sqrt(px * px + py * py);
    float8 theta = atan_reduced8(r);
    float8 theta2 = theta * theta;
    float8 theta4 = theta2 * theta2;
    float8 theta6 = theta4 * theta2;
    float8 theta8 = theta4 * theta4;
    float8 theta_d = theta * (1.0f + params->k[0] * theta2 + params->k[1] * theta4 + params->k[2] * theta6 +
                              params->k[3] * theta8);
    float8 scale = select(theta_d / r, (float8)(1.0f), r == 0.0f);
    *ox = px * scale;
    *oy = py * scale;
}
float2 undistort_point(float2 pos, __global const KernelParams* params, bool* found) {
    *found = true;
    if (fisheye_no_distortion(params)) return pos;
    const float pi = 3.14159265358979323846f;
    float theta_d = sqrt(pos.x * pos.x + pos.y * pos.y);
    theta_d = theta_d < pi ? theta_d : pi;
    bool converged = false;
    float theta = 0.0f;
    float scale = 0.0f;
    if (theta_d > 1e-6f) {
        float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2], k3 = params->k[3];
        for (int i = 0; i < 10; ++i) {
            float theta2 = theta * theta;
            float theta4 = theta2 * theta2;
            float theta6 = theta4 * theta2;
            float theta8 = theta4 * theta4;
            float fix = (theta * (1.0f + k0 * theta2 + k1 * theta4 + k2 * theta6 + k3 * theta8) - theta_d) /
                        (1.0f + 3.0f * k0 * theta2 + 5.0f * k1 * theta4 + 7.0f * k2 * theta6 + 9.0f * k3 * theta8);
            fix = fix < -0.9f ? -0.9f : (fix > 0.9f ? 0.9f : fix);
            theta = theta - fix;
            if (fabs(fix) < 1e-6f) {
                converged = true;
                break;
            }
        }
        scale = tan(theta) / theta_d;
    } else {
        converged = true;
    }
    bool flipped = (theta_d > 0.0f && theta < 0.0f) || (theta_d < 0.0f && theta > 0.0f);
    bool behind = theta > 0.0f && !(scale > 0.0f);
    if (!converged || flipped || behind) {
        *found = false;
        return pos;
    }
    return (float2)(pos.x * scale, pos.y * scale);
}
)CL";

// distortion_models/opencv_standard.hpp
const std::string_view kOpenClStandard = R"CL(
// opencv_standard
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    float px = x / z;
    float py = y / z;
    float r2 = px * px + py * py;
    float r4 = r2 * r2;
    float r6 = r4 * r2;
    float a1 = 2.0f * px * py;
    float a2 = r2 + 2.0f * px * px;
    float a3 = r2 + 2.0f * py * py;
    float cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    float icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    return (float2)(px * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
                    py * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4);
}
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    __global const float* k = params->k;
    float8 px = x / z;
    float8 py = y / z;
    float8 r2 = px * px + py * py;
    float8 r4 = r2 * r2;
    float8 r6 = r4 * r2;
    float8 a1 = 2.0f * px * py;
    float8 a2 = r2 + 2.0f * px * px;
    float8 a3 = r2 + 2.0f * py * py;
    float8 cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    float8 icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    *ox = px * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4;
    *oy = py * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4;
}
float2 undistort_point(float2 pos, __global const KernelParams* params, bool* found) {
    __global const float* k = params->k;
    *found = true;
    float qx = pos.x;
    float qy = pos.y;
    for (int i = 0; i < 20; ++i) {
        float r2 = qx * qx + qy * qy;
        float icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (icdist < 0.0f) {
            *found = false;
            return pos;
        }
        float dx = 2.0f * k[2] * qx * qy + k[3] * (r2 + 2.0f * qx * qx) + k[8] * r2 + k[9] * r2 * r2;
        float dy = k[2] * (r2 + 2.0f * qy * qy) + 2.0f * k[3] * qx * qy + k[10] * r2 + k[11] * r2 * r2;
        qx = (pos.x - dx) * icdist;
        qy = (pos.y - dy) * icdist;
    }
    return (float2)(qx, qy);
}
)CL";

// distortion_models/radius_newton_pvt.hpp: the shared radius inverse, after the model's
// radius_g(ru, rd) (zero at the wanted radius) and radius_dg(ru) (its derivative).
const std::string_view kOpenClRadiusNewton = R"CL(
float2 undistort_point(float2 pos, __global const KernelParams* params, bool* found) {
    *found = false;
    float rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0f) return pos;
    float ru = rd;
    for (int i = 0; i < 10; ++i) {
        float value = radius_g(ru, rd, params);
        if (value >= -0.00001f && value < 0.00001f) {
            if (ru < 0.0f) return pos;
            float scale = ru / rd;
            *found = true;
            return (float2)(pos.x * scale, pos.y * scale);
        }
        if (i > 5) return pos;
        ru = ru - value / radius_dg(ru, params);
    }
    return pos;
}
)CL";

// distortion_models/poly3.hpp
const std::string_view kOpenClPoly3 = R"CL(
// poly3
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    float px = x / z;
    float py = y / z;
    float r2 = px * px + py * py;
    float scale = params->k[0] * r2 + 1.0f;
    return (float2)(px * scale, py * scale);
}
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    float8 px = x / z;
    float8 py = y / z;
    float8 r2 = px * px + py * py;
    float8 scale = params->k[0] * r2 + 1.0f;
    *ox = px * scale;
    *oy = py * scale;
}
float radius_g(float ru, float rd, __global const KernelParams* params) {
    float inv = 1.0f / params->k[0];
    return ru * ru * ru + ru * inv - rd * inv;
}
float radius_dg(float ru, __global const KernelParams* params) {
    float inv = 1.0f / params->k[0];
    return 3.0f * ru * ru + inv;
}
)CL";

// distortion_models/poly5.hpp
const std::string_view kOpenClPoly5 = R"CL(
// poly5
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    float px = x / z;
    float py = y / z;
    float r2 = px * px + py * py;
    float scale = 1.0f + params->k[0] * r2 + params->k[1] * r2 * r2;
    return (float2)(px * scale, py * scale);
}
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    float8 px = x / z;
    float8 py = y / z;
    float8 r2 = px * px + py * py;
    float8 scale = 1.0f + params->k[0] * r2 + params->k[1] * r2 * r2;
    *ox = px * scale;
    *oy = py * scale;
}
float radius_g(float ru, float rd, __global const KernelParams* params) {
    float ru2 = ru * ru;
    return ru * (1.0f + params->k[0] * ru2 + params->k[1] * ru2 * ru2) - rd;
}
float radius_dg(float ru, __global const KernelParams* params) {
    float ru2 = ru * ru;
    return 1.0f + 3.0f * params->k[0] * ru2 + 5.0f * params->k[1] * ru2 * ru2;
}
)CL";

// distortion_models/ptlens.hpp
const std::string_view kOpenClPtLens = R"CL(
// ptlens
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    float px = x / z;
    float py = y / z;
    float r2 = px * px + py * py;
    float r = sqrt(r2);
    float scale = params->k[0] * r2 * r + params->k[1] * r2 + params->k[2] * r + 1.0f;
    return (float2)(px * scale, py * scale);
}
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    float8 px = x / z;
    float8 py = y / z;
    float8 r2 = px * px + py * py;
    float8 r = sqrt(r2);
    float8 scale = params->k[0] * r2 * r + params->k[1] * r2 + params->k[2] * r + 1.0f;
    *ox = px * scale;
    *oy = py * scale;
}
float radius_g(float ru, float rd, __global const KernelParams* params) {
    float ru2 = ru * ru;
    return ru * (params->k[0] * ru2 * ru + params->k[1] * ru2 + params->k[2] * ru + 1.0f) - rd;
}
float radius_dg(float ru, __global const KernelParams* params) {
    float ru2 = ru * ru;
    return 4.0f * params->k[0] * ru2 * ru + 3.0f * params->k[1] * ru2 + 2.0f * params->k[2] * ru + 1.0f;
}
)CL";

// distortion_models/insta360.hpp
const std::string_view kOpenClInsta360 = R"CL(
// insta360
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    float length = sqrt(x * x + y * y + z * z);
    float sx = x / length;
    float sy = y / length;
    float sz = z / length;
    float px = sx / (sz + k[5]);
    float py = sy / (sz + k[5]);
    float r2 = px * px + py * py;
    float radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    return (float2)(px * radial + 2.0f * k[3] * px * py + k[4] * (r2 + 2.0f * px * px),
                    py * radial + 2.0f * k[4] * px * py + k[3] * (r2 + 2.0f * py * py));
}
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    __global const float* k = params->k;
    float8 length = sqrt(x * x + y * y + z * z);
    float8 sx = x / length;
    float8 sy = y / length;
    float8 sz = z / length;
    float8 px = sx / (sz + k[5]);
    float8 py = sy / (sz + k[5]);
    float8 r2 = px * px + py * py;
    float8 radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    *ox = px * radial + 2.0f * k[3] * px * py + k[4] * (r2 + 2.0f * px * px);
    *oy = py * radial + 2.0f * k[4] * px * py + k[3] * (r2 + 2.0f * py * py);
}
float2 undistort_point(float2 pos, __global const KernelParams* params, bool* found) {
    *found = true;
    float px = pos.x;
    float py = pos.y;
    for (int i = 0; i < 200; ++i) {
        float2 d = distort_point(px, py, 1.0f, params);
        float dx = d.x - pos.x;
        float dy = d.y - pos.y;
        if (fabs(dx) < 1e-6f && fabs(dy) < 1e-6f) break;
        px = px - dx;
        py = py - dy;
    }
    return (float2)(px, py);
}
)CL";

// distortion_models/sony.hpp
const std::string_view kOpenClSony = R"CL(
// sony
bool sony_no_distortion(__global const KernelParams* params) {
    return params->k[0] == 0.0f && params->k[1] == 0.0f && params->k[2] == 0.0f && params->k[3] == 0.0f;
}
INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    float px = x / z;
    float py = y / z;
    if (sony_no_distortion(params)) return (float2)(px, py);
    float r = sqrt(px * px + py * py);
    float theta = atan(r);
    float theta2 = theta * theta;
    float theta3 = theta2 * theta;
    float theta4 = theta3 * theta;
    float theta5 = theta4 * theta;
    float theta6 = theta5 * theta;
    float theta_d = k[0] * theta + k[1] * theta2 + k[2] * theta3 + k[3] * theta4 + k[4] * theta5 + k[5] * theta6;
    float scale = r == 0.0f ? 1.0f : theta_d / r;
    return (float2)(px * scale * k[6], py * scale * k[7]);
}
// The arctangent by the reduction the fisheye model takes: within 3e-7 relative of the
// library's, which the scalar form calls.
INLINE void distort_point8(float8 x, float8 y, float8 z, __global const KernelParams* params, float8* ox, float8* oy) {
    __global const float* k = params->k;
    float8 px = x / z;
    float8 py = y / z;
    if (sony_no_distortion(params)) {
        *ox = px;
        *oy = py;
        return;
    }
    float8 r = sqrt(px * px + py * py);
    float8 theta = atan_reduced8(r);
    float8 theta2 = theta * theta;
    float8 theta3 = theta2 * theta;
    float8 theta4 = theta3 * theta;
    float8 theta5 = theta4 * theta;
    float8 theta6 = theta5 * theta;
    float8 theta_d = k[0] * theta + k[1] * theta2 + k[2] * theta3 + k[3] * theta4 + k[4] * theta5 + k[5] * theta6;
    float8 scale = select(theta_d / r, (float8)(1.0f), r == 0.0f);
    *ox = px * scale * k[6];
    *oy = py * scale * k[7];
}
float2 undistort_point(float2 pos, __global const KernelParams* params, bool* found) {
    __global const float* k = params->k;
    *found = true;
    if (sony_no_distortion(params)) return pos;
    float qx = pos.x / k[6];
    float qy = pos.y / k[7];
    float theta_d = sqrt(qx * qx + qy * qy);
    bool converged = false;
    float theta = 0.0f;
    float scale = 0.0f;
    if (theta_d > 1e-6f) {
        for (int i = 0; i < 10; ++i) {
            float theta2 = theta * theta;
            float theta3 = theta2 * theta;
            float theta4 = theta3 * theta;
            float theta5 = theta4 * theta;
            float fix = (theta * (k[0] + k[1] * theta + k[2] * theta2 + k[3] * theta3 + k[4] * theta4 + k[5] * theta5) -
                         theta_d) /
                        (k[0] + 2.0f * k[1] * theta + 3.0f * k[2] * theta2 + 4.0f * k[3] * theta3 + 5.0f * k[4] * theta4 +
                         6.0f * k[5] * theta5);
            theta = theta - fix;
            if (fabs(fix) < 1e-6f) {
                converged = true;
                break;
            }
        }
        scale = tan(theta) / theta_d;
    } else {
        converged = true;
    }
    bool flipped = (theta_d > 0.0f && theta < 0.0f) || (theta_d < 0.0f && theta > 0.0f);
    bool behind = theta > 0.0f && !(scale > 0.0f);
    if (!converged || flipped || behind) {
        *found = false;
        return pos;
    }
    return (float2)(qx * scale, qy * scale);
}
)CL";

// distortion_models/digital_lens_pvt.hpp: the frame normalisation and the fixed-point
// inverse that the frame-wide digital lenses share, after the lens's digital_warp(u).
const std::string_view kOpenClDigitalShared = R"CL(
float2 normalise_output(float2 p, __global const KernelParams* params) {
    return (float2)(p.x / (float)params->output_width - 0.5f, p.y / (float)params->output_height - 0.5f);
}
float2 denormalise_output(float2 u, __global const KernelParams* params) {
    return (float2)((u.x + 0.5f) * (float)params->output_width, (u.y + 0.5f) * (float)params->output_height);
}
float2 normalise_input(float2 p, __global const KernelParams* params) {
    return (float2)(p.x / (float)params->width - 0.5f, p.y / (float)params->height - 0.5f);
}
float2 denormalise_input(float2 u, __global const KernelParams* params) {
    return (float2)((u.x + 0.5f) * (float)params->width, (u.y + 0.5f) * (float)params->height);
}
float2 invert_digital_warp(float2 target) {
    float2 p = target;
    for (int i = 0; i < 12; ++i) {
        float2 w = digital_warp(p);
        float dx = w.x - target.x;
        float dy = w.y - target.y;
        if (fabs(dx) < 1e-6f && fabs(dy) < 1e-6f) break;
        p.x = p.x - dx;
        p.y = p.y - dy;
    }
    return p;
}
)CL";

// distortion_models/gopro_superview.hpp
const std::string_view kOpenClSuperview = R"CL(
// gopro_superview
#define DIGITAL_WIDTH_FACTOR 1.3333334f
float2 digital_warp(float2 u) {
    float x2 = u.x * u.x;
    float y2 = u.y * u.y;
    return (float2)(u.x * (1.2100393f + x2 * (-1.2758402f + x2 * 1.7751845f)),
                    u.y * (0.9364505f + (0.4465308f - 0.7683315f * y2) * y2 +
                           (-0.3574087f + 1.1584653f * y2 + 0.3529348f * x2) * x2));
}
)CL";

// distortion_models/gopro6_superview.hpp (no width factor)
const std::string_view kOpenClSuperview6 = R"CL(
// gopro6_superview
float2 digital_warp(float2 u) {
    float x1 = u.x * (1.0f - 0.48f * fabs(u.x));
    return (float2)(x1 * 0.943396f * (1.0f + 0.157895f * fabs(x1)),
                    u.y * 0.943396f * (1.0f + 0.060000f * fabs(2.0f * u.y)));
}
)CL";

// distortion_models/gopro_hyperview.hpp
const std::string_view kOpenClHyperview = R"CL(
// gopro_hyperview
#define DIGITAL_WIDTH_FACTOR 1.5555556f
// Its inverse settles slowly: a result whose warp misses the target by more than this
// (normalised units, per axis) is no position, as on the CPU.
#define DIGITAL_INVERSE_TOLERANCE 1e-4f
float2 digital_warp(float2 u) {
    float x2 = u.x * u.x;
    float y2 = u.y * u.y;
    return (float2)(u.x * (1.5805143f +
                           x2 * (-8.1668825f +
                                 x2 * (74.5198746f +
                                       x2 * (-451.5002441f + x2 * (1551.2922363f + x2 * (-2735.5422363f + x2 * 1923.1572266f))))) +
                           y2 * (-0.1086027f)),
                    u.y * (1.0238225f + y2 * (-0.1025671f) + x2 * (-0.2639930f + x2 * 0.2979266f)));
}
)CL";

// The two directions of the frame-wide digital lenses, after their warp and the shared part.
const std::string_view kOpenClWarpDirections = R"CL(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params, bool* found) {
    *found = true;
    float2 u = digital_warp(normalise_output(uv, params));
#ifdef DIGITAL_WIDTH_FACTOR
    u.x = u.x / DIGITAL_WIDTH_FACTOR;
#endif
    return denormalise_output(u, params);
}
float2 digital_distort_point(float2 uv, __global const KernelParams* params, bool* found) {
    *found = true;
    float2 u = normalise_input(uv, params);
#ifdef DIGITAL_WIDTH_FACTOR
    u.x = u.x * DIGITAL_WIDTH_FACTOR;
#endif
    float2 p = invert_digital_warp(u);
#ifdef DIGITAL_INVERSE_TOLERANCE
    float2 w = digital_warp(p);
    if (!(fabs(w.x - u.x) <= DIGITAL_INVERSE_TOLERANCE && fabs(w.y - u.y) <= DIGITAL_INVERSE_TOLERANCE)) {
        *found = false;
        return uv;
    }
#endif
    return denormalise_input(p, params);
}
)CL";

// distortion_models/digital_stretch.hpp
const std::string_view kOpenClStretch = R"CL(
// digital_stretch
float2 digital_undistort_point(float2 uv, __global const KernelParams* params, bool* found) {
    *found = true;
    return (float2)(uv.x / params->digital_lens_params.x, uv.y / params->digital_lens_params.y);
}
float2 digital_distort_point(float2 uv, __global const KernelParams* params, bool* found) {
    *found = true;
    return (float2)(uv.x * params->digital_lens_params.x, uv.y * params->digital_lens_params.y);
}
)CL";

// Defines the same two functions, with the same signatures, as the other digital-lens texts, so
// code that calls them compiles without a special case for a missing lens. Nothing is read from
// params and no shared part is needed, which is why table entry 11 is this text alone. Both
// directions still set *found, because a caller that passes an uninitialised flag would otherwise
// test an undefined value. A point such as (640, 360) comes back as (640, 360) either way.
const std::string_view kOpenClNoDigitalLens = R"CL(
// no digital lens
float2 digital_undistort_point(float2 uv, __global const KernelParams* params, bool* found) {
    *found = true;
    return uv;
}
float2 digital_distort_point(float2 uv, __global const KernelParams* params, bool* found) {
    *found = true;
    return uv;
}
)CL";

}  // namespace vantorix_core::gpu::detail
