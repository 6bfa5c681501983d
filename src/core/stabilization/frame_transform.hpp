#pragma once
// One frame's camera for the remapping engines: a matrix per readout row (one when the
// shutter is global) that takes an output pixel straight to a ray of the input camera, the
// in-camera stabiliser terms of each row, the input lens intrinsics, the output camera and
// the lens and background fields of the parameter block.
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"
#include "vbase/quat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorix_core::stabilization {

struct FrameTransform {
    std::optional<double> focal_length;  // millimetres, of the lens at the frame time
    std::vector<MatrixRow> matrices;     // `kernel_params.matrix_count` rows
    std::vector<float> mesh_data;        // the frame's mesh list, empty when it has none
    // The lens, camera and background fields; the buffer-dependent ones are 0 here and
    // filled by the kernel parameter building.
    KernelParams kernel_params{};
    double fov = 1.0;          // the frame's field-of-view scale, without the overview term
    double minimal_fov = 1.0;  // the zoom's raw minimum for the frame
    // The error text of the first row whose matrix could not be inverted (its elements 0-8
    // are 0); empty when every row's could.
    std::string failure;
    // Why the frame has no motion to be stabilised by: its time lies farther from the camera's
    // orientations than their spacing bridges. Empty when it has.
    std::string no_motion;

    // Never fails: missing per-frame data takes its default, a clip without motion data gives
    // rotation-free matrices. Takes the read locks of the snapshot's gyro source and then of
    // its file metadata (the caller holds neither) and spreads the rows over the worker pool.
    // Logs nothing: a matrix that fails leaves its text in `failure` for the caller to report.
    static FrameTransform at_timestamp(const ComputeParams& params, double timestamp_ms, std::uint64_t frame);

    // Why the engines cannot map the frame through these rows: a matrix that could not be
    // inverted, or a row with values that are not finite in single precision. Empty when they
    // can.
    std::string fault() const;
};

// What every row of one frame shares.
struct RowMatrixInputs {
    double readout = 0.0;   // signed readout time of the frame (ms); 0 = one matrix
    double t0 = 0.0;        // time of row 0 (ms)
    double interval = 0.0;  // time from one row to the next (ms)
    vbase::Quat qs;         // the smoothing correction at the frame time
    vbase::Quat qc;         // the inverse of the camera orientation at the frame time
    vbase::Mat3 rz = vbase::Mat3::Identity();  // the video rotation about the optical axis
    vbase::Mat3 k_out = vbase::Mat3::Identity();  // the output camera K'
    double sx = 1.0;        // in-camera stabiliser scales, sensor to output pixels
    double sy = 1.0;
    const CameraStabData* stab = nullptr;  // the frame's stabiliser entry, if any
    bool framebuffer_inverted = false;
    double video_height = 1.0;
    const gyro_source::GyroSource* gyro = nullptr;  // read-locked by the caller
};

// Row `row` of the frame: elements 0-8 the pseudo-inverse of K'·F, row-major; 9-13 the
// in-camera stabiliser terms. `failure`, when given, receives the error text of a matrix that
// cannot be inverted (its elements 0-8 are then 0).
MatrixRow row_matrix(const RowMatrixInputs& inputs, std::uint64_t row, std::string* failure = nullptr);

// The Moore-Penrose pseudo-inverse by singular value decomposition, singular values of
// 1e-6 or less counting as 0. Nothing when the matrix has entries that are not finite.
std::optional<vbase::Mat3> pseudo_inverse(const vbase::Mat3& m);

}  // namespace vantorix_core::stabilization
