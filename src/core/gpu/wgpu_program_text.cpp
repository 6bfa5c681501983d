// The WGSL program of the WebGPU back end. It computes what the OpenCL program
// (opencl_program_text.cpp) computes, function by function, with WGSL's means in place of
// text substitution: pipeline-overridable constants for the flags and sizes, one storage
// buffer for the tap weights, overlay colours and opacities, and marked sections so that one
// text serves a render pipeline (input as a texture) and a compute pipeline (raw buffers).
//
// "@NAME@" marks what wgpu_program.cpp fills in from the shared definitions; SCALAR and
// "LENS_MODEL_FUNCTIONS;" are the back end's placeholders.
#include "vantorix_core/gpu/wgpu_program_pvt.hpp"

namespace vantorix_core::gpu::wgpu::detail {

// Works backwards from each output pixel: both entry points call undistort, which maps the
// position through undistort_coord, samples the input there, then applies range, overlay and safe
// area in that order. With several matrix rows, rotate_and_distort runs twice, first with row
// matrix_count / 2 to find the line, then with that line's row of 14 floats, so row 3 starts at
// float 42. A failed mapping gives the background. Above 8 taps, jacobian_at maps neighbouring
// positions too, so unfolded must be set before the edge rule. Offsets follow coefficient_table:
// 64 + 128 + 256 weights put colours at 448, and 36 colour floats put opacities at 484.
const std::string_view kProgramBody = R"WGSL(// The undistortion program.
struct KernelParams {
    width: i32,
    height: i32,
    stride: i32,
    output_width: i32,
    output_height: i32,
    output_stride: i32,
    matrix_count: i32,
    interpolation: i32,
    background_mode: i32,
    flags: i32,
    bytes_per_pixel: i32,
    pix_element_count: i32,
    background: vec4<f32>,
    f: vec2<f32>,
    c: vec2<f32>,
    k1: vec4<f32>,
    k2: vec4<f32>,
    k3: vec4<f32>,
    fov: f32,
    r_limit: f32,
    lens_correction_amount: f32,
    input_vertical_stretch: f32,
    input_horizontal_stretch: f32,
    background_margin: f32,
    background_margin_feather: f32,
    canvas_scale: f32,
    input_rotation: f32,
    output_rotation: f32,
    translation2d: vec2<f32>,
    translation3d: vec4<f32>,
    source_rect: vec4<i32>,
    output_rect: vec4<i32>,
    digital_lens_params: vec4<f32>,
    safe_area_rect: vec4<f32>,
    max_pixel_value: f32,
    distortion_model: i32,
    digital_lens: i32,
    pixel_value_limit: f32,
    light_refraction_coefficient: f32,
    plane_index: i32,
    reserved1: f32,
    reserved2: f32,
    ewa_coeffs_p: vec4<f32>,
    ewa_coeffs_q: vec4<f32>,
}

@id(100) override interpolation: u32 = 8u;
@id(101) override pix_element_count: i32 = 0;
@id(102) override bytes_per_pixel: i32 = 0;
@id(103) override flags: i32 = 0;

const INTER_BITS: u32 = 5u;
const INTER_TAB_SIZE: i32 = 32;
const GRID_SIZE: i32 = 9;
@MESH_CONSTANTS@
const INVALID_POS = vec2<f32>(-99999.0, -99999.0);
const JACOBIAN_STEP: f32 = @JACOBIAN_STEP@;
const EWA_MAX_MARGIN: f32 = @EWA_MAX_MARGIN@;
const LUMA_RANGE_FACTOR: f32 = 0.85882354;
const CHROMA_RANGE_FACTOR: f32 = 0.87843138;
const DEG_TO_RAD: f32 = 0.017453292;
const COLOURS_AT: u32 = 448u;
const ALPHAS_AT: u32 = 484u;

@group(0) @binding(0) var<uniform> params: KernelParams;
@group(0) @binding(1) var<storage, read> matrices: array<f32>;
@group(0) @binding(2) var<storage, read> coeffs: array<f32>;
@group(0) @binding(3) var<storage, read> mesh_data: array<f32>;
@group(0) @binding(4) var<storage, read> drawing: array<u32>;
// {texture_input}
@group(0) @binding(5) var input_texture: texture_2d<SCALAR>;
// {/texture_input}
// {buffer_input}
@group(0) @binding(5) var<storage, read> input_buffer: array<SCALAR>;
@group(0) @binding(6) var<storage, read_write> output_buffer: array<SCALAR>;
// {/buffer_input}

// atan to within 2e-7 of the value (Cephes' single-precision form), where the builtin may be
// far coarser: WGSL lets it be thousands of ulp off, and the Vulkan CPU device is off by 2e-5,
// which moves a fisheye position 500 pixels from the centre by a thousandth of a pixel.
fn atan_accurate(x: f32) -> f32 {
    let a = abs(x);
    var base = 0.0;
    var t = a;
    if (a > 2.4142137) {
        base = 1.5707964;
        t = -1.0 / a;
    } else if (a > 0.41421357) {
        base = 0.7853982;
        t = (a - 1.0) / (a + 1.0);
    }
    let z = t * t;
    let v = base + ((((0.0805374449538 * z - 0.138776856032) * z + 0.199777106478) * z - 0.333329491539) * z * t + t);
    return select(v, -v, x < 0.0);
}

LENS_MODEL_FUNCTIONS;

fn has_flag(bit: i32) -> bool { return (flags & bit) != 0; }

// The spline's work arrays, one set per invocation.
var<private> a: array<f32, 9>;
var<private> b: array<f32, 9>;
var<private> c: array<f32, 9>;
var<private> d: array<f32, 9>;
var<private> alpha: array<f32, 9>;
var<private> mu: array<f32, 9>;
var<private> z: array<f32, 9>;

fn read_input_at(uv: vec2<i32>) -> vec4<f32> {
    // {texture_input}
    return vec4<f32>(textureLoad(input_texture, uv, 0));
    // {/texture_input}
    // {buffer_input}
    let stride_px = params.stride / (bytes_per_pixel / pix_element_count);
    let pos = uv.y * stride_px + uv.x * pix_element_count;
    return vec4<f32>(f32(input_buffer[pos]), f32(input_buffer[pos + 1]), f32(input_buffer[pos + 2]),
                     f32(input_buffer[pos + 3]));
    // {/buffer_input}
}

// One overlay cell over a pixel: stage 0 cells while the input is sampled, stage 1 cells on
// the output. Four cells a word, little-endian; cells past the buffer are not read.
fn draw_pixel(pixel_in: vec4<f32>, x: f32, y: f32, is_input: bool) -> vec4<f32> {
    var pixel = pixel_in;
    if (!has_flag(@F_DRAWING@)) { return pixel; }
    let scale = params.canvas_scale;
    let width = f32(max(params.width, params.output_width));
    let cell_f = round(floor(y / scale) * (width / scale) + floor(x / scale));
    if (!(cell_f >= 0.0 && cell_f < f32(arrayLength(&drawing) * 4u))) { return pixel; }
    let cell = u32(cell_f);
    let byte = (drawing[cell / 4u] >> (8u * (cell % 4u))) & 0xFFu;
    if (byte == 0u) { return pixel; }
    let colour = byte >> 3u;
    let alpha_index = (byte >> 1u) & 3u;
    let stage = byte & 1u;
    if (((stage == 0u && is_input) || (stage == 1u && !is_input)) && colour < 9u) {
        let at = COLOURS_AT + 4u * colour;
        let colourf = vec4<f32>(coeffs[at], coeffs[at + 1u], coeffs[at + 2u], coeffs[at + 3u]) * params.max_pixel_value;
        let a_ = coeffs[ALPHAS_AT + alpha_index];
        pixel = colourf * a_ + pixel * (1.0 - a_);
        pixel.w = colourf.w;
    }
    return pixel;
}

// Output pixels outside the safe area are halved, those in a 5-pixel band around it twice.
fn draw_safe_area(pixel: vec4<f32>, x: f32, y: f32) -> vec4<f32> {
    let r = params.safe_area_rect;
    let inside = r.x <= x && x <= r.z && r.y <= y && y <= r.w;
    if (inside) { return pixel; }
    let half_rgb = vec4<f32>(0.5, 0.5, 0.5, 1.0);
    var v = pixel * half_rgb;
    if (r.x - 5.0 < x && x < r.z + 5.0 && r.y - 5.0 < y && y < r.w + 5.0) { v = v * half_rgb; }
    return v;
}

// Limited range: every channel scaled, 16 added to the first two.
fn remap_colorrange(px_in: vec4<f32>, is_y: bool) -> vec4<f32> {
    var k = CHROMA_RANGE_FACTOR;
    if (is_y) { k = LUMA_RANGE_FACTOR; }
    var px = px_in * k;
    px.x = px.x + 16.0;
    px.y = px.y + 16.0;
    return px;
}

// value from [a, a + b_minus_a] to [c, c + d_minus_c]
fn map_coord(value: f32, a0: f32, b_minus_a: f32, c0: f32, d_minus_c: f32) -> f32 {
    return (value - a0) * d_minus_c / b_minus_a + c0;
}

fn rotate_point(pos: vec2<f32>, cos_a: f32, sin_a: f32, origin: vec2<f32>, origin2: vec2<f32>) -> vec2<f32> {
    let dx = pos.x - origin.x;
    let dy = pos.y - origin.y;
    return vec2<f32>(cos_a * dx - sin_a * dy + origin2.x, sin_a * dx + cos_a * dy + origin2.y);
}

fn is_finite1(v: f32) -> bool {
    // No isfinite in WGSL: a NaN fails the comparison, an infinity exceeds the largest float.
    return abs(v) <= 0x1.fffffep+127f;
}
fn is_finite2(p: vec2<f32>) -> bool { return is_finite1(p.x) && is_finite1(p.y); }

// --- Mesh correction: a natural cubic spline per grid row along x, then one along y ---------

fn cubic_spline_coefficients(n: u32, size: f32) {
    let h = size / f32(n - 1u);
    if (n == 2u) {
        c[0] = 0.0;
        c[1] = 0.0;
        b[0] = (a[1] - a[0]) / h;
        return;
    }
    for (var k = 0u; k < 9u; k++) {
        alpha[k] = 0.0;
        mu[k] = 0.0;
        z[k] = 0.0;
    }
    for (var k = 1u; k + 1u < n; k++) { alpha[k] = (3.0 / h) * (a[k + 1u] - 2.0 * a[k] + a[k - 1u]); }
    for (var k = 1u; k + 1u < n; k++) {
        mu[k] = 1.0 / (4.0 - mu[k - 1u]);
        z[k] = (alpha[k] / h - z[k - 1u]) * mu[k];
    }
    c[n - 1u] = 0.0;
    for (var k = i32(n) - 2; k >= 0; k--) {
        let i = u32(k);
        c[i] = z[i] - mu[i] * c[i + 1u];
        b[i] = (a[i + 1u] - a[i]) / h - (h / 3.0) * (c[i + 1u] + 2.0 * c[i]);
        d[i] = (c[i + 1u] - c[i]) / (3.0 * h);
    }
}

// The interval of n nodes over `extent` that holds `position` (ends continue).
fn grid_interval(n: u32, extent: f32, position: f32) -> u32 {
    let spans = f32(n - 1u);
    return min(u32(max(spans * position / extent, 0.0)), n - 2u);
}

fn grid_offset(i: u32, n: u32, extent: f32, position: f32) -> f32 {
    return position - extent * f32(i) / f32(n - 1u);
}

fn bivariate_spline_interpolate(nx: u32, ny: u32, width: f32, height: f32, pass_: u32, x: f32, y: f32) -> f32 {
    let i = grid_interval(nx, width, x);
    let dx = grid_offset(i, nx, width, x);
    let begin = MESH_HEADER + 2u * nx * ny;
    for (var j = 0u; j < 9u; j++) {
        a[j] = 0.0;
        b[j] = 0.0;
        c[j] = 0.0;
        d[j] = 0.0;
    }
    for (var j = 0u; j < ny; j++) {
        let at = begin + MESH_ROW_STRIDE * (ny * pass_ + j) + i;
        a[j] = mesh_data[at] + mesh_data[at + MESH_MAX_NODES] * dx + mesh_data[at + 2u * MESH_MAX_NODES] * (dx * dx) +
               mesh_data[at + 3u * MESH_MAX_NODES] * (dx * dx * dx);
    }
    cubic_spline_coefficients(ny, height);
    let k = grid_interval(ny, height, y);
    let dy = grid_offset(k, ny, height, y);
    return a[k] + b[k] * dy + c[k] * (dy * dy) + d[k] * (dy * dy * dy);
}

// The mesh's image of pos; *found false for a grid of other than 2 to 9 nodes per axis or an
// extent that is not positive. The extent stays a real number.
fn interpolate_mesh(pos: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    let nxf = mesh_data[MESH_NX];
    let nyf = mesh_data[MESH_NY];
    let width = mesh_data[MESH_WIDTH];
    let height = mesh_data[MESH_HEIGHT];
    *found = nxf >= f32(MESH_MIN_NODES) && nxf <= f32(MESH_MAX_NODES) && nyf >= f32(MESH_MIN_NODES) &&
             nyf <= f32(MESH_MAX_NODES) && is_finite1(width) && width > 0.0 && is_finite1(height) && height > 0.0;
    if (!*found) { return pos; }
    let nx = u32(nxf);
    let ny = u32(nyf);
    return vec2<f32>(bivariate_spline_interpolate(nx, ny, width, height, 0u, pos.x, pos.y),
                     bivariate_spline_interpolate(nx, ny, width, height, 1u, pos.x, pos.y));
}

fn into_crop(p_in: vec2<f32>) -> vec2<f32> {
    var p = p_in;
    let w = f32(params.width);
    let h = f32(params.height);
    if (has_flag(@F_INVERTED@)) { p.y = h - p.y; }
    let x0 = mesh_data[MESH_ORIGIN_X];
    let y0 = mesh_data[MESH_ORIGIN_Y];
    let x1 = x0 + mesh_data[MESH_CROP_WIDTH];
    let y1 = y0 + mesh_data[MESH_CROP_HEIGHT];
    return vec2<f32>(map_coord(p.x, 0.0, w, x0, x1 - x0), map_coord(p.y, 0.0, h, y0, y1 - y0));
}

fn out_of_crop(p_in: vec2<f32>) -> vec2<f32> {
    let w = f32(params.width);
    let h = f32(params.height);
    let x0 = mesh_data[MESH_ORIGIN_X];
    let y0 = mesh_data[MESH_ORIGIN_Y];
    let x1 = x0 + mesh_data[MESH_CROP_WIDTH];
    let y1 = y0 + mesh_data[MESH_CROP_HEIGHT];
    var p = vec2<f32>(map_coord(p_in.x, x0, x1 - x0, 0.0, w), map_coord(p_in.y, y0, y1 - y0, 0.0, h));
    if (has_flag(@F_INVERTED@)) { p.y = h - p.y; }
    return p;
}

// Eight horizontal stripes, each with an x and y slope: the point's stripe moves by its slope
// times the distance into it, every stripe above by its slope times the stripe height.
fn focal_plane_correction(p: vec2<f32>, block: u32) -> vec2<f32> {
    let slopes = block + FOCAL_PLANE_SLOPES;
    let g = mesh_data[MESH_HEIGHT] * 0.125;
    var q = into_crop(p);
    let v = q.y;
    let k = min(7.0, max(0.0, floor(v / g)));
    let delta = v - k * g;
    let stripe = u32(k);
    q.x = q.x - mesh_data[slopes + 2u * stripe] * delta;
    q.y = q.y - mesh_data[slopes + 2u * stripe + 1u] * delta;
    for (var j = 0u; j < stripe; j++) {
        q.x = q.x - mesh_data[slopes + 2u * j] * g;
        q.y = q.y - mesh_data[slopes + 2u * j + 1u] * g;
    }
    return out_of_crop(q);
}

// Rotation and lens projection through the matrix row starting at `row_start`, then the 2-D
// corrections: an input frame position, or *found false.
fn rotate_and_distort(p: vec2<f32>, row_start: u32, f: vec2<f32>, cc: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = false;
    let m = row_start;
    let x = matrices[m] * p.x + matrices[m + 1u] * p.y + matrices[m + 2u] + params.translation3d.x;
    let y = matrices[m + 3u] * p.x + matrices[m + 4u] * p.y + matrices[m + 5u] + params.translation3d.y;
    var w = matrices[m + 6u] * p.x + matrices[m + 7u] * p.y + matrices[m + 8u] + params.translation3d.z;
    if (!(w > 0.0)) { return INVALID_POS; }
    let r_limit_sq = params.r_limit * params.r_limit;
    if (r_limit_sq > 0.0 && x * x + y * y > r_limit_sq * (w * w)) { return INVALID_POS; }

    let n = params.light_refraction_coefficient;
    if (has_flag(@F_REFRACTION@) && n != 1.0 && n > 0.0) {
        let r = sqrt(x * x + y * y) / w;
        let s = r / sqrt(1.0 + r * r) * n;
        let r_d = s / sqrt(1.0 - s * s);
        if (r_d != 0.0) { w = w * (r / r_d); }
    }

    let dp = distort_point(x, y, w);
    var uv = vec2<f32>(f.x * dp.x, f.y * dp.y);

    let m9 = matrices[m + 9u];
    let m10 = matrices[m + 10u];
    let m11 = matrices[m + 11u];
    let m12 = matrices[m + 12u];
    let m13 = matrices[m + 13u];
    if (m9 != 0.0 || m10 != 0.0 || m11 != 0.0 || m12 != 0.0 || m13 != 0.0) {
        let ca = cos(m11);
        let sa = sin(m11);
        uv = vec2<f32>(ca * uv.x + sa * uv.y - m9 + m12, -sa * uv.x + ca * uv.y - m10 + m13);
    }
    uv = vec2<f32>(uv.x + cc.x, uv.y + cc.y);

    let control = mesh_data[MESH_BLOCK_INDEX];
    if (has_flag(@F_MESH@) && control > MESH_PRESENT_ABOVE) {
        var moved = false;
        let q = interpolate_mesh(into_crop(uv), &moved);
        if (!moved) { return INVALID_POS; }
        uv = out_of_crop(q);
    }
    if (has_flag(@F_FOCAL_PLANE@) && control > 0.0) {
        let block = u32(control);
        if (block + FOCAL_PLANE_BLOCK_SIZE > arrayLength(&mesh_data)) { return INVALID_POS; }
        if (mesh_data[block] > 0.0) { uv = focal_plane_correction(uv, block); }
    }

    if (has_flag(@F_DIGITAL_LENS@)) {
        var ok = false;
        uv = digital_distort_point(uv, &ok);
        if (!ok) { return INVALID_POS; }
    }

    if (params.input_horizontal_stretch > 0.001) { uv.x = uv.x / params.input_horizontal_stretch; }
    if (params.input_vertical_stretch > 0.001) { uv.y = uv.y / params.input_vertical_stretch; }
    *found = is_finite2(uv);
    if (!*found) { return INVALID_POS; }
    return uv;
}

// floor(0.5 + coordinate), saturating, kept to [0, limit].
fn line_of(coordinate: f32, limit: i32) -> i32 {
    var line = 0;
    if (coordinate == coordinate) { line = i32(clamp(floor(0.5 + coordinate), -2147483648.0, 2147483520.0)); }
    return max(min(line, limit), 0);
}

// The frame size after the input rotation.
fn rotated_frame_size() -> vec2<f32> {
    let w = f32(params.width);
    let h = f32(params.height);
    if (params.input_rotation == 0.0) { return vec2<f32>(w, h); }
    let theta = params.input_rotation * DEG_TO_RAD;
    let co = cos(theta);
    let s = sin(theta);
    return vec2<f32>(round(abs(co * w - s * h)), round(abs(s * w + co * h)));
}

fn output_rect_position(pos: vec2<f32>) -> vec2<f32> {
    let r = params.output_rect;
    let x0 = f32(r.x);
    let y0 = f32(r.y);
    let dx = f32(r.x + r.z) - x0;
    let dy = f32(r.y + r.w) - y0;
    return vec2<f32>(map_coord(pos.x, x0, dx, 0.0, f32(params.output_width)),
                     map_coord(pos.y, y0, dy, 0.0, f32(params.output_height)));
}

// Through `output_rect` only when the frame uses one.
fn output_position(pos: vec2<f32>) -> vec2<f32> {
    if (has_flag(@F_OUTPUT_RECT@)) { return output_rect_position(pos); }
    return pos;
}

fn into_source_rect(uv: vec2<f32>, frame: vec2<f32>) -> vec2<f32> {
    let s = params.source_rect;
    let x0 = f32(s.x);
    let y0 = f32(s.y);
    let dx = f32(s.x + s.z) - x0;
    let dy = f32(s.y + s.w) - y0;
    return vec2<f32>(map_coord(uv.x, 0.0, frame.x, x0, dx), map_coord(uv.y, 0.0, frame.y, y0, dy));
}

// From an output position to a source-buffer position (frame pixels for background mode 3,
// which the caller maps itself), or *found false. *unfolded is the position in the same pixels
// without the edge rule: where the mapping itself goes, which EWA's footprint follows (the
// edge rule clamps or folds the position onto whole numbers, along which it does not move with
// the output).
fn undistort_coord(position: vec2<f32>, found: ptr<function, bool>, unfolded: ptr<function, vec2<f32>>) -> vec2<f32> {
    let rect_position = output_position(position);
    var p = vec2<f32>(rect_position.x + params.translation2d.x, rect_position.y + params.translation2d.y);
    let n = params.light_refraction_coefficient;

    let amount = params.lens_correction_amount;
    if (amount < 1.0) {
        let out_c = vec2<f32>(f32(params.output_width) * 0.5, f32(params.output_height) * 0.5);
        let factor = max(1.0 - amount, 0.001);
        let out_f = vec2<f32>(params.f.x / params.fov / factor, params.f.y / params.fov / factor);
        var q = p;
        var ok = false;
        if (has_flag(@F_DIGITAL_LENS@)) {
            let u = digital_undistort_point(q, &ok);
            if (ok) { q = u; }
        }
        q = vec2<f32>((q.x - out_c.x) / out_f.x, (q.y - out_c.y) / out_f.y);
        let u2 = undistort_point(q, &ok);
        if (ok) { q = u2; }
        if (has_flag(@F_REFRACTION@) && n != 1.0 && n > 0.0) {
            let r = sqrt(q.x * q.x + q.y * q.y);
            if (r != 0.0) {
                let s = (r / sqrt(1.0 + r * r)) / n;
                let r_d = s / sqrt(1.0 - s * s);
                q = vec2<f32>(q.x * (r_d / r), q.y * (r_d / r));
            }
        }
        q = vec2<f32>(out_f.x * q.x + out_c.x, out_f.y * q.y + out_c.y);
        let keep = 1.0 - amount;
        p = vec2<f32>(q.x * keep + p.x * amount, q.y * keep + p.y * amount);
    }

    *found = false;
    if (params.matrix_count < 1) { return INVALID_POS; }
    let horizontal = has_flag(@F_HORIZONTAL_RS@);
    var limit = params.height;
    var along = p.y;
    if (horizontal) {
        limit = params.width;
        along = p.x;
    }
    // With several rows the middle row's image picks the row; both go through one call in a
    // loop, which the device compiler then holds once.
    var line = line_of(along, limit);
    var middle_first = params.matrix_count > 1;
    var uv = INVALID_POS;
    loop {
        var row_start = min(u32(line), u32(params.matrix_count - 1)) * 14u;
        if (middle_first) { row_start = u32(params.matrix_count / 2) * 14u; }
        var ok = false;
        let moved = rotate_and_distort(p, row_start, params.f, params.c, &ok);
        if (!middle_first) {
            uv = moved;
            *found = ok;
            break;
        }
        if (ok) {
            var mid_along = moved.y;
            if (horizontal) { mid_along = moved.x; }
            line = line_of(mid_along, limit);
        }
        middle_first = false;
    }
    if (!*found) { return INVALID_POS; }

    let width = f32(params.width);
    let height = f32(params.height);
    let frame = rotated_frame_size();
    if (params.input_rotation != 0.0) {
        let theta = params.input_rotation * DEG_TO_RAD;
        uv = rotate_point(uv, cos(theta), sin(theta), vec2<f32>(width / 2.0, height / 2.0), frame / 2.0);
    }
    *unfolded = uv;
    if (params.background_mode != 3) { *unfolded = into_source_rect(uv, frame); }

    switch (params.background_mode) {
        case 1: {
            uv.x = min(max(uv.x, 3.0), width - 3.0);
            uv.y = min(max(uv.y, 3.0), height - 3.0);
        }
        case 2: {
            let rx = round(uv.x);
            let ry = round(uv.y);
            let w3 = width - 3.0;
            let h3 = height - 3.0;
            if (rx > w3) { uv.x = w3 - (rx - w3); }
            if (rx < 3.0) { uv.x = 3.0 + width - (w3 + rx); }
            if (ry > h3) { uv.y = h3 - (ry - h3); }
            if (ry < 3.0) { uv.y = 3.0 + height - (h3 + ry); }
        }
        case 3: {
            *found = is_finite2(uv);
            return uv;
        }
        default: {}
    }
    // Always, as the other engines do: also a frame without a rectangle of its own has one when
    // it is turned, the turned frame's size onto the frame's.
    uv = into_source_rect(uv, frame);
    *found = is_finite2(uv);
    return uv;
}

// --- Sampling ---------------------------------------------------------------------------

fn tap_row_inside(row: i32) -> bool {
    return row >= params.source_rect.y && row < params.source_rect.y + params.source_rect.w;
}

fn tap_column_inside(column: i32) -> bool {
    return column >= params.source_rect.x && column < params.source_rect.x + params.source_rect.z;
}

// A tap of the input, or bg outside `source_rect`.
fn read_tap(row: i32, column: i32, bg: vec4<f32>) -> vec4<f32> {
    if (!tap_row_inside(row) || !tap_column_inside(column)) { return bg; }
    return draw_pixel(read_input_at(vec2<i32>(column, row)), f32(column), f32(row), true);
}

// The upper clamp of a sampled channel; a NaN channel becomes the limit.
fn limit_channels(v: vec4<f32>, limit: f32) -> vec4<f32> {
    return select(vec4<f32>(limit), v, v < vec4<f32>(limit));
}

fn at_least(value: f32, floor_value: f32) -> f32 { return select(floor_value, value, value > floor_value); }
fn at_most(value: f32, ceiling: f32) -> f32 { return select(ceiling, value, value < ceiling); }

// Squared elliptical distance a·dx² + b·dx·dy + c·dy² of the inverse map, both axes clamped
// to at least the unit circle.
fn clamped_ellipse(j: vec4<f32>) -> vec4<f32> {
    let j0 = j.x;
    let j1 = j.y;
    let j2 = j.z;
    let j3 = j.w;
    let det = j0 * j3 - j1 * j2;
    let f = at_least(det * det, 0.1);
    let ea = (j2 * j2 + j3 * j3) / f;
    let eb = -2.0 * (j0 * j2 + j1 * j3) / f;
    let ec = (j0 * j0 + j1 * j1) / f;
    let lv = sqrt((ec - ea) * (ec - ea) + eb * eb);
    var e0 = 1.0;
    if (lv > 0.01) { e0 = (ec - ea) / lv; }
    let cs = sqrt(at_least(1.0 + e0, 0.0) / 2.0);
    var sn = sqrt(at_least(1.0 - e0, 0.0) / 2.0);
    var a0 = ea * cs * cs - eb * cs * sn + ec * sn * sn;
    var c0 = ea * sn * sn + eb * cs * sn + ec * cs * cs;
    let bt1 = eb * (cs * cs - sn * sn);
    let bt2 = 2.0 * (ea - ec) * cs * sn;
    var b0 = bt1 + bt2;
    let b0_other = bt1 - bt2;
    if (abs(b0) > abs(b0_other)) {
        sn = -sn;
        b0 = b0_other;
    }
    a0 = at_most(a0, 1.0);
    c0 = at_most(c0, 1.0);
    let s = -sn;
    return vec4<f32>(a0 * cs * cs - b0 * cs * s + c0 * s * s,
                     2.0 * a0 * cs * s + b0 * cs * cs - b0 * s * s - 2.0 * c0 * cs * s,
                     a0 * s * s + b0 * cs * s + c0 * cs * cs, 0.0);
}

fn bc2(t: f32) -> f32 {
    let at = abs(t);
    let t2 = t * t;
    let p = params.ewa_coeffs_p;
    let q = params.ewa_coeffs_q;
    if (at < 1.0) { return p.x + p.y * at + p.z * t2 + p.w * t2 * at; }
    if (at < 2.0) { return q.x + q.y * at + q.z * t2 + q.w * t2 * at; }
    return 0.0;
}

fn to_i32(value: f32) -> i32 {
    if (value != value) { return 0; }
    return i32(clamp(value, -2147483648.0, 2147483520.0));
}

fn sample_ewa(uv: vec2<f32>, jac_in: vec4<f32>, bg: vec4<f32>) -> vec4<f32> {
    var jac = jac_in;
    if (!(is_finite1(jac.x) && is_finite1(jac.y) && is_finite1(jac.z) && is_finite1(jac.w))) {
        jac = vec4<f32>(1.0, 0.0, 0.0, 1.0);
    }
    let e = clamped_ellipse(jac);
    let half_width = 2.0 * max(1.0, max(abs(jac.x + jac.y), abs(jac.x - jac.y)));
    let half_height = 2.0 * max(1.0, max(abs(jac.z + jac.w), abs(jac.z - jac.w)));
    let mx = i32(ceil(min(2.0 * half_width + 2.0, EWA_MAX_MARGIN)));
    let my = i32(ceil(min(2.0 * half_height + 2.0, EWA_MAX_MARGIN)));
    let r = params.source_rect;
    let x_first = max(to_i32(floor(uv.x - half_width)), r.x - mx);
    let x_last = min(to_i32(ceil(uv.x + half_width)), r.x + r.z - 1 + mx);
    let y_first = max(to_i32(floor(uv.y - half_height)), r.y - my);
    let y_last = min(to_i32(ceil(uv.y + half_height)), r.y + r.w - 1 + my);

    var weight_sum = 0.0;
    var sum = vec4<f32>(0.0);
    for (var y = y_first; y <= y_last; y++) {
        let dy = f32(y) - uv.y;
        let row_inside = tap_row_inside(y);
        for (var x = x_first; x <= x_last; x++) {
            let dx = f32(x) - uv.x;
            let t = sqrt(dx * dx * e.x + dx * (dy * e.y) + dy * dy * e.z);
            let k = bc2(t);
            if (k == 0.0) { continue; }
            var value = bg;
            if (row_inside) { value = read_tap(y, x, bg); }
            weight_sum += k;
            sum += k * value;
        }
    }
    var out = bg;
    if (weight_sum != 0.0) { out = sum / weight_sum; }
    return limit_channels(out, params.pixel_value_limit);
}

fn sample_separable(uv_in: vec2<f32>, bg: vec4<f32>) -> vec4<f32> {
    let s = interpolation >> 2u;
    var offset = 0.0;
    var base = 0u;
    if (s == 1u) {
        offset = 1.0;
        base = 64u;
    } else if (s == 2u) {
        offset = 3.0;
        base = 192u;
    }
    let uv = uv_in - vec2<f32>(offset);
    let sx0 = to_i32(round(uv.x * f32(INTER_TAB_SIZE)));
    let sy0 = to_i32(round(uv.y * f32(INTER_TAB_SIZE)));
    let sx = sx0 >> INTER_BITS;
    let sy = sy0 >> INTER_BITS;
    let cx = base + (u32(sx0 & (INTER_TAB_SIZE - 1)) << (s + 1u));
    let cy = base + (u32(sy0 & (INTER_TAB_SIZE - 1)) << (s + 1u));
    var sum = vec4<f32>(0.0);
    for (var j = 0u; j < interpolation; j++) {
        let row = sy + i32(j);
        var row_value = bg;
        if (tap_row_inside(row)) {
            row_value = vec4<f32>(0.0);
            for (var k = 0u; k < interpolation; k++) { row_value += coeffs[cx + k] * read_tap(row, sx + i32(k), bg); }
        }
        sum += coeffs[cy + j] * row_value;
    }
    return limit_channels(sum, params.pixel_value_limit);
}

fn sample_input_at(uv: vec2<f32>, jac: vec4<f32>) -> vec4<f32> {
    let bg = params.background * params.max_pixel_value;
    if (!is_finite2(uv)) { return bg; }
    if (interpolation > 8u) { return sample_ewa(uv, jac, bg); }
    return sample_separable(uv, bg);
}

// Background mode 3: near the frame's edges the sample fades towards one taken from a point
// pulled in towards the centre. uv is in frame pixels; the two points come back in source
// pixels, with the first one's weight.
struct MarginPoints {
    first: vec2<f32>,
    second: vec2<f32>,
    alpha: f32,
}
fn margin_points(uv: vec2<f32>) -> MarginPoints {
    let w = f32(params.width);
    let h = f32(params.height);
    let wf = w - 1.0;
    let hf = h - 1.0;
    let feather = max(params.background_margin_feather * hf, 0.0001);
    let pull = 1.0 - params.background_margin;
    var alpha_ = 1.0;
    var pulled = uv;
    if (uv.x < feather || uv.x > wf - feather || uv.y < feather || uv.y > hf - feather) {
        let nearest = min(min(min(wf - uv.x, hf - uv.y), uv.x), uv.y);
        alpha_ = nearest / feather;
        if (alpha_ != alpha_) { alpha_ = 1.0; } else { alpha_ = min(max(alpha_, 0.0), 1.0); }
        pulled = vec2<f32>(((uv.x / w - 0.5) * pull + 0.5) * w, ((uv.y / h - 0.5) * pull + 0.5) * h);
    }
    let frame = rotated_frame_size();
    return MarginPoints(into_source_rect(uv, frame), into_source_rect(pulled, frame), alpha_);
}

// The Jacobian of the mapping at `position` as (du/dx, du/dy, dv/dx, dv/dy), from the positions
// before the edge rule (`centre` is the pixel's): per column a forward difference, or a
// backward one next to an area without positions, or that of the identity. One call of the
// mapping in a loop, which the device compiler then holds once.
fn jacobian_at(position: vec2<f32>, centre: vec2<f32>) -> vec4<f32> {
    var columns = array<vec2<f32>, 2>(vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0));
    if (!is_finite2(centre)) { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
    var column = 0;
    var forward = true;
    loop {
        if (column > 1) { break; }
        var step = vec2<f32>(JACOBIAN_STEP, 0.0);
        if (column == 1) { step = vec2<f32>(0.0, JACOBIAN_STEP); }
        var at = position + step;
        if (!forward) { at = position - step; }
        var ok = false;
        var moved = vec2<f32>(0.0);
        _ = undistort_coord(at, &ok, &moved);
        ok = ok && is_finite2(moved);
        if (ok) {
            if (forward) {
                columns[column] = (moved - centre) / JACOBIAN_STEP;
            } else {
                columns[column] = (centre - moved) / JACOBIAN_STEP;
            }
        }
        if (ok || !forward) {
            column = column + 1;
            forward = true;
        } else {
            forward = false;
        }
    }
    return vec4<f32>(columns[0].x, columns[1].x, columns[0].y, columns[1].y);
}

// The output pixel at `position`, before the conversion to the frame's type.
fn undistort(position: vec2<f32>) -> vec4<f32> {
    let bg = params.background * params.max_pixel_value;
    // The uniform's flags, not the constant: a frame may ask for the background alone.
    if ((params.flags & 4) != 0) { return bg; }
    let out_pos = output_position(position);
    // At whole-number positions the output's right and bottom edges lie outside, as elsewhere.
    if (out_pos.x < 0.0 || out_pos.y < 0.0 || out_pos.x >= f32(params.output_width) ||
        out_pos.y >= f32(params.output_height)) {
        return bg;
    }
    var found = false;
    var unfolded = vec2<f32>(0.0);
    let uv = undistort_coord(position, &found, &unfolded);
    var pixel = bg;
    if (found) {
        var jac = vec4<f32>(1.0, 0.0, 0.0, 1.0);
        if (interpolation > 8u) {
            jac = jacobian_at(position, unfolded);
        }
        // One call of the sampler, in a loop of one or two samples: the device compiler
        // copies a function into every place that calls it, and the sampler is the largest.
        var at = array<vec2<f32>, 2>(uv, uv);
        var weight = array<f32, 2>(1.0, 0.0);
        var samples = 1;
        if (params.background_mode == 3) {
            let m = margin_points(uv);
            at = array<vec2<f32>, 2>(m.first, m.second);
            weight = array<f32, 2>(m.alpha, 1.0 - m.alpha);
            samples = 2;
        }
        for (var i = 0; i < samples; i++) {
            let value = sample_input_at(at[i], jac);
            if (i == 0) {
                pixel = weight[0] * value;
            } else {
                pixel = pixel + weight[1] * value;
            }
        }
    }
    if (has_flag(@F_FIX_RANGE@)) { pixel = remap_colorrange(pixel, params.plane_index == 0); }
    pixel = draw_pixel(pixel, floor(out_pos.x), floor(out_pos.y), false);
    return draw_safe_area(pixel, out_pos.x, out_pos.y);
}

// {texture_input}
@vertex
fn undistort_vertex(@builtin(vertex_index) index: u32) -> @invariant @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
                                      vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -1.0));
    let p = corners[index % 6u];
    return vec4<f32>(p.x, p.y, 0.0, 1.0);
}

