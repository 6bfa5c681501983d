// The WGSL twins of the lens models and digital lenses (see lens_texts.hpp): the same steps as
// the OpenCL texts, reading the coefficients k0-k11 from the uniform's k1, k2, k3 vectors, and
// taking atan from the program's atan_accurate.
#include "vantorix_core/gpu/lens_texts_pvt.hpp"

namespace vantorix_core::gpu::detail {

// Bends the ray's angle from the axis by a polynomial in its even powers: with k0 = 0.1 and the
// rest zero, (1, 0) has the angle 0.7854 and lands at 0.834. The inverse runs Newton from angle 0,
// with each step held to 0.9 so that a flat slope cannot throw it far off, and then takes the
// tangent. It gives no result when ten steps do not settle, the angle turns negative, or the angle
// passes 90 degrees, where the tangent is no longer positive. A radius of 1e-6 or less skips the
// division and comes out as the origin.
const std::string_view kWgslFisheye = R"WGSL(
// opencv_fisheye
fn fisheye_no_distortion() -> bool {
    return params.k1.x == 0.0 && params.k1.y == 0.0 && params.k1.z == 0.0 && params.k1.w == 0.0;
}
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let px = x / z;
    let py = y / z;
    if (fisheye_no_distortion()) { return vec2<f32>(px, py); }
    let r = sqrt(px * px + py * py);
    let theta = atan_accurate(r);
    let theta2 = theta * theta;
    let theta4 = theta2 * theta2;
    let theta6 = theta4 * theta2;
    let theta8 = theta4 * theta4;
    let theta_d = theta * (1.0 + params.k1.x * theta2 + params.k1.y * theta4 + params.k1.z * theta6 + params.k1.w * theta8);
    var scale = 1.0;
    if (r != 0.0) { scale = theta_d / r; }
    return vec2<f32>(px * scale, py * scale);
}
fn undistort_point(pos: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    if (fisheye_no_distortion()) { return pos; }
    let pi = 3.14159265358979323846;
    var theta_d = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (!(theta_d < pi)) { theta_d = pi; }
    var converged = false;
    var theta = 0.0;
    var scale = 0.0;
    if (theta_d > 1e-6) {
        let k0 = params.k1.x; let k1 = params.k1.y; let k2 = params.k1.z; let k3 = params.k1.w;
        for (var i = 0; i < 10; i++) {
            let theta2 = theta * theta;
            let theta4 = theta2 * theta2;
            let theta6 = theta4 * theta2;
            let theta8 = theta4 * theta4;
            var fix = (theta * (1.0 + k0 * theta2 + k1 * theta4 + k2 * theta6 + k3 * theta8) - theta_d) /
                      (1.0 + 3.0 * k0 * theta2 + 5.0 * k1 * theta4 + 7.0 * k2 * theta6 + 9.0 * k3 * theta8);
            if (fix < -0.9) { fix = -0.9; } else if (fix > 0.9) { fix = 0.9; }
            theta = theta - fix;
            if (abs(fix) < 1e-6) { converged = true; break; }
        }
        scale = tan(theta) / theta_d;
    } else {
        converged = true;
    }
    let flipped = (theta_d > 0.0 && theta < 0.0) || (theta_d < 0.0 && theta > 0.0);
    let behind = theta > 0.0 && !(scale > 0.0);
    if (!converged || flipped || behind) { *found = false; return pos; }
    return vec2<f32>(pos.x * scale, pos.y * scale);
}
)WGSL";

