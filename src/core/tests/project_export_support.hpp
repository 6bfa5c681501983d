/*
 * Puts a CoreManager into one fixed, known state and gives tests two small readers for the text
 * exported from it. populate fills the manager one part at a time, each in its own block, and
 * takes the motion record of the gyro part from populated_record. parse turns text back into a
 * JSON value, and keys_of lists an object's member names in iteration order, so that a test can
 * check order as well as content. The functions are inline, so several test sources can include
 * them without clashing at link time.
 */
#pragma once
// A core manager with a value other than its default in every part that a project carries.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vbase/json.hpp"
#include "vbase/quat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace project_export_test {

using vantorix_core::CoreManager;
using vantorix_core::keyframes::Easing;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;

inline vantorix_core::TelemetryFileMetadata populated_record() {
    vantorix_core::TelemetryFileMetadata r;
    r.imu_orientation = "yXZ";
    for (int i = 0; i < 50; ++i) {
        motilog::IMUData s;
        s.timestamp_ms = i * 5.0;
        s.gyro = motilog::Vector3d{0.1 * i, -0.2, 0.3};
        // Odd samples get no accelerometer value, so the list holds both forms of a sample.
        if (i % 2 == 0) s.accl = motilog::Vector3d{0.0, 9.81, 0.0};
        r.raw_imu.push_back(s);
    }
    for (int i = 0; i < 10; ++i) {
        // Half of the rotation angle: the sine and cosine of the same half keep the quaternion at
        // length 1. The last entry, i = 9, has half = 0.09 and so turns 0.18 radians about x.
        const double half = 0.01 * i;
        r.quaternions[i * 25000] = vbase::Quat{.x = std::sin(half), .y = 0.0, .z = 0.0, .w = std::cos(half)};
    }
    r.detected_source = "Test camera";
    r.frame_readout_time = 16.5;
    r.frame_rate = 29.97;
    r.per_frame_time_offsets = {0.5, -0.25};
    r.lens_params[0].pixel_focal_length = 1400.0f;
    return r;
}

inline void populate(CoreManager& m) {
    {
        auto lens = m.lens->write();
        lens->name = "Test lens";
        lens->camera_brand = "Brand";
        lens->calib_dimension = {3840, 2160};
        // The two focal lengths differ, so swapped axes would show; the centre (1920, 1080) is
        // half of 3840 by 2160.
        lens->fisheye_params.camera_matrix = {{1800.0, 0.0, 1920.0}, {0.0, 1810.0, 1080.0}, {0.0, 0.0, 1.0}};
        lens->fisheye_params.distortion_coeffs = {0.01, -0.002, 0.0003, -0.00004};
        lens->path_to_file = "/profiles/test.json";
        lens->optimal_fov = 1.1;
        lens->is_copy = true;
        lens->rating = 4.0;
        lens->checksum = "0123abcd";
    }
    {
        auto in = m.input->write();
        in->video_url = "file:///clips/take%201.mp4";
        in->image_sequence_start = 7;
        in->image_sequence_fps = 24.0;
    }
    {
        auto p = m.params->write();
        p->video_width = 3840;
        p->video_height = 2160;
        p->video_rotation = 90.0;
        p->num_frames = 300;
        p->fps = 29.97;
        // Agrees with the count and rate above: 300 frames at 29.97 per second last about 10010.01
        // ms.
        p->duration_ms = 10010.0;
        p->fps_scale = 0.5;
        p->created_at = 1700000000;
        p->fov = 1.25;
        p->frame_readout_time = 16.5;
        p->frame_readout_direction = vantorix_core::ReadoutDirection::LeftToRight;
        p->adaptive_zoom_window = 2.5;
        p->adaptive_zoom_center_offset = {0.1, -0.2};
        p->adaptive_zoom_method = 0;
        p->additional_rotation = {1.0, 2.0, 3.0};
        p->additional_translation = {0.5, 0.0, -0.5};
        p->lens_correction_amount = 0.75;
        p->video_speed = 1.5;
        p->video_speed_affects_smoothing = false;
        p->video_speed_affects_zooming = true;
        p->video_speed_affects_zooming_limit = false;
        p->max_zoom = 150.0;
        p->max_zoom_iterations = 7;
        p->frame_offset = -2;
        p->trim_ranges = {{0.125, 0.375}, {0.5, 0.875}};
        p->background_color = {0.1f, 0.2f, 0.3f, 1.0f};
        p->background_mode = 3;
        p->background_margin = 0.05;
        p->background_margin_feather = 0.1;
        p->light_refraction_coefficient = 1.33;
    }
    {
        auto s = m.smoothing->write();
        // Selecting comes first, because current() is the algorithm selected at that moment;
        // parameters set earlier would go to another one.
        s->select_by_name("Plain 3D");
        s->current().set_parameter("time_constant", 0.6);
        s->current().set_parameter("trim_range_only", 1.0);
        s->horizon_lock = {.amount = 80.0, .roll = 5.0, .enabled = true};
    }
    {
        auto g = m.gyro->write();
        g->file_metadata = vantorix_core::new_shared_file_metadata(populated_record());
        g->filepath = "file:///clips/take%201.mp4";
        g->duration_ms = 20020.0;
        g->lpf = 40.0;
        g->mf = 3;
        // Set through the function and not field by field, because the transforms hold both the
        // angles and the rotation that belongs to them.
        vantorix_core::gyro_source::GyroSource::set_imu_rotation(g->imu_transforms, 10.0, 20.0, 0.0);
        g->imu_transforms.imu_orientation = "yXZ";
        g->imu_transforms.gyro_bias = std::array{0.01, -0.02, 0.03};
        g->integration_method = 2;
        g->sample_index = 1;
        g->use_gravity_vectors = true;
        g->horizon_lock_integration_method = 1;
        g->offsets = {{-5000, 12.5}, {0, 13.0}, {1000000, 14.25}};
        // The map was assigned directly, so what is derived from it has to be rebuilt before the
        // guard goes.
        g->recompute_offsets();
    }
    {
        auto k = m.keyframes->write();
        k->keyframes[KeyframeType::VideoSpeed][100000] = Keyframe{.id = 3, .value = 0.5, .easing = Easing::EaseOut};
        k->keyframes[KeyframeType::Fov][500000] = Keyframe{.id = 2, .value = 1.5, .easing = Easing::NoEasing};
        k->keyframes[KeyframeType::Fov][-40000] = Keyframe{.id = 1, .value = 1.0, .easing = Easing::EaseInOut};
    }
}

inline vbase::Json parse(const std::string& text) {
    auto doc = vbase::parse_json(text);
    // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. The streamed error is evaluated on failure alone, when there is one.
    EXPECT_TRUE(doc) << doc.error();
    return doc ? *doc : vbase::Json();
}

inline std::vector<std::string> keys_of(const vbase::Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace project_export_test