// One clip looks the same whatever engine renders it: the fragment's position is the pixel
// centre, the other engines take the whole-number position; a normalised 8-bit target rounds
// to nearest, the other engines drop the fraction.
@fragment
fn undistort_fragment(@builtin(position) position: vec4<f32>) -> @location(0) vec4<SCALAR> {
    var pixel = undistort(floor(position.xy));
    if (bytes_per_pixel == pix_element_count) { pixel = floor(clamp(pixel, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0) / 255.0; }
    return vec4<SCALAR>(pixel);
}
// {/texture_input}

// {buffer_input}
@compute @workgroup_size(8, 8, 1)
fn undistort_compute(@builtin(global_invocation_id) id: vec3<u32>) {
    // Only the pixels of the output area: the others, and the rows' padding, keep the bytes
    // the buffer holds, as on the other engines.
    let position = vec2<f32>(f32(id.x), f32(id.y));
    let out_pos = output_position(position);
    if (out_pos.x < 0.0 || out_pos.y < 0.0 || out_pos.x >= f32(params.output_width) ||
        out_pos.y >= f32(params.output_height)) {
        return;
    }
    let pixel = undistort(position);
    let stride_px = params.output_stride / (bytes_per_pixel / pix_element_count);
    let pos = i32(id.y) * stride_px + i32(id.x) * pix_element_count;
    for (var i = 0; i < min(pix_element_count, 4); i++) { output_buffer[pos + i] = SCALAR(pixel[i]); }
}
// {/buffer_input}
)WGSL";

}  // namespace vantorix_core::gpu::wgpu::detail