// Combines a rational radial factor (k0, k1, k4 over k5, k6, k7), tangential terms (k2, k3) and
// terms in r2 and r4 added per axis (k8 to k11). The inverse has no closed form, so twenty rounds
// recompute the corrections at the current guess and apply them to the original point, never to
// the last guess. With only k0 = 0.1, the point 1.1 goes to 0.981, then 1.003, closing in on 1. A
// negative inverse factor would mirror the point through the centre, so it ends the search with no
// result.
const std::string_view kWgslStandard = R"WGSL(
// opencv_standard
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let px = x / z;
    let py = y / z;
    let r2 = px * px + py * py;
    let r4 = r2 * r2;
    let r6 = r4 * r2;
    let a1 = 2.0 * px * py;
    let a2 = r2 + 2.0 * px * px;
    let a3 = r2 + 2.0 * py * py;
    let cdist = 1.0 + params.k1.x * r2 + params.k1.y * r4 + params.k2.x * r6;
    let icdist2 = 1.0 / (1.0 + params.k2.y * r2 + params.k2.z * r4 + params.k2.w * r6);
    return vec2<f32>(px * cdist * icdist2 + params.k1.z * a1 + params.k1.w * a2 + params.k3.x * r2 + params.k3.y * r4,
                     py * cdist * icdist2 + params.k1.z * a3 + params.k1.w * a1 + params.k3.z * r2 + params.k3.w * r4);
}
fn undistort_point(pos: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    var qx = pos.x;
    var qy = pos.y;
    for (var i = 0; i < 20; i++) {
        let r2 = qx * qx + qy * qy;
        let icdist = (1.0 + ((params.k2.w * r2 + params.k2.z) * r2 + params.k2.y) * r2) /
                     (1.0 + ((params.k2.x * r2 + params.k1.y) * r2 + params.k1.x) * r2);
        if (icdist < 0.0) { *found = false; return pos; }
        let dx = 2.0 * params.k1.z * qx * qy + params.k1.w * (r2 + 2.0 * qx * qx) + params.k3.x * r2 + params.k3.y * r2 * r2;
        let dy = params.k1.z * (r2 + 2.0 * qy * qy) + 2.0 * params.k1.w * qx * qy + params.k3.z * r2 + params.k3.w * r2 * r2;
        qx = (pos.x - dx) * icdist;
        qy = (pos.y - dy) * icdist;
    }
    return vec2<f32>(qx, qy);
}
)WGSL";

// Solves for the undistorted radius alone and scales the point by ru / rd, which keeps its
// direction. The test comes before the step, so a point that is already right is accepted without
// dividing by the slope. The search makes at most six updates, and a seventh failed test ends it.
// The centre returns early with found false to avoid 0 / 0; the caller keeping its point is then
// the right answer. A negative root would flip the point to the other side and is refused.
const std::string_view kWgslRadiusNewton = R"WGSL(
fn undistort_point(pos: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = false;
    let rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0) { return pos; }
    var ru = rd;
    for (var i = 0; i < 10; i++) {
        let value = radius_g(ru, rd);
        if (value >= -0.00001 && value < 0.00001) {
            if (ru < 0.0) { return pos; }
            let scale = ru / rd;
            *found = true;
            return vec2<f32>(pos.x * scale, pos.y * scale);
        }
        if (i > 5) { return pos; }
        ru = ru - value / radius_dg(ru);
    }
    return pos;
}
)WGSL";

// Distorts by rd = ru * (1 + k0 * ru^2). The inverse solves that equation divided by k0, so it
// presumes a non-zero k0, and the Newton tolerance applies to the radius error divided by k0. With
// k0 = 0.1 and rd = 1.1, the first test at ru = 1.1 gives 1.331, the slope is 13.63, and the next
// guess is 1.0023, near the exact 1.
const std::string_view kWgslPoly3 = R"WGSL(
// poly3
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let px = x / z;
    let py = y / z;
    let r2 = px * px + py * py;
    let scale = params.k1.x * r2 + 1.0;
    return vec2<f32>(px * scale, py * scale);
}
fn radius_g(ru: f32, rd: f32) -> f32 {
    let inv = 1.0 / params.k1.x;
    return ru * ru * ru + ru * inv - rd * inv;
}
fn radius_dg(ru: f32) -> f32 {
    let inv = 1.0 / params.k1.x;
    return 3.0 * ru * ru + inv;
}
)WGSL";

// Distorts by rd = ru * (1 + k0 * ru^2 + k1 * ru^4). Nothing is divided by a coefficient here, so
// the tolerance applies to rd itself, and with both coefficients zero the first guess ru = rd
// passes at once. With k0 = 0.1 and k1 = 0.01, a radius of 1 becomes 1.11, and radius_dg there is
// 1.35. A change to the polynomial must be made in distort_point, radius_g and radius_dg together.
const std::string_view kWgslPoly5 = R"WGSL(
// poly5
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let px = x / z;
    let py = y / z;
    let r2 = px * px + py * py;
    let scale = 1.0 + params.k1.x * r2 + params.k1.y * r2 * r2;
    return vec2<f32>(px * scale, py * scale);
}
fn radius_g(ru: f32, rd: f32) -> f32 {
    let ru2 = ru * ru;
    return ru * (1.0 + params.k1.x * ru2 + params.k1.y * ru2 * ru2) - rd;
}
fn radius_dg(ru: f32) -> f32 {
    let ru2 = ru * ru;
    return 1.0 + 3.0 * params.k1.x * ru2 + 5.0 * params.k1.y * ru2 * ru2;
}
)WGSL";

