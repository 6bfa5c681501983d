// The body of the OpenCL C program. It is the twin of the CPU path
// (stabilization/cpu_undistort/): mapping.hpp (output to input position), sampling.hpp and
// ewa.hpp (sampling), row_loop_pvt.hpp (background, margin blend, range remap), and computes
// what they compute in the same order of operations; the overlay cells and the safe-area
// shading are the program's own.
//
// "@NAME@" marks what opencl_program.cpp fills in from the shared definitions when it makes
// the template; the other upper-case names are the back end's placeholders.
#include "vantorix_core/gpu/opencl_program_pvt.hpp"

namespace vantorix_core::gpu::opencl::detail {

// The extern declaration in the included header gives this constant external linkage; a
// namespace-level const would otherwise be local to its file and fail to link. Placeholders are
// replaced wherever their letters occur, so new identifiers must not contain names such as
// DATA_TYPE or INTERPOLATION. With several matrix rows, a point goes through the middle row first
// to find its input line, then through that line's row. Bilinear example: coordinate 10.25 times
// 32 is 328, giving tap 10 (328 >> 5) and fraction 8, so weights 24/32 and 8/32.
// `undistort_image8` repeats the steps of `undistort_image`; changes belong in both.
const std::string_view kProgramBody = R"CL(EXTENSIONS;
#pragma OPENCL FP_CONTRACT OFF

@PARAMS_STRUCT@
@MESH_DEFINES@
#define DRAWING_LEN @DRAWING_LEN@
#define INVALID_POS ((float2)(-99999.0f, -99999.0f))
#define JACOBIAN_STEP @JACOBIAN_STEP@
#define EWA_MAX_MARGIN @EWA_MAX_MARGIN@
#define LUMA_RANGE_FACTOR 0.85882354f
#define CHROMA_RANGE_FACTOR 0.87843138f
#define DEG_TO_RAD 0.017453292f
// The hot functions go into the kernel whole, so that PoCL optimises them with the kernel.
#define INLINE __attribute__((always_inline))

// Pixels and the eight-pixel kernel's 4-byte words in the frames' rows. OpenCL C reads and
// writes a vector or a word only at a multiple of its size: rows whose stride is no multiple
// of the pixel's size (UNALIGNED_ROWS, set by the host for such frames) are read and written
// byte by byte.
#if UNALIGNED_ROWS
#define LOAD_PIXEL(p) as_DATA_TYPE(vloadPIXEL_BYTES(0, (p)))
#define STORE_PIXEL(p, value) vstorePIXEL_BYTES(as_ucharPIXEL_BYTES(value), 0, (p))
#define LOAD_WORD(p) as_uint(vload4(0, (p)))
#define STORE_WORD(p, value) vstore4(as_uchar4(value), 0, (p))
#else
#define LOAD_PIXEL(p) (*(__global const DATA_TYPE*)(p))
#define STORE_PIXEL(p, value) (*(__global DATA_TYPE*)(p) = (value))
#define LOAD_WORD(p) (*(__global const uint*)(p))
#define STORE_WORD(p, value) (*(__global uint*)(p) = (value))
#endif

#if INTERPOLATION == 2
#define TAPS 2
#define S_OFFSET 0.0f
__constant float coeffs[@BILINEAR_COUNT@] = {@BILINEAR@};
#elif INTERPOLATION == 4
#define TAPS 4
#define S_OFFSET 1.0f
__constant float coeffs[@BICUBIC_COUNT@] = {@BICUBIC@};
#elif INTERPOLATION == 8
#define TAPS 8
#define S_OFFSET 3.0f
__constant float coeffs[@LANCZOS4_COUNT@] = {@LANCZOS4@};
#endif

__constant float4 colors[9] = {
    (float4)(0.0f, 0.0f, 0.0f, 0.0f),       (float4)(255.0f, 0.0f, 0.0f, 255.0f),   (float4)(0.0f, 255.0f, 0.0f, 255.0f),
    (float4)(0.0f, 0.0f, 255.0f, 255.0f),   (float4)(254.0f, 251.0f, 71.0f, 255.0f), (float4)(200.0f, 200.0f, 0.0f, 255.0f),
    (float4)(255.0f, 0.0f, 255.0f, 255.0f), (float4)(0.0f, 128.0f, 255.0f, 255.0f), (float4)(0.0f, 200.0f, 200.0f, 255.0f),
};
__constant float alphas[4] = {1.0f, 0.75f, 0.50f, 0.25f};

// One overlay cell over a pixel: stage 0 cells while the input is sampled, stage 1 cells on
// the output. Cells past the buffer are not read.
DATA_TYPE draw_pixel(DATA_TYPE pixel, float x, float y, bool is_input, __global const uchar* drawing,
                     __global const KernelParams* params) {
    if (!@F_DRAWING@) return pixel;
    float scale = params->canvas_scale;
    float width = (float)max(params->width, params->output_width);
    float cell_f = round(floor(y / scale) * (width / scale) + floor(x / scale));
    if (!(cell_f >= 0.0f && cell_f < (float)DRAWING_LEN)) return pixel;
    uchar byte = drawing[(int)cell_f];
    if (byte == 0) return pixel;
    uint colour = byte >> 3;
    uint alpha = (byte >> 1) & 3;
    uint stage = byte & 1;
    if (((stage == 0 && is_input) || (stage == 1 && !is_input)) && colour < 9 && alpha < 4) {
        float a = alphas[alpha];
        pixel = DATA_CONVERT(colors[colour] * a + DATA_CONVERTF(pixel) * (1.0f - a));
    }
    return pixel;
}

// Output pixels outside the safe area are halved, those in a 5-pixel band around it twice.
DATA_TYPE draw_safe_area(DATA_TYPE pixel, float x, float y, __global const KernelParams* params) {
    float4 r = params->safe_area_rect;
    bool inside = r.x <= x && x <= r.z && r.y <= y && y <= r.w;
    if (inside) return pixel;
    float4 half_rgb = (float4)(0.5f, 0.5f, 0.5f, 1.0f);
    float4 v = DATA_CONVERTF(pixel) * half_rgb;
    if (r.x - 5.0f <= x && x <= r.z + 5.0f && r.y - 5.0f <= y && y <= r.w + 5.0f) v = v * half_rgb;
    return DATA_CONVERT(v);
}

// Limited range: every channel scaled, 16 added to the first two.
float4 remap_colorrange(float4 px, bool is_y) {
    float k = is_y ? LUMA_RANGE_FACTOR : CHROMA_RANGE_FACTOR;
    px = px * k;
    px.x = px.x + 16.0f;
    px.y = px.y + 16.0f;
    return px;
}

// value from [a, a + b_minus_a] to [c, c + d_minus_c]
float map_coord(float value, float a, float b_minus_a, float c, float d_minus_c) {
    return (value - a) * d_minus_c / b_minus_a + c;
}

// atan(x) by the CPU path's vector stages' reduction and polynomial, within 3e-7 relative:
// the library's atan is a quarter of a fisheye frame's time on a CPU device. Above tan(3π/8)
// the reduced argument is -1/x, between tan(π/8) and tan(3π/8) (x - 1)/(x + 1), below x.
float atan_reduced(float x) {
    float a = fabs(x);
    bool big = a > 2.4142137f;
    bool mid = !big && a > 0.41421357f;
    float t = (big ? -1.0f : (mid ? a - 1.0f : a)) / (big ? a : (mid ? a + 1.0f : 1.0f));
    float base = big ? 1.5707964f : (mid ? 0.7853982f : 0.0f);
    float z = t * t;
    float p = ((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f;
    return copysign(p * z * t + t + base, x);
}

// atan_reduced on eight values, branch-free.
float8 atan_reduced8(float8 x) {
    float8 a = fabs(x);
    int8 big = a > 2.4142137f;
    int8 mid = ~big & (a > 0.41421357f);
    float8 numerator = select(select(a, a - 1.0f, mid), (float8)(-1.0f), big);
    float8 denominator = select(select((float8)(1.0f), a + 1.0f, mid), a, big);
    float8 t = numerator / denominator;
    float8 base = select(select((float8)(0.0f), (float8)(0.7853982f), mid), (float8)(1.5707964f), big);
    float8 z = t * t;
    float8 p = ((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f;
    return copysign(p * z * t + t + base, x);
}

LENS_MODEL_FUNCTIONS;

float2 rotate_point(float2 pos, float cos_a, float sin_a, float2 origin, float2 origin2) {
    float dx = pos.x - origin.x;
    float dy = pos.y - origin.y;
    return (float2)(cos_a * dx - sin_a * dy + origin2.x, sin_a * dx + cos_a * dy + origin2.y);
}

// --- Mesh correction: a natural cubic spline per grid row along x, then one along y ---------

void cubic_spline_coefficients(const float* values, uint n, float size, float* a, float* b, float* c, float* d) {
    float h = size / (float)(n - 1);
    for (uint k = 0; k < n; ++k) a[k] = values[k];
    if (n == 2) {
        c[0] = 0.0f;
        c[1] = 0.0f;
        b[0] = (a[1] - a[0]) / h;
        return;
    }
    float alpha[MESH_MAX_NODES];
    float mu[MESH_MAX_NODES];
    float z[MESH_MAX_NODES];
    for (uint k = 0; k < MESH_MAX_NODES; ++k) {
        alpha[k] = 0.0f;
        mu[k] = 0.0f;
        z[k] = 0.0f;
    }
    for (uint k = 1; k + 1 < n; ++k) alpha[k] = (3.0f / h) * (a[k + 1] - 2.0f * a[k] + a[k - 1]);
    for (uint k = 1; k + 1 < n; ++k) {
        mu[k] = 1.0f / (4.0f - mu[k - 1]);
        z[k] = (alpha[k] / h - z[k - 1]) * mu[k];
    }
    c[n - 1] = 0.0f;
    for (uint k = n - 1; k-- > 0;) {
        c[k] = z[k] - mu[k] * c[k + 1];
        b[k] = (a[k + 1] - a[k]) / h - (h / 3.0f) * (c[k + 1] + 2.0f * c[k]);
        d[k] = (c[k + 1] - c[k]) / (3.0f * h);
    }
}

// The interval of n nodes over `extent` that holds `position` (ends continue), and the offset.
uint grid_interval(uint n, float extent, float position, float* offset) {
    float spans = (float)(n - 1);
    uint i = min(convert_uint_sat(spans * position / extent), n - 2);
    *offset = position - extent * (float)i / spans;
    return i;
}

float bivariate_spline_interpolate(uint nx, uint ny, float width, float height, __global const float* mesh, uint pass,
                                   float x, float y) {
    float dx;
    uint i = grid_interval(nx, width, x, &dx);
    uint begin = MESH_HEADER + 2 * nx * ny;
    float column[MESH_MAX_NODES];
    for (uint j = 0; j < ny; ++j) {
        uint at = begin + MESH_ROW_STRIDE * (ny * pass + j) + i;
        float a = mesh[at];
        float b = mesh[at + MESH_MAX_NODES];
        float c = mesh[at + 2 * MESH_MAX_NODES];
        float d = mesh[at + 3 * MESH_MAX_NODES];
        column[j] = a + b * dx + c * (dx * dx) + d * (dx * dx * dx);
    }
    float sa[MESH_MAX_NODES], sb[MESH_MAX_NODES], sc[MESH_MAX_NODES], sd[MESH_MAX_NODES];
    for (uint k = 0; k < MESH_MAX_NODES; ++k) {
        sa[k] = 0.0f;
        sb[k] = 0.0f;
        sc[k] = 0.0f;
        sd[k] = 0.0f;
    }
    cubic_spline_coefficients(column, ny, height, sa, sb, sc, sd);
    float dy;
    uint k = grid_interval(ny, height, y, &dy);
    return sa[k] + sb[k] * dy + sc[k] * (dy * dy) + sd[k] * (dy * dy * dy);
}

// The mesh's image of pos; *found false for a grid of other than 2 to 9 nodes per axis or an
// extent that is not positive.
float2 interpolate_mesh(float2 pos, __global const float* mesh, bool* found) {
    uint nx = convert_uint_sat(mesh[MESH_NX]);
    uint ny = convert_uint_sat(mesh[MESH_NY]);
    float width = mesh[MESH_WIDTH];
    float height = mesh[MESH_HEIGHT];
    *found = nx >= MESH_MIN_NODES && nx <= MESH_MAX_NODES && ny >= MESH_MIN_NODES && ny <= MESH_MAX_NODES &&
             isfinite(width) && width > 0.0f && isfinite(height) && height > 0.0f;
    if (!*found) return pos;
    return (float2)(bivariate_spline_interpolate(nx, ny, width, height, mesh, 0, pos.x, pos.y),
                    bivariate_spline_interpolate(nx, ny, width, height, mesh, 1, pos.x, pos.y));
}

float2 into_crop(float2 p, __global const float* mesh, __global const KernelParams* params) {
    float w = (float)params->width;
    float h = (float)params->height;
    if (@F_INVERTED@) p.y = h - p.y;
    float x0 = mesh[MESH_ORIGIN_X];
    float y0 = mesh[MESH_ORIGIN_Y];
    float x1 = x0 + mesh[MESH_CROP_WIDTH];
    float y1 = y0 + mesh[MESH_CROP_HEIGHT];
    return (float2)(map_coord(p.x, 0.0f, w, x0, x1 - x0), map_coord(p.y, 0.0f, h, y0, y1 - y0));
}

float2 out_of_crop(float2 p, __global const float* mesh, __global const KernelParams* params) {
    float w = (float)params->width;
    float h = (float)params->height;
    float x0 = mesh[MESH_ORIGIN_X];
    float y0 = mesh[MESH_ORIGIN_Y];
    float x1 = x0 + mesh[MESH_CROP_WIDTH];
    float y1 = y0 + mesh[MESH_CROP_HEIGHT];
    p = (float2)(map_coord(p.x, x0, x1 - x0, 0.0f, w), map_coord(p.y, y0, y1 - y0, 0.0f, h));
    if (@F_INVERTED@) p.y = h - p.y;
    return p;
}

// Eight horizontal stripes, each with an x and y slope: the point's stripe moves by its slope
// times the distance into it, every stripe above by its slope times the stripe height.
float2 focal_plane_correction(float2 p, uint block, __global const float* mesh, __global const KernelParams* params) {
    __global const float* slopes = mesh + block + FOCAL_PLANE_SLOPES;
    float g = mesh[MESH_HEIGHT] * 0.125f;
    float2 q = into_crop(p, mesh, params);
    float v = q.y;
    float k = fmin(7.0f, fmax(0.0f, floor(v / g)));
    float delta = v - k * g;
    uint stripe = (uint)k;
    q.x = q.x - slopes[2 * stripe] * delta;
    q.y = q.y - slopes[2 * stripe + 1] * delta;
    for (uint j = 0; j < stripe; ++j) {
        q.x = q.x - slopes[2 * j] * g;
        q.y = q.y - slopes[2 * j + 1] * g;
    }
    return out_of_crop(q, mesh, params);
}

bool is_finite2(float2 p) { return isfinite(p.x) && isfinite(p.y); }

// Rotation and lens projection through matrix row `row`, then the 2-D corrections: an input
// frame position, or *found false.
INLINE float2 rotate_and_distort(float2 p, int row, __global const float* matrices, __global const float* mesh,
                          __global const KernelParams* params, bool* found) {
    *found = false;
    if (row < 0 || row >= params->matrix_count) return INVALID_POS;
    __global const float* m = matrices + (long)row * MATRIX_ROW_FLOATS;
    float x = m[0] * p.x + m[1] * p.y + m[2] + params->translation3d.x;
    float y = m[3] * p.x + m[4] * p.y + m[5] + params->translation3d.y;
    float w = m[6] * p.x + m[7] * p.y + m[8] + params->translation3d.z;
    if (!(w > 0.0f)) return INVALID_POS;
    float r_limit_sq = params->r_limit * params->r_limit;
    if (r_limit_sq > 0.0f && x * x + y * y > r_limit_sq * (w * w)) return INVALID_POS;

    float n = params->light_refraction_coefficient;
    if (@F_REFRACTION@ && n != 1.0f && n > 0.0f) {
        float r = sqrt(x * x + y * y) / w;
        float s = r / sqrt(1.0f + r * r) * n;
        float r_d = s / sqrt(1.0f - s * s);
        if (r_d != 0.0f) w = w * (r / r_d);
    }

    float2 d = distort_point(x, y, w, params);
    float2 uv = (float2)(params->f.x * d.x, params->f.y * d.y);

    if (m[9] != 0.0f || m[10] != 0.0f || m[11] != 0.0f || m[12] != 0.0f || m[13] != 0.0f) {
        float ca = cos(m[11]);
        float sa = sin(m[11]);
        uv = (float2)(ca * uv.x + sa * uv.y - m[9] + m[12], -sa * uv.x + ca * uv.y - m[10] + m[13]);
    }
    uv = (float2)(uv.x + params->c.x, uv.y + params->c.y);

    float control = mesh[MESH_BLOCK_INDEX];
    if (@F_MESH@ && control > MESH_PRESENT_ABOVE) {
        bool moved;
        float2 q = interpolate_mesh(into_crop(uv, mesh, params), mesh, &moved);
        if (!moved) return INVALID_POS;
        uv = out_of_crop(q, mesh, params);
    }
    if (@F_FOCAL_PLANE@ && control > 0.0f) {
        uint block = convert_uint_sat(control);
        if (block + FOCAL_PLANE_BLOCK_SIZE > MESH_LEN) return INVALID_POS;
        if (mesh[block] > 0.0f) uv = focal_plane_correction(uv, block, mesh, params);
    }

    if (@F_DIGITAL_LENS@) {
        bool ok;
        uv = digital_distort_point(uv, params, &ok);
        if (!ok) return INVALID_POS;
    }

    if (params->input_horizontal_stretch > 0.001f) uv.x = uv.x / params->input_horizontal_stretch;
    if (params->input_vertical_stretch > 0.001f) uv.y = uv.y / params->input_vertical_stretch;
    *found = is_finite2(uv);
    return *found ? uv : INVALID_POS;
}

// round(coordinate), saturating (NaN gives 0), kept to [0, limit].
int line_of(float coordinate, int limit) {
    int line = convert_int_sat(round(coordinate));
    int upper = line < limit ? line : limit;
    return upper > 0 ? upper : 0;
}

// The frame size after the input rotation.
float2 rotated_frame_size(__global const KernelParams* params) {
    float w = (float)params->width;
    float h = (float)params->height;
    if (params->input_rotation == 0.0f) return (float2)(w, h);
    float theta = params->input_rotation * DEG_TO_RAD;
    float c = cos(theta);
    float s = sin(theta);
    return (float2)(round(fabs(c * w - s * h)), round(fabs(s * w + c * h)));
}

float2 output_rect_position(float2 pos, __global const KernelParams* params) {
    int4 r = params->output_rect;
    float x0 = (float)r.x;
    float y0 = (float)r.y;
    float dx = (float)((long)r.x + r.z) - x0;
    float dy = (float)((long)r.y + r.w) - y0;
    return (float2)(map_coord(pos.x, x0, dx, 0.0f, (float)params->output_width),
                    map_coord(pos.y, y0, dy, 0.0f, (float)params->output_height));
}

bool in_output_area(float2 p, __global const KernelParams* params) {
    return p.x >= 0.0f && convert_int_sat(p.x) < params->output_width && p.y >= 0.0f &&
           convert_int_sat(p.y) < params->output_height;
}

float2 into_source_rect(float2 uv, float2 frame, __global const KernelParams* params) {
    int4 s = params->source_rect;
    float x0 = (float)s.x;
    float y0 = (float)s.y;
    float dx = (float)((long)s.x + s.z) - x0;
    float dy = (float)((long)s.y + s.w) - y0;
    return (float2)(map_coord(uv.x, 0.0f, frame.x, x0, dx), map_coord(uv.y, 0.0f, frame.y, y0, dy));
}

// From an output-rect position up to the input rotation: a position in frame pixels, before
// the background mode's edge rule, or *found false.
INLINE float2 frame_position(float2 rect_position, __global const float* matrices, __global const float* mesh,
                             __global const KernelParams* params, bool* found) {
    float2 p = (float2)(rect_position.x + params->translation2d.x, rect_position.y + params->translation2d.y);
    float n = params->light_refraction_coefficient;

    float amount = params->lens_correction_amount;
    if (amount < 1.0f) {
        float2 out_c = (float2)((float)params->output_width * 0.5f, (float)params->output_height * 0.5f);
        float factor = fmax(1.0f - amount, 0.001f);
        float2 out_f = (float2)(params->f.x / params->fov / factor, params->f.y / params->fov / factor);
        float2 q = p;
        bool ok;
        if (@F_DIGITAL_LENS@) {
            float2 u = digital_undistort_point(q, params, &ok);
            if (ok) q = u;
        }
        q = (float2)((q.x - out_c.x) / out_f.x, (q.y - out_c.y) / out_f.y);
        float2 u = undistort_point(q, params, &ok);
        if (ok) q = u;
        if (@F_REFRACTION@ && n != 1.0f && n > 0.0f) {
            float r = sqrt(q.x * q.x + q.y * q.y);
            if (r != 0.0f) {
                float s = (r / sqrt(1.0f + r * r)) / n;
                float r_d = s / sqrt(1.0f - s * s);
                q = (float2)(q.x * (r_d / r), q.y * (r_d / r));
            }
        }
        q = (float2)(out_f.x * q.x + out_c.x, out_f.y * q.y + out_c.y);
        float keep = 1.0f - amount;
        p = (float2)(q.x * keep + p.x * amount, q.y * keep + p.y * amount);
    }

    bool horizontal = @F_HORIZONTAL_RS@;
    int limit = horizontal ? params->width : params->height;
    int line = line_of(horizontal ? p.x : p.y, limit);
    if (params->matrix_count > 1) {
        bool ok;
        float2 mid = rotate_and_distort(p, params->matrix_count / 2, matrices, mesh, params, &ok);
        if (ok) line = line_of(horizontal ? mid.x : mid.y, limit);
    }
    int last = params->matrix_count - 1;
    float2 uv = rotate_and_distort(p, line < last ? line : last, matrices, mesh, params, found);
    if (!*found) return INVALID_POS;

    if (params->input_rotation != 0.0f) {
        float theta = params->input_rotation * DEG_TO_RAD;
        float2 centre = (float2)((float)params->width / 2.0f, (float)params->height / 2.0f);
        uv = rotate_point(uv, cos(theta), sin(theta), centre, rotated_frame_size(params) / 2.0f);
    }
    return uv;
}

// From a frame position on: the edge rule and the source rectangle, giving the position to
// sample at (frame pixels for background mode 3, which the caller maps itself), or *found
// false.
float2 sample_position(float2 uv, __global const KernelParams* params, bool* found) {
    float width = (float)params->width;
    float height = (float)params->height;
    switch (params->background_mode) {
        case 1:
            uv.x = fmin(fmax(uv.x, 3.0f), width - 3.0f);
            uv.y = fmin(fmax(uv.y, 3.0f), height - 3.0f);
            break;
        case 2: {
            float rx = round(uv.x);
            float ry = round(uv.y);
            float w3 = width - 3.0f;
            float h3 = height - 3.0f;
            if (rx > w3) uv.x = w3 - (rx - w3);
            if (rx < 3.0f) uv.x = 3.0f + width - (w3 + rx);
            if (ry > h3) uv.y = h3 - (ry - h3);
            if (ry < 3.0f) uv.y = 3.0f + height - (h3 + ry);
            break;
        }
        case 3:
            *found = is_finite2(uv);
            return uv;
        default: break;
    }
    uv = into_source_rect(uv, rotated_frame_size(params), params);
    *found = is_finite2(uv);
    return uv;
}

// A frame position in the pixels of sample_position, without the edge rule: where the mapping
// itself goes, which EWA's footprint follows (the edge rule clamps or folds the position onto
// whole numbers, along which it does not move with the output).
float2 unfolded_position(float2 uv, __global const KernelParams* params, bool* found) {
    if (params->background_mode != 3) uv = into_source_rect(uv, rotated_frame_size(params), params);
    *found = is_finite2(uv);
    return uv;
}

// From an output-rect position to a source-buffer position (frame pixels for background
// mode 3, which the caller maps itself), or *found false.
INLINE float2 undistort_rect_position(float2 rect_position, __global const float* matrices, __global const float* mesh,
                                      __global const KernelParams* params, bool* found) {
    float2 uv = frame_position(rect_position, matrices, mesh, params, found);
    if (!*found) return INVALID_POS;
    return sample_position(uv, params, found);
}

// Where the mapping takes an output position, before the edge rule, or *found false.
float2 unfolded_coord(float2 out_pos, __global const float* matrices, __global const float* mesh,
                      __global const KernelParams* params, bool* found) {
    float2 uv = frame_position(output_rect_position(out_pos, params), matrices, mesh, params, found);
    if (!*found) return INVALID_POS;
    return unfolded_position(uv, params, found);
}

// --- Sampling ---------------------------------------------------------------------------

bool tap_row_inside(long row, __global const KernelParams* params) {
    return row >= params->source_rect.y && row < (long)params->source_rect.y + params->source_rect.w;
}

bool tap_column_inside(long column, __global const KernelParams* params) {
    return column >= params->source_rect.x && column < (long)params->source_rect.x + params->source_rect.z;
}

// A tap of the input, or bg outside `source_rect`.
float4 read_tap(__global const uchar* src, long row, long column, float4 bg, __global const uchar* drawing,
                __global const KernelParams* params) {
    if (!tap_row_inside(row, params) || !tap_column_inside(column, params)) return bg;
    DATA_TYPE pixel = LOAD_PIXEL(src + row * params->stride + column * PIXEL_BYTES);
    pixel = draw_pixel(pixel, (float)column, (float)row, true, drawing, params);
    return DATA_CONVERTF(pixel);
}

// The upper clamp of a sampled channel; a NaN channel becomes the limit.
float4 limit_channels(float4 v, float limit) {
    return (float4)(v.x < limit ? v.x : limit, v.y < limit ? v.y : limit, v.z < limit ? v.z : limit,
                    v.w < limit ? v.w : limit);
}

#if INTERPOLATION > 8
float at_least(float value, float floor_value) { return value > floor_value ? value : floor_value; }
float at_most(float value, float ceiling) { return value < ceiling ? value : ceiling; }

// Squared elliptical distance a·dx² + b·dx·dy + c·dy² of the inverse map, both axes clamped
// to at least the unit circle.
float4 clamped_ellipse(float4 j) {
    float j0 = j.x, j1 = j.y, j2 = j.z, j3 = j.w;
    float det = j0 * j3 - j1 * j2;
    float f = at_least(det * det, 0.1f);
    float a = (j2 * j2 + j3 * j3) / f;
    float b = -2.0f * (j0 * j2 + j1 * j3) / f;
    float c = (j0 * j0 + j1 * j1) / f;
    float lv = sqrt((c - a) * (c - a) + b * b);
    float e0 = lv > 0.01f ? (c - a) / lv : 1.0f;
    float cs = sqrt(at_least(1.0f + e0, 0.0f) / 2.0f);
    float sn = sqrt(at_least(1.0f - e0, 0.0f) / 2.0f);
    float a0 = a * cs * cs - b * cs * sn + c * sn * sn;
    float c0 = a * sn * sn + b * cs * sn + c * cs * cs;
    float bt1 = b * (cs * cs - sn * sn);
    float bt2 = 2.0f * (a - c) * cs * sn;
    float b0 = bt1 + bt2;
    float b0_other = bt1 - bt2;
    if (fabs(b0) > fabs(b0_other)) {
        sn = -sn;
        b0 = b0_other;
    }
    a0 = at_most(a0, 1.0f);
    c0 = at_most(c0, 1.0f);
    float s = -sn;
    return (float4)(a0 * cs * cs - b0 * cs * s + c0 * s * s,
                    2.0f * a0 * cs * s + b0 * cs * cs - b0 * s * s - 2.0f * c0 * cs * s,
                    a0 * s * s + b0 * cs * s + c0 * cs * cs, 0.0f);
}

float bc2(float t, __global const KernelParams* params) {
    float a = fabs(t);
    float t2 = t * t;
    float4 p = params->ewa_coeffs_p;
    float4 q = params->ewa_coeffs_q;
    if (a < 1.0f) return p.x + p.y * a + p.z * t2 + p.w * t2 * a;
    if (a < 2.0f) return q.x + q.y * a + q.z * t2 + q.w * t2 * a;
    return 0.0f;
}

long to_i32(float value) { return (long)convert_int_sat(value); }

float4 sample_input_at(float2 uv, float4 jac, float4 bg, __global const uchar* src, __global const uchar* drawing,
                       __global const KernelParams* params) {
    if (!is_finite2(uv)) return bg;
    if (!(isfinite(jac.x) && isfinite(jac.y) && isfinite(jac.z) && isfinite(jac.w))) jac = (float4)(1.0f, 0.0f, 0.0f, 1.0f);
    float4 e = clamped_ellipse(jac);
    float half_width = 2.0f * fmax(1.0f, fmax(fabs(jac.x + jac.y), fabs(jac.x - jac.y)));
    float half_height = 2.0f * fmax(1.0f, fmax(fabs(jac.z + jac.w), fabs(jac.z - jac.w)));
    long x_first = to_i32(floor(uv.x - half_width));
    long x_last = to_i32(ceil(uv.x + half_width));
    long y_first = to_i32(floor(uv.y - half_height));
    long y_last = to_i32(ceil(uv.y + half_height));
    long mx = (long)ceil(fmin(2.0f * half_width + 2.0f, EWA_MAX_MARGIN));
    long my = (long)ceil(fmin(2.0f * half_height + 2.0f, EWA_MAX_MARGIN));
    int4 r = params->source_rect;
    x_first = max(x_first, (long)r.x - mx);
    x_last = min(x_last, (long)r.x + r.z - 1 + mx);
    y_first = max(y_first, (long)r.y - my);
    y_last = min(y_last, (long)r.y + r.w - 1 + my);

    float weight_sum = 0.0f;
    float4 sum = (float4)(0.0f);
    for (long y = y_first; y <= y_last; ++y) {
        float dy = (float)y - uv.y;
        bool row_inside = tap_row_inside(y, params);
        for (long x = x_first; x <= x_last; ++x) {
            float dx = (float)x - uv.x;
            float t = sqrt(dx * dx * e.x + dx * (dy * e.y) + dy * dy * e.z);
            float k = bc2(t, params);
            if (k == 0.0f) continue;
            float4 value = row_inside ? read_tap(src, y, x, bg, drawing, params) : bg;
            weight_sum += k;
            sum += k * value;
        }
    }
    float4 out = weight_sum == 0.0f ? bg : sum / weight_sum;
    return limit_channels(out, params->pixel_value_limit);
}
#else
INLINE float4 sample_input_at(float2 uv, float4 jac, float4 bg, __global const uchar* src, __global const uchar* drawing,
                       __global const KernelParams* params) {
    if (!is_finite2(uv)) return bg;
    int sx = convert_int_sat(round((uv.x - S_OFFSET) * (float)INTER_TAB_SIZE));
    int sy = convert_int_sat(round((uv.y - S_OFFSET) * (float)INTER_TAB_SIZE));
    long x0 = sx >> INTER_BITS;
    long y0 = sy >> INTER_BITS;
    __constant float* cx = &coeffs[(sx & (INTER_TAB_SIZE - 1)) * TAPS];
    __constant float* cy = &coeffs[(sy & (INTER_TAB_SIZE - 1)) * TAPS];
    float4 sum = (float4)(0.0f);
    // Unrolled, the taps are straight-line code the compiler can schedule across.
#pragma unroll
    for (int j = 0; j < TAPS; ++j) {
        long row = y0 + j;
        float4 row_value = bg;
        if (tap_row_inside(row, params)) {
            row_value = (float4)(0.0f);
#pragma unroll
            for (int k = 0; k < TAPS; ++k) row_value += cx[k] * read_tap(src, row, x0 + k, bg, drawing, params);
        }
        sum += cy[j] * row_value;
    }
    return limit_channels(sum, params->pixel_value_limit);
}
#endif

// Background mode 3: near the frame's edges the sample fades towards one taken from a point
// pulled in towards the centre. uv is in frame pixels.
float4 margin_sample(float2 uv, float4 jac, float4 bg, __global const uchar* src, __global const uchar* drawing,
                     __global const KernelParams* params) {
    float w = (float)params->width;
    float h = (float)params->height;
    float wf = w - 1.0f;
    float hf = h - 1.0f;
    float feather = fmax(params->background_margin_feather * hf, 0.0001f);
    float pull = 1.0f - params->background_margin;
    float alpha = 1.0f;
    float2 pulled = uv;
    if (uv.x < feather || uv.x > wf - feather || uv.y < feather || uv.y > hf - feather) {
        float nearest = fmin(fmin(fmin(wf - uv.x, hf - uv.y), uv.x), uv.y);
        alpha = nearest / feather;
        alpha = isnan(alpha) ? 1.0f : fmin(fmax(alpha, 0.0f), 1.0f);
        pulled = (float2)(((uv.x / w - 0.5f) * pull + 0.5f) * w, ((uv.y / h - 0.5f) * pull + 0.5f) * h);
    }
    float2 frame = rotated_frame_size(params);
    int4 s = params->source_rect;
    float x0 = (float)s.x;
    float y0 = (float)s.y;
    float dx = (float)((long)s.x + s.z) - x0;
    float dy = (float)((long)s.y + s.w) - y0;
    float2 p1 = (float2)(uv.x * dx / frame.x + x0, uv.y * dy / frame.y + y0);
    float2 p2 = (float2)(pulled.x * dx / frame.x + x0, pulled.y * dy / frame.y + y0);
    float4 c1 = sample_input_at(p1, jac, bg, src, drawing, params);
    float4 c2 = sample_input_at(p2, jac, bg, src, drawing, params);
    return alpha * c1 + (1.0f - alpha) * c2;
}

#if INTERPOLATION > 8
// One column of the Jacobian from the positions before the edge rule (centre is the pixel's),
// by a forward difference, or a backward one next to an area without positions, or that of the
// identity.
float2 jacobian_column(float2 position, float2 step, float2 centre, float2 identity, __global const float* matrices,
                       __global const float* mesh, __global const KernelParams* params) {
    bool ok;
    float2 next = unfolded_coord(position + step, matrices, mesh, params, &ok);
    if (ok) return (float2)((next.x - centre.x) / JACOBIAN_STEP, (next.y - centre.y) / JACOBIAN_STEP);
    float2 previous = unfolded_coord(position - step, matrices, mesh, params, &ok);
    if (ok) return (float2)((centre.x - previous.x) / JACOBIAN_STEP, (centre.y - previous.y) / JACOBIAN_STEP);
    return identity;
}
#endif

// The back end's own parameter, matrix, drawing and mesh buffers never alias the output, so
// their reads can be hoisted out of PoCL's work-item loop.
__kernel void undistort_image(__global const uchar* srcptr, __global uchar* dstptr,
                              __global const KernelParams* restrict params_buf, __global const float* restrict matrices,
                              __global const uchar* restrict drawing, __global const float* restrict mesh_data) {
    __global const KernelParams* params = params_buf;
    int bx = get_global_id(0);
    int by = get_global_id(1);
    if (params->width < 1) return;
    float2 position = (float2)((float)bx, (float)by);
    float2 rect = output_rect_position(position, params);
    if (!in_output_area(rect, params)) return;

    __global uchar* out = dstptr + (long)by * params->output_stride + (long)bx * PIXEL_BYTES;
    float4 bg = params->background * params->max_pixel_value;
    if (params->flags & 4) {
        STORE_PIXEL(out, DATA_CONVERT(bg));
        return;
    }

    bool found;
#if INTERPOLATION > 8
    float2 at = frame_position(rect, matrices, mesh_data, params, &found);
    float2 uv = found ? sample_position(at, params, &found) : INVALID_POS;
#else
    float2 uv = undistort_rect_position(rect, matrices, mesh_data, params, &found);
#endif
    float4 value = bg;
    if (found) {
        float4 jac = (float4)(1.0f, 0.0f, 0.0f, 1.0f);
#if INTERPOLATION > 8
        bool open;
        float2 centre = unfolded_position(at, params, &open);
        if (open) {
            float2 dx = jacobian_column(position, (float2)(JACOBIAN_STEP, 0.0f), centre, (float2)(1.0f, 0.0f), matrices,
                                        mesh_data, params);
            float2 dy = jacobian_column(position, (float2)(0.0f, JACOBIAN_STEP), centre, (float2)(0.0f, 1.0f), matrices,
                                        mesh_data, params);
            jac = (float4)(dx.x, dy.x, dx.y, dy.y);
        }
#endif
        if (params->background_mode == 3) {
            value = margin_sample(uv, jac, bg, srcptr, drawing, params);
        } else {
            value = sample_input_at(uv, jac, bg, srcptr, drawing, params);
        }
    }
    if (@F_FIX_RANGE@) value = remap_colorrange(value, params->plane_index == 0);
    DATA_TYPE pixel = DATA_CONVERT(value);
    pixel = draw_pixel(pixel, floor(rect.x), floor(rect.y), false, drawing, params);
    pixel = draw_safe_area(pixel, rect.x, rect.y, params);
    STORE_PIXEL(out, pixel);
}
#ifdef EIGHT_LANES
// --- The common frame, eight adjacent output pixels per work item ----------------------------
// PoCL vectorises no work-item loop of the kernel above (its lens work, switch and vector
// types stop it), so this one does the work of eight work items in float8 arithmetic, every
// lane branch-free: 8-bit pixels, bilinear taps, no overlay, mesh, focal-plane correction or
// digital lens, and (the host's choice per frame) the full lens correction and no margin
// blend. The steps, their order and the constants are those of undistort_image.

float8 gather8(__global const float* base, int8 at) {
    return (float8)(base[at.s0], base[at.s1], base[at.s2], base[at.s3], base[at.s4], base[at.s5], base[at.s6],
                    base[at.s7]);
}

// A matrix row per lane, in named members: PoCL keeps a private array of each work item in
// memory across its work-item loop, named values in registers.
typedef struct {
    float8 m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13;
} MatrixRow8;

#define MATRIX_ROW8(m, LOAD)                                                                                  \
    m->m0 = LOAD(0), m->m1 = LOAD(1), m->m2 = LOAD(2), m->m3 = LOAD(3), m->m4 = LOAD(4), m->m5 = LOAD(5),        \
    m->m6 = LOAD(6), m->m7 = LOAD(7), m->m8 = LOAD(8), m->m9 = LOAD(9), m->m10 = LOAD(10), m->m11 = LOAD(11), \
    m->m12 = LOAD(12), m->m13 = LOAD(13)

// Rows past the frame's are not read: the caller clamps them.
void matrix_rows8(__global const float* matrices, int8 row, MatrixRow8* m) {
    int8 at = row * MATRIX_ROW_FLOATS;
#define GATHERED(i) gather8(matrices, at + i)
    MATRIX_ROW8(m, GATHERED);
#undef GATHERED
}

void matrix_row_uniform(__global const float* matrices, int row, MatrixRow8* m) {
    __global const float* r = matrices + (long)row * MATRIX_ROW_FLOATS;
#define BROADCAST(i) (float8)(r[i])
    MATRIX_ROW8(m, BROADCAST);
#undef BROADCAST
}

// rotate_and_distort on eight points; a lane without a position has *found 0.
INLINE void rotate_and_distort8(float8 px, float8 py, const MatrixRow8* m, __global const KernelParams* params, float8* ox,
                                float8* oy, int8* found) {
    float8 x = m->m0 * px + m->m1 * py + m->m2 + params->translation3d.x;
    float8 y = m->m3 * px + m->m4 * py + m->m5 + params->translation3d.y;
    float8 w = m->m6 * px + m->m7 * py + m->m8 + params->translation3d.z;
    int8 ok = w > 0.0f;
    float r_limit_sq = params->r_limit * params->r_limit;
    if (r_limit_sq > 0.0f) ok = ok & !(x * x + y * y > r_limit_sq * (w * w));

    float n = params->light_refraction_coefficient;
    if (@F_REFRACTION@ && n != 1.0f && n > 0.0f) {
        float8 r = sqrt(x * x + y * y) / w;
        float8 s = r / sqrt(1.0f + r * r) * n;
        float8 r_d = s / sqrt(1.0f - s * s);
        w = select(w, w * (r / r_d), r_d != 0.0f);
    }

    float8 dx, dy;
    distort_point8(x, y, w, params, &dx, &dy);
    float8 ux = params->f.x * dx;
    float8 uy = params->f.y * dy;

    int8 turned = (m->m9 != 0.0f) | (m->m10 != 0.0f) | (m->m11 != 0.0f) | (m->m12 != 0.0f) | (m->m13 != 0.0f);
    if (any(turned)) {
        float8 ca = cos(m->m11);
        float8 sa = sin(m->m11);
        float8 tx = ca * ux + sa * uy - m->m9 + m->m12;
        float8 ty = -sa * ux + ca * uy - m->m10 + m->m13;
        ux = select(ux, tx, turned);
        uy = select(uy, ty, turned);
    }
    ux = ux + params->c.x;
    uy = uy + params->c.y;

    if (params->input_horizontal_stretch > 0.001f) ux = ux / params->input_horizontal_stretch;
    if (params->input_vertical_stretch > 0.001f) uy = uy / params->input_vertical_stretch;
    *found = ok & isfinite(ux) & isfinite(uy);
    *ox = ux;
    *oy = uy;
}

// line_of on eight coordinates.
int8 line_of8(float8 coordinate, int limit) {
    int8 line = convert_int8_sat(round(coordinate));
    return max(min(line, (int8)(limit)), (int8)(0));
}

// One channel of the four taps, the bilinear sum in undistort_image's order, and the limit.
float8 bilinear_channel(uint8 t00, uint8 t01, uint8 t10, uint8 t11, int shift, float bg, int8 in00, int8 in01,
                        int8 in10, int8 in11, int8 row0, int8 row1, float8 cx0, float8 cx1, float8 cy0, float8 cy1,
                        float limit) {
    float8 b = (float8)(bg);
    float8 v00 = select(b, convert_float8((t00 >> shift) & 255u), in00);
    float8 v01 = select(b, convert_float8((t01 >> shift) & 255u), in01);
    float8 v10 = select(b, convert_float8((t10 >> shift) & 255u), in10);
    float8 v11 = select(b, convert_float8((t11 >> shift) & 255u), in11);
    float8 r0 = select(b, cx0 * v00 + cx1 * v01, row0);
    float8 r1 = select(b, cx0 * v10 + cx1 * v11, row1);
    float8 sum = cy0 * r0 + cy1 * r1;
    return select((float8)(limit), sum, sum < limit);
}

uint8 tap8(__global const uchar* src, long stride, int8 row, int8 column) {
    return (uint8)(LOAD_WORD(src + row.s0 * stride + column.s0 * 4L), LOAD_WORD(src + row.s1 * stride + column.s1 * 4L),
                   LOAD_WORD(src + row.s2 * stride + column.s2 * 4L), LOAD_WORD(src + row.s3 * stride + column.s3 * 4L),
                   LOAD_WORD(src + row.s4 * stride + column.s4 * 4L), LOAD_WORD(src + row.s5 * stride + column.s5 * 4L),
                   LOAD_WORD(src + row.s6 * stride + column.s6 * 4L), LOAD_WORD(src + row.s7 * stride + column.s7 * 4L));
}

// The two horizontal neighbours (row, column) and (row, column + 1) of each lane, in 4-byte
// loads: oclgrind's uninitialised-value check crashes on vload2 and vload8 here.
void pair_taps8(__global const uchar* src, long stride, int8 row, int8 column, uint8* left, uint8* right) {
#define PAIR(lane) __global const uchar* p##lane = src + row.lane * stride + column.lane * 4L
    PAIR(s0);
    PAIR(s1);
    PAIR(s2);
    PAIR(s3);
    PAIR(s4);
    PAIR(s5);
    PAIR(s6);
    PAIR(s7);
#undef PAIR
    *left = (uint8)(LOAD_WORD(ps0), LOAD_WORD(ps1), LOAD_WORD(ps2), LOAD_WORD(ps3), LOAD_WORD(ps4), LOAD_WORD(ps5),
                    LOAD_WORD(ps6), LOAD_WORD(ps7));
    *right = (uint8)(LOAD_WORD(ps0 + 4), LOAD_WORD(ps1 + 4), LOAD_WORD(ps2 + 4), LOAD_WORD(ps3 + 4), LOAD_WORD(ps4 + 4),
                     LOAD_WORD(ps5 + 4), LOAD_WORD(ps6 + 4), LOAD_WORD(ps7 + 4));
}

// One channel of four taps inside the frame: (sum of tap × column weight × row weight) / 1024.
uint8 bilinear_byte(uint8 t00, uint8 t01, uint8 t10, uint8 t11, int shift, uint8 wx0, uint8 wx1, uint8 wy0, uint8 wy1) {
    uint8 row0 = ((t00 >> shift) & 255u) * wx0 + ((t01 >> shift) & 255u) * wx1;
    uint8 row1 = ((t10 >> shift) & 255u) * wx0 + ((t11 >> shift) & 255u) * wx1;
    return (row0 * wy0 + row1 * wy1) >> (2 * INTER_BITS);
}

// A channel to 8 bits as convert_uchar4_sat does it (towards zero, saturated, NaN as 0).
uint8 channel_byte(float8 v) { return convert_uint8(convert_uchar8_sat(v)); }

// draw_safe_area on one channel of eight pixels.
uint8 shade_channel(uint8 byte, int8 outside, int8 band) {
    float8 v = convert_float8(byte) * 0.5f;
    v = select(v, v * 0.5f, band);
    return select(byte, channel_byte(v), outside);
}

void store8(__global uchar* row, int first, uint8 pixels, int8 write) {
    __global uchar* out = row + (long)first * 4L;
#if !UNALIGNED_ROWS
    if (all(write)) {
        vstore8(pixels, 0, (__global uint*)out);
        return;
    }
#endif
    if (write.s0) STORE_WORD(out, pixels.s0);
    if (write.s1) STORE_WORD(out + 4, pixels.s1);
    if (write.s2) STORE_WORD(out + 8, pixels.s2);
    if (write.s3) STORE_WORD(out + 12, pixels.s3);
    if (write.s4) STORE_WORD(out + 16, pixels.s4);
    if (write.s5) STORE_WORD(out + 20, pixels.s5);
    if (write.s6) STORE_WORD(out + 24, pixels.s6);
    if (write.s7) STORE_WORD(out + 28, pixels.s7);
}

uint8 pack_channels(uint8 r, uint8 g, uint8 b, uint8 a) { return r | (g << 8) | (b << 16) | (a << 24); }

// `columns` is the output buffer's width: lanes past it (the last work item of a row whose
// width is no multiple of eight) write nothing.
__kernel void undistort_image8(__global const uchar* srcptr, __global uchar* dstptr,
                               __global const KernelParams* restrict params_buf, __global const float* restrict matrices,
                               __global const uchar* restrict drawing, __global const float* restrict mesh_data,
                               int columns) {
    __global const KernelParams* params = params_buf;
    int first = get_global_id(0) * 8;
    int by = get_global_id(1);
    if (params->width < 1) return;
    int8 bx = (int8)(first) + (int8)(0, 1, 2, 3, 4, 5, 6, 7);
    float8 position_x = convert_float8(bx);
    float2 rect_y_only = output_rect_position((float2)(0.0f, (float)by), params);
    int4 orect = params->output_rect;
    float ox0 = (float)orect.x;
    float odx = (float)((long)orect.x + orect.z) - ox0;
    float8 rect_x = (position_x - ox0) * (float)params->output_width / odx + 0.0f;
    float rect_y = rect_y_only.y;
    if (!(rect_y >= 0.0f && convert_int_sat(rect_y) < params->output_height)) return;
    int8 write = (bx < columns) & (rect_x >= 0.0f) & (convert_int8_sat(rect_x) < params->output_width);
    if (!any(write)) return;

    __global uchar* out_row = dstptr + (long)by * params->output_stride;
    float4 bg = params->background * params->max_pixel_value;
    if (params->flags & 4) {
        uint8 fill = (uint8)(as_uint(convert_uchar4_sat(bg)));
        store8(out_row, first, fill, write);
        return;
    }

    // undistort_rect_position, full lens correction.
    float8 px = rect_x + params->translation2d.x;
    float8 py = (float8)(rect_y + params->translation2d.y);
    bool horizontal = @F_HORIZONTAL_RS@;
    int limit = horizontal ? params->width : params->height;
    int last = params->matrix_count - 1;
    float8 ux, uy;
    int8 found;
    MatrixRow8 m;
    if (params->matrix_count > 1) {
        int8 line = line_of8(horizontal ? px : py, limit);
        float8 mid_x, mid_y;
        int8 mid_found;
        matrix_row_uniform(matrices, params->matrix_count / 2, &m);
        rotate_and_distort8(px, py, &m, params, &mid_x, &mid_y, &mid_found);
        line = select(line, line_of8(horizontal ? mid_x : mid_y, limit), mid_found);
        matrix_rows8(matrices, min(line, (int8)(last)), &m);
    } else {
        matrix_row_uniform(matrices, 0, &m);
    }
    rotate_and_distort8(px, py, &m, params, &ux, &uy, &found);

    float width = (float)params->width;
    float height = (float)params->height;
    float2 frame = rotated_frame_size(params);
    if (params->input_rotation != 0.0f) {
        float theta = params->input_rotation * DEG_TO_RAD;
        float c = cos(theta);
        float s = sin(theta);
        float8 dx = ux - width / 2.0f;
        float8 dy = uy - height / 2.0f;
        ux = c * dx - s * dy + frame.x / 2.0f;
        uy = s * dx + c * dy + frame.y / 2.0f;
    }
    if (params->background_mode == 1) {
        ux = fmin(fmax(ux, (float8)(3.0f)), (float8)(width - 3.0f));
        uy = fmin(fmax(uy, (float8)(3.0f)), (float8)(height - 3.0f));
    } else if (params->background_mode == 2) {
        float8 rx = round(ux);
        float8 ry = round(uy);
        float w3 = width - 3.0f;
        float h3 = height - 3.0f;
        ux = select(ux, w3 - (rx - w3), rx > w3);
        ux = select(ux, 3.0f + width - (w3 + rx), rx < 3.0f);
        uy = select(uy, h3 - (ry - h3), ry > h3);
        uy = select(uy, 3.0f + height - (h3 + ry), ry < 3.0f);
    }
    int4 srect = params->source_rect;
    float sx0 = (float)srect.x;
    float sy0 = (float)srect.y;
    float sdx = (float)((long)srect.x + srect.z) - sx0;
    float sdy = (float)((long)srect.y + srect.w) - sy0;
    ux = (ux - 0.0f) * sdx / frame.x + sx0;
    uy = (uy - 0.0f) * sdy / frame.y + sy0;
    found = found & isfinite(ux) & isfinite(uy);

    // Bilinear taps: the weights are the table's (multiples of 1/32, exact), taps outside
    // `source_rect` are the background and are read at the nearest pixel inside instead.
    // (The builtins take whole vectors here: oclgrind widens a scalar bound of clamp wrongly.)
    int8 sx = convert_int8_sat(round((ux - S_OFFSET) * (float)INTER_TAB_SIZE));
    int8 sy = convert_int8_sat(round((uy - S_OFFSET) * (float)INTER_TAB_SIZE));
    int8 x0 = sx >> INTER_BITS;
    int8 y0 = sy >> INTER_BITS;
    float8 cx1 = convert_float8(sx & (INTER_TAB_SIZE - 1)) * (1.0f / (float)INTER_TAB_SIZE);
    float8 cy1 = convert_float8(sy & (INTER_TAB_SIZE - 1)) * (1.0f / (float)INTER_TAB_SIZE);
    float8 cx0 = 1.0f - cx1;
    float8 cy0 = 1.0f - cy1;
    int column_end = (int)min((long)srect.x + srect.z, (long)INT_MAX);
    int row_end = (int)min((long)srect.y + srect.w, (long)INT_MAX);
    int8 x1 = x0 + 1;
    int8 y1 = y0 + 1;
    int8 col0 = (x0 >= srect.x) & (x0 < column_end);
    int8 col1 = (x1 >= srect.x) & (x1 < column_end);
    int8 row0 = (y0 >= srect.y) & (y0 < row_end);
    int8 row1 = (y1 >= srect.y) & (y1 < row_end);
    int8 cx0_at = clamp(x0, (int8)(srect.x), (int8)(column_end - 1));
    int8 cx1_at = clamp(x1, (int8)(srect.x), (int8)(column_end - 1));
    int8 cy0_at = clamp(y0, (int8)(srect.y), (int8)(row_end - 1));
    int8 cy1_at = clamp(y1, (int8)(srect.y), (int8)(row_end - 1));
    long stride = params->stride;
    uint8 r, g, b, a;
    // Every tap of every lane inside: the float sums of the taps are exact (8-bit values,
    // weights of 1/32), so integer sums truncated give the same bytes.
    if (!@F_FIX_RANGE@ && params->pixel_value_limit >= 255.0f && all(found & row0 & row1 & col0 & col1)) {
        uint8 wx1 = as_uint8(sx & (INTER_TAB_SIZE - 1));
        uint8 wy1 = as_uint8(sy & (INTER_TAB_SIZE - 1));
        uint8 wx0 = (uint)INTER_TAB_SIZE - wx1;
        uint8 wy0 = (uint)INTER_TAB_SIZE - wy1;
        uint8 t00, t01, t10, t11;
        pair_taps8(srcptr, stride, y0, x0, &t00, &t01);
        pair_taps8(srcptr, stride, y1, x0, &t10, &t11);
        r = bilinear_byte(t00, t01, t10, t11, 0, wx0, wx1, wy0, wy1);
        g = bilinear_byte(t00, t01, t10, t11, 8, wx0, wx1, wy0, wy1);
        b = bilinear_byte(t00, t01, t10, t11, 16, wx0, wx1, wy0, wy1);
        a = bilinear_byte(t00, t01, t10, t11, 24, wx0, wx1, wy0, wy1);
    } else {
        uint8 t00 = tap8(srcptr, stride, cy0_at, cx0_at);
        uint8 t01 = tap8(srcptr, stride, cy0_at, cx1_at);
        uint8 t10 = tap8(srcptr, stride, cy1_at, cx0_at);
        uint8 t11 = tap8(srcptr, stride, cy1_at, cx1_at);
        int8 in00 = row0 & col0, in01 = row0 & col1, in10 = row1 & col0, in11 = row1 & col1;
        float limit_value = params->pixel_value_limit;
#define CHANNEL(shift, background)                                                                                     \
    select((float8)(background),                                                                                       \
           bilinear_channel(t00, t01, t10, t11, shift, background, in00, in01, in10, in11, row0, row1, cx0, cx1, cy0, cy1, \
                            limit_value),                                                                              \
           found)
        float8 red = CHANNEL(0, bg.x);
        float8 green = CHANNEL(8, bg.y);
        float8 blue = CHANNEL(16, bg.z);
        float8 alpha = CHANNEL(24, bg.w);
#undef CHANNEL
        if (@F_FIX_RANGE@) {
            float k = params->plane_index == 0 ? LUMA_RANGE_FACTOR : CHROMA_RANGE_FACTOR;
            red = red * k + 16.0f;
            green = green * k + 16.0f;
            blue = blue * k;
            alpha = alpha * k;
        }
        r = channel_byte(red);
        g = channel_byte(green);
        b = channel_byte(blue);
        a = channel_byte(alpha);
    }

    float4 safe = params->safe_area_rect;
    int8 inside = (safe.x <= rect_x) & (rect_x <= safe.z) & (int8)(safe.y <= rect_y && rect_y <= safe.w ? -1 : 0);
    if (!all(inside)) {
        int8 outside = ~inside;
        int8 band = (safe.x - 5.0f <= rect_x) & (rect_x <= safe.z + 5.0f) &
                    (int8)(safe.y - 5.0f <= rect_y && rect_y <= safe.w + 5.0f ? -1 : 0);
        r = shade_channel(r, outside, band);
        g = shade_channel(g, outside, band);
        b = shade_channel(b, outside, band);
    }
    store8(out_row, first, pack_channels(r, g, b, a), write);
}
#endif
)CL";

}  // namespace vantorix_core::gpu::opencl::detail
