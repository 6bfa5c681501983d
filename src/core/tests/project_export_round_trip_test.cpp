// A project written by the export and read by the import gives back the manager it came
// from, except for what a project does not carry back.
#include "project_export_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/import.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace project_export_test {
namespace {

using vantorix_core::StabilizationParams;
using vbase::Json;

std::string export_text(const CoreManager& m) {
    const auto text = vantorix_core::project::export_project_data(m);
    EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
    return text ? *text : std::string();
}

void import_into(CoreManager& m, const std::string& text, const std::optional<std::string>& path = std::nullopt) {
    bool is_preset = false;
    const auto result = vantorix_core::project::import_project_file(
        m, text, path, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    ASSERT_TRUE(result) << result.error().to_string();
}

// The parameters that a project carries; the rest are derived by the import's
// recomputation (speed table, zoom results) or set by the host (output size, overview,
// frame order), and the creation time is written but not read.
StabilizationParams carried(StabilizationParams p) {
    p.timestamp_map.reset();
    p.fovs.clear();
    p.minimal_fovs.clear();
    p.output_width = p.output_height = 0;
    p.created_at.reset();
    p.fov_overview = false;
    p.framebuffer_inverted = false;
    return p;
}

void expect_trim_near(const StabilizationParams& a, const StabilizationParams& b) {
    ASSERT_EQ(a.trim_ranges.size(), b.trim_ranges.size());
    for (std::size_t i = 0; i < a.trim_ranges.size(); ++i) {
        EXPECT_NEAR(a.trim_ranges[i].first, b.trim_ranges[i].first, 1e-15);
        EXPECT_NEAR(a.trim_ranges[i].second, b.trim_ranges[i].second, 1e-15);
    }
}

// The lens profile without the members of its file and database entry, which a project
// leaves out.
Json lens_as_carried(const CoreManager& m) {
    Json lens = m.lens->read()->serialize();
    for (const char* key : {"path_to_file", "optimal_fov", "is_copy", "rating", "checksum"}) lens.erase(key);
    return lens;
}

void expect_same_manager(const CoreManager& a, const CoreManager& b) {
    {
        StabilizationParams pa = carried(*a.params->read());
        StabilizationParams pb = carried(*b.params->read());
        expect_trim_near(pa, pb);
        pa.trim_ranges = pb.trim_ranges;
        EXPECT_EQ(pa, pb);
    }
    {
        const auto sa = a.smoothing->read();
        const auto sb = b.smoothing->read();
        EXPECT_EQ(sa->current_id, sb->current_id);
        EXPECT_EQ(sa->current().parameters_json(), sb->current().parameters_json());
        EXPECT_EQ(sa->horizon_lock.enabled, sb->horizon_lock.enabled);
        EXPECT_EQ(sa->horizon_lock.roll, sb->horizon_lock.roll);
        if (sa->horizon_lock.enabled) {
            EXPECT_EQ(sa->horizon_lock.amount, sb->horizon_lock.amount);
        }
    }
    {
        const auto ga = a.gyro->read();
        const auto gb = b.gyro->read();
        EXPECT_EQ(ga->filepath, gb->filepath);
        EXPECT_EQ(ga->lpf, gb->lpf);
        EXPECT_EQ(ga->mf, gb->mf);
        EXPECT_EQ(ga->imu_transforms, gb->imu_transforms);
        EXPECT_EQ(ga->integration_method, gb->integration_method);
        EXPECT_EQ(ga->use_gravity_vectors, gb->use_gravity_vectors);
        EXPECT_EQ(ga->horizon_lock_integration_method, gb->horizon_lock_integration_method);
        EXPECT_EQ(ga->offsets, gb->offsets);
        EXPECT_EQ(ga->offsets_by_video_time, gb->offsets_by_video_time);
        EXPECT_EQ(*ga->file_metadata->read(), *gb->file_metadata->read());
        EXPECT_EQ(ga->filtered_imu, gb->filtered_imu);
        EXPECT_EQ(ga->quaternions, gb->quaternions);
        EXPECT_EQ(ga->duration_ms, gb->duration_ms);
    }
    EXPECT_EQ(a.keyframes->read()->keyframes, b.keyframes->read()->keyframes);
    {
        const auto ia = a.input->read();
        const auto ib = b.input->read();
        EXPECT_EQ(ia->video_url, ib->video_url);
        EXPECT_EQ(ia->image_sequence_start, ib->image_sequence_start);
        EXPECT_EQ(ia->image_sequence_fps, ib->image_sequence_fps);
    }
    EXPECT_EQ(lens_as_carried(a), lens_as_carried(b));
}

// The populated manager as a load and the user's changes leave it: the record taken over at
// the clip's duration, the settings applied, the samples filtered and integrated again, the
// lens limit computed.
void load_as_a_clip(CoreManager& m) {
    m.lens->write()->recompute_radial_distortion_limit();
    auto g = m.gyro->write();
    const vantorix_core::gyro_source::GyroSource settings = *g;
    g->load_from_telemetry(populated_record());
    g->lpf = settings.lpf;
    g->mf = settings.mf;
    g->imu_transforms = settings.imu_transforms;
    g->integration_method = settings.integration_method;
    g->offsets = settings.offsets;
    g->recompute_offsets();
    g->apply_transforms();
}

TEST(ProjectExportRoundTrip, PopulatedManagerComesBack) {
    CoreManager original;
    populate(original);
    load_as_a_clip(original);
    const std::string text = export_text(original);

    CoreManager copy;
    import_into(copy, text);
    expect_same_manager(original, copy);
    // And once more, from the copy.
    CoreManager second;
    import_into(second, export_text(copy));
    expect_same_manager(copy, second);
}

// What a project does not carry back, each on its own.
TEST(ProjectExportRoundTrip, WhatDoesNotComeBack) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(CoreManager&)> setup;
        std::function<void(const CoreManager&)> check;
    } cases[] = {
        {"horizon_lock_off_comes_back_with_amount_0",
         [](CoreManager& m) { m.smoothing->write()->horizon_lock = {.amount = 80.0, .roll = 7.0, .enabled = false}; },
         [](const CoreManager& m) {
             const auto h = m.smoothing->read()->horizon_lock;
             EXPECT_FALSE(h.enabled);
             EXPECT_EQ(h.amount, 0.0);
             EXPECT_EQ(h.roll, 7.0);
         }},
        {"creation_time_is_not_read", [](CoreManager& m) { m.params->write()->created_at = 1700000000; },
         [](const CoreManager& m) { EXPECT_FALSE(m.params->read()->created_at); }},
        {"sample_index_is_not_read", [](CoreManager& m) { m.gyro->write()->sample_index = 2; },
         [](const CoreManager& m) { EXPECT_FALSE(m.gyro->read()->sample_index); }},
        // The output size and the interpolation are read from "output", which is not written.
        {"output_size_is_not_written",
         [](CoreManager& m) {
             auto p = m.params->write();
             p->output_width = 1280;
             p->output_height = 720;
         },
         [](const CoreManager& m) { EXPECT_EQ(m.params->read()->output_width, 0u); }},
        {"interpolation_is_not_written",
         [](CoreManager& m) {
             m.stabilization->write()->interpolation = vantorix_core::stabilization::InterpolationKind::Lanczos4;
         },
         [](const CoreManager& m) {
             EXPECT_EQ(m.stabilization->read()->interpolation, CoreManager().stabilization->read()->interpolation);
         }},
        // Written as null, which the reader takes as "unchanged".
        {"nan_value_leaves_the_reader_s_own", [](CoreManager& m) { m.params->write()->fov = kNan; },
         [](const CoreManager& m) { EXPECT_EQ(m.params->read()->fov, StabilizationParams{}.fov); }},
        {"trim_ranges_up_to_rounding",
         [](CoreManager& m) {
             auto p = m.params->write();
             p->duration_ms = 10010.0;
             p->trim_ranges = {{1.0 / 3.0, 0.7}};
         },
         [](const CoreManager& m) {
             const auto& r = m.params->read()->trim_ranges;
             ASSERT_EQ(r.size(), 1u);
             EXPECT_NEAR(r[0].first, 1.0 / 3.0, 1e-15);
             EXPECT_NEAR(r[0].second, 0.7, 1e-15);
         }},
        // The compact record cannot tell a JSON null from no value.
        {"record_lens_profile_of_json_null",
         [](CoreManager& m) {
             {
                 // A clip's rate and duration, so that the import takes the record.
                 auto p = m.params->write();
                 p->fps = 30.0;
                 p->duration_ms = 250.0;
             }
             vantorix_core::TelemetryFileMetadata record = populated_record();
             record.lens_profile = Json(nullptr);
             m.gyro->write()->file_metadata = vantorix_core::new_shared_file_metadata(std::move(record));
         },
         [](const CoreManager& m) {
             const auto record = m.gyro->read()->file_metadata->read();
             EXPECT_EQ(record->raw_imu, populated_record().raw_imu);
             EXPECT_FALSE(record->lens_profile);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager original;
        c.setup(original);
        CoreManager copy;
        import_into(copy, export_text(original));
        c.check(copy);
    }
}

// The sample clip's project, written independently of this code, comes back through an
// export with every member it has, in its order and with its values.
TEST(ProjectExportRoundTrip, SampleProject) {
    const std::string path = VANTORIX_SOURCE_DIR "/samples/synthetic/clip.vantorix";
    std::ifstream in(path, std::ios::binary);
    const std::string original_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(original_text.empty());

    CoreManager first;
    import_into(first, original_text, path);
    const std::string text = export_text(first);
    CoreManager second;
    import_into(second, text, path);
    expect_same_manager(first, second);

    Json original = parse(original_text);
    Json exported = parse(text);
    // The embedded records are the same, whatever their bytes.
    const auto decode = [](const Json& doc) {
        return vantorix_core::gyro_source::decode_file_metadata(doc["gyro_source"]["file_metadata"].get<std::string>());
    };
    ASSERT_TRUE(decode(original) && decode(exported));
    EXPECT_EQ(*decode(original), *decode(exported));
    for (Json* doc : {&original, &exported}) {
        doc->erase("date");
        (*doc)["gyro_source"].erase("file_metadata");
    }
    // The lens profile is written whole, the sample lists only some of its members.
    const auto lens_of = [](const Json& doc) {
        return vantorix_core::LensProfile::deserialize(doc["calibration_data"]);
    };
    ASSERT_TRUE(lens_of(original) && lens_of(exported));
    EXPECT_EQ(*lens_of(original), *lens_of(exported));
    original.erase("calibration_data");
    exported.erase("calibration_data");
    EXPECT_EQ(original.dump(2), exported.dump(2));
}

}  // namespace
}  // namespace project_export_test