// As the OpenCL text: no amount-scaled last step, which no parameter of the block would feed.
const std::string_view kWgslPtLens = R"WGSL(
// ptlens
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let px = x / z;
    let py = y / z;
    let r2 = px * px + py * py;
    let r = sqrt(r2);
    let scale = params.k1.x * r2 * r + params.k1.y * r2 + params.k1.z * r + 1.0;
    return vec2<f32>(px * scale, py * scale);
}
fn radius_g(ru: f32, rd: f32) -> f32 {
    let ru2 = ru * ru;
    return ru * (params.k1.x * ru2 * ru + params.k1.y * ru2 + params.k1.z * ru + 1.0) - rd;
}
fn radius_dg(ru: f32) -> f32 {
    let ru2 = ru * ru;
    return 4.0 * params.k1.x * ru2 * ru + 3.0 * params.k1.y * ru2 + 2.0 * params.k1.z * ru + 1.0;
}
)WGSL";

// Puts the ray on the unit sphere, projects it from a centre shifted by k5, then adds radial (k0
// to k2) and tangential (k3, k4) terms. With k5 = 1 and the rest zero, the ray (1, 0, 1) lands at
// 0.4142. The inverse calls distort_point on its own guess at depth 1 and subtracts the miss: from
// 0.4142 it moves to about 0.63 and climbs on towards 1. It stops once both axes are within 1e-6,
// or after 200 rounds with the last guess, and found stays true either way. The underscore in
// length_ keeps it apart from the built-in length.
const std::string_view kWgslInsta360 = R"WGSL(
// insta360
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let length_ = sqrt(x * x + y * y + z * z);
    let sx = x / length_;
    let sy = y / length_;
    let sz = z / length_;
    let px = sx / (sz + params.k2.y);
    let py = sy / (sz + params.k2.y);
    let r2 = px * px + py * py;
    let radial = 1.0 + params.k1.x * r2 + params.k1.y * r2 * r2 + params.k1.z * r2 * r2 * r2;
    return vec2<f32>(px * radial + 2.0 * params.k1.w * px * py + params.k2.x * (r2 + 2.0 * px * px),
                     py * radial + 2.0 * params.k2.x * px * py + params.k1.w * (r2 + 2.0 * py * py));
}
fn undistort_point(pos: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    var px = pos.x;
    var py = pos.y;
    for (var i = 0; i < 200; i++) {
        let d = distort_point(px, py, 1.0);
        let dx = d.x - pos.x;
        let dy = d.y - pos.y;
        if (abs(dx) < 1e-6 && abs(dy) < 1e-6) { break; }
        px = px - dx;
        py = py - dy;
    }
    return vec2<f32>(px, py);
}
)WGSL";

// Bends the angle by a polynomial with the powers one to six, in which k0 is the linear factor
// itself and not an addition to 1, then scales the axes by k6 and k7. The inverse must undo that
// scaling first, so both need to be non-zero. When k0 to k3 are all zero, both directions skip the
// axis scaling too. Newton starts at angle 0 and its steps are not limited, unlike the fisheye's.
// With only k0 = 0.9 and unit axis scales, radius 1 becomes 0.7069; the inverse reaches the angle
// 0.7854 in one step and the next confirms it.
const std::string_view kWgslSony = R"WGSL(
// sony
fn sony_no_distortion() -> bool {
    return params.k1.x == 0.0 && params.k1.y == 0.0 && params.k1.z == 0.0 && params.k1.w == 0.0;
}
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let px = x / z;
    let py = y / z;
    if (sony_no_distortion()) { return vec2<f32>(px, py); }
    let r = sqrt(px * px + py * py);
    let theta = atan_accurate(r);
    let theta2 = theta * theta;
    let theta3 = theta2 * theta;
    let theta4 = theta3 * theta;
    let theta5 = theta4 * theta;
    let theta6 = theta5 * theta;
    let theta_d = params.k1.x * theta + params.k1.y * theta2 + params.k1.z * theta3 + params.k1.w * theta4 +
                  params.k2.x * theta5 + params.k2.y * theta6;
    var scale = 1.0;
    if (r != 0.0) { scale = theta_d / r; }
    return vec2<f32>(px * scale * params.k2.z, py * scale * params.k2.w);
}
fn undistort_point(pos: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    if (sony_no_distortion()) { return pos; }
    let qx = pos.x / params.k2.z;
    let qy = pos.y / params.k2.w;
    let theta_d = sqrt(qx * qx + qy * qy);
    var converged = false;
    var theta = 0.0;
    var scale = 0.0;
    if (theta_d > 1e-6) {
        for (var i = 0; i < 10; i++) {
            let theta2 = theta * theta;
            let theta3 = theta2 * theta;
            let theta4 = theta3 * theta;
            let theta5 = theta4 * theta;
            let fix = (theta * (params.k1.x + params.k1.y * theta + params.k1.z * theta2 + params.k1.w * theta3 +
                                params.k2.x * theta4 + params.k2.y * theta5) - theta_d) /
                      (params.k1.x + 2.0 * params.k1.y * theta + 3.0 * params.k1.z * theta2 + 4.0 * params.k1.w * theta3 +
                       5.0 * params.k2.x * theta4 + 6.0 * params.k2.y * theta5);
            theta = theta - fix;
            if (abs(fix) < 1e-6) { converged = true; break; }
        }
        scale = tan(theta) / theta_d;
    } else {
        converged = true;
    }
    let flipped = (theta_d > 0.0 && theta < 0.0) || (theta_d < 0.0 && theta > 0.0);
    let behind = theta > 0.0 && !(scale > 0.0);
    if (!converged || flipped || behind) { *found = false; return pos; }
    return vec2<f32>(qx * scale, qy * scale);
}
)WGSL";

// Maps pixels to units where the frame centre is 0 and its edges are -0.5 and 0.5, so one warp
// fits any frame size: at a width of 1920, x = 1440 becomes 0.25. Output and input sizes have
// separate pairs, as the two directions work in different frames. The inverse needs the lens's
// digital_warp; it subtracts the miss for up to twelve rounds and returns its last guess without
// saying whether it settled. The name target_ has its underscore because target is a reserved word
// in WGSL.
const std::string_view kWgslDigitalShared = R"WGSL(
fn normalise_output(p: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(p.x / f32(params.output_width) - 0.5, p.y / f32(params.output_height) - 0.5);
}
fn denormalise_output(u: vec2<f32>) -> vec2<f32> {
    return vec2<f32>((u.x + 0.5) * f32(params.output_width), (u.y + 0.5) * f32(params.output_height));
}
fn normalise_input(p: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(p.x / f32(params.width) - 0.5, p.y / f32(params.height) - 0.5);
}
fn denormalise_input(u: vec2<f32>) -> vec2<f32> {
    return vec2<f32>((u.x + 0.5) * f32(params.width), (u.y + 0.5) * f32(params.height));
}
fn invert_digital_warp(target_: vec2<f32>) -> vec2<f32> {
    var p = target_;
    for (var i = 0; i < 12; i++) {
        let w = digital_warp(p);
        let dx = w.x - target_.x;
        let dy = w.y - target_.y;
        if (abs(dx) < 1e-6 && abs(dy) < 1e-6) { break; }
        p.x = p.x - dx;
        p.y = p.y - dy;
    }
    return p;
}
)WGSL";

// An odd warp that leaves the centre in place: (0.25, 0) becomes 0.2843, which the width factor
// then reduces to 0.2132. The tolerance has to be declared even though it is switched off, because
// the directions text shared with gopro_hyperview names it.
const std::string_view kWgslSuperview = R"WGSL(
// gopro_superview
const DIGITAL_WIDTH_FACTOR: f32 = 1.3333334;
const DIGITAL_INVERSE_TOLERANCE: f32 = -1.0;  // every inverse counts
fn digital_warp(u: vec2<f32>) -> vec2<f32> {
    let x2 = u.x * u.x;
    let y2 = u.y * u.y;
    return vec2<f32>(u.x * (1.2100393 + x2 * (-1.2758402 + x2 * 1.7751845)),
                     u.y * (0.9364505 + (0.4465308 - 0.7683315 * y2) * y2 + (-0.3574087 + 1.1584653 * y2 + 0.3529348 * x2) * x2));
}
)WGSL";

// Squeezes the sides and leaves the top and bottom edges in place: x = 0.5 becomes 0.38, while y =
// 0.5 stays 0.5. The absolute values make both halves of the frame mirror each other. It declares
// neither a width factor nor a tolerance, so it must go with the plain directions.
const std::string_view kWgslSuperview6 = R"WGSL(
// gopro6_superview
fn digital_warp(u: vec2<f32>) -> vec2<f32> {
    let x1 = u.x * (1.0 - 0.48 * abs(u.x));
    return vec2<f32>(x1 * 0.943396 * (1.0 + 0.157895 * abs(x1)), u.y * 0.943396 * (1.0 + 0.060000 * abs(2.0 * u.y)));
}
)WGSL";

// The horizontal polynomial has large terms of alternating sign that nearly cancel towards the
// edge: at (0.5, 0) it gives 0.4997, and the width factor turns that into 0.3212. Rounding or
// dropping a coefficient therefore shows most at the sides.
const std::string_view kWgslHyperview = R"WGSL(
// gopro_hyperview
const DIGITAL_WIDTH_FACTOR: f32 = 1.5555556;
// Its inverse settles slowly: a result whose warp misses the target by more than this
// (normalised units, per axis) is no position, as on the CPU.
const DIGITAL_INVERSE_TOLERANCE: f32 = 1e-4;
fn digital_warp(u: vec2<f32>) -> vec2<f32> {
    let x2 = u.x * u.x;
    let y2 = u.y * u.y;
    return vec2<f32>(u.x * (1.5805143 + x2 * (-8.1668825 + x2 * (74.5198746 + x2 * (-451.5002441 + x2 * (1551.2922363 +
                     x2 * (-2735.5422363 + x2 * 1923.1572266))))) + y2 * (-0.1086027)),
                     u.y * (1.0238225 + y2 * (-0.1025671) + x2 * (-0.2639930 + x2 * 0.2979266)));
}
)WGSL";

// Undistorting warps and then divides by the width factor; distorting multiplies first and then
// inverts the warp, so the steps are undone in reverse order. The first works in output pixels,
// the second in input pixels. With gopro_superview, a width of 1920 for both and y at mid-height,
// x = 1440 goes to about 1369.4, and distorting that returns to 1440. A tolerance of zero or more
// adds a forward check of the inverse; on a miss the point comes back unchanged with found false.
const std::string_view kWgslSuperviewDirections = R"WGSL(
fn digital_undistort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    var u = digital_warp(normalise_output(uv));
    u.x = u.x / DIGITAL_WIDTH_FACTOR;
    return denormalise_output(u);
}
fn digital_distort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    var u = normalise_input(uv);
    u.x = u.x * DIGITAL_WIDTH_FACTOR;
    let p = invert_digital_warp(u);
    if (DIGITAL_INVERSE_TOLERANCE >= 0.0) {
        let w = digital_warp(p);
        if (!(abs(w.x - u.x) <= DIGITAL_INVERSE_TOLERANCE && abs(w.y - u.y) <= DIGITAL_INVERSE_TOLERANCE)) {
            *found = false;
            return uv;
        }
    }
    return denormalise_input(p);
}
)WGSL";

// The same two directions for a warp without a width factor, with no check on the inverse, so
// found is true either way. With gopro6_superview at a width of 1920, the right edge 1920 goes to
// 1689.6, and distorting takes it back.
const std::string_view kWgslPlainDirections = R"WGSL(
fn digital_undistort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    return denormalise_output(digital_warp(normalise_output(uv)));
}
fn digital_distort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    return denormalise_input(invert_digital_warp(normalise_input(uv)));
}
)WGSL";

// Scales each axis from the pixel origin, not from the frame centre, so no frame size or shared
// part is needed. With an x factor of 1.25, undistorting takes 1000 to 800 and distorting takes
// 800 back to 1000. Both factors must be non-zero for the division.
const std::string_view kWgslStretch = R"WGSL(
// digital_stretch
fn digital_undistort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    return vec2<f32>(uv.x / params.digital_lens_params.x, uv.y / params.digital_lens_params.y);
}
fn digital_distort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    return vec2<f32>(uv.x * params.digital_lens_params.x, uv.y * params.digital_lens_params.y);
}
)WGSL";

// Keeps both functions defined when there is no digital lens, so the program text that calls them
// stays the same; points pass through in pixels, unrounded.
const std::string_view kWgslNoDigitalLens = R"WGSL(
// no digital lens
fn digital_undistort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    return uv;
}
fn digital_distort_point(uv: vec2<f32>, found: ptr<function, bool>) -> vec2<f32> {
    *found = true;
    return uv;
}
)WGSL";

}  // namespace vantorix_core::gpu::detail
