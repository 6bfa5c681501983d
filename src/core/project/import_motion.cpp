// The motion data of a project ("gyro_source"): where the samples come from (the project's
// own members, its embedded file metadata record, or the motion-data file it names), the
// filter and axis settings, and the sync offsets ("offsets").
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/import_pvt.hpp"
#include "vantorix_core/project/motion_forms.hpp"
#include "vantorix_core/project/probes.hpp"
#include "vantorix_core/project/reading.hpp"

#include "motilog/axis_orientation.hpp"
#include "vbase/log.hpp"

#include <array>
#include <utility>

namespace vantorix_core::project::detail {

namespace {

// The motion section runs in two steps around the check of the video facts. plan_gyro_source reads
// the document and leaves in ctx.motion either a finished record or the URL of a file to load,
// without touching the manager; own_motion_duration_ms and has_own_motion answer from that plan.
// import_gyro_source then carries the plan out and lays the document's settings over the result,
// so it must run after the plan and only once, since it moves the record away. import_offsets is
// independent of the plan and replaces the sync offsets of the gyro source and the keyframes
// together.
constexpr std::string_view kLoadLogTarget = "vantorix_core";

// An array of exactly three numbers.
std::optional<std::array<double, 3>> three_numbers(const vbase::Json* value) {
    // The size is tested before indexing; two or four numbers are refused as a whole, never padded
    // or cut.
    if (!value || !value->is_array() || value->size() != 3) return std::nullopt;
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto v = read_number(&(*value)[i]);
        if (!v) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

// The view points into the JSON text, so it holds only while that value stays unchanged.
std::string_view text_or_empty(const vbase::Json* value) {
    const std::string* text = read_string(value);
    return text ? std::string_view(*text) : std::string_view();
}

// The motion-data file parsed again; a file that is not there is no error.
void load_from_file(ImportContext& ctx, const std::string& url, bool is_main_video) {
    if (!filesystem::exists(url)) return;
    auto loaded = ctx.manager.load_gyro_data(url, is_main_video, gyro_source::FileLoadOptions{}, ctx.cancel);
    if (!loaded) VLOG_WARN(kLoadLogTarget, "Failed to load gyro data from {}: {}", url, loaded.error().debug_text());
}

// The project's own samples and orientations, in the compact or the JSON forms.
struct ProjectMotion {
    // The samples decide whether the rest counts: when they are empty, plan_gyro_source drops the
    // orientations and gravity vectors read beside them.
    std::vector<motilog::IMUData> samples;
    OrientationMap quaternions;
    std::optional<OrientationMap> image_orientations;
    std::optional<Vector3Map> gravity_vectors;
};

// The type of "raw_imu" picks the form for all members: a string means the compact forms, anything
// else the JSON forms. Data that does not decode becomes an empty container, not an error. It may
// empty both ctx.compact_samples and the document's "raw_imu", so it can read them only once.
ProjectMotion read_project_motion(ImportContext& ctx, vbase::Json& gyro) {
    ProjectMotion motion;
    vbase::Json* raw_imu = member(gyro, gyro_key::kRawImu);
    const vbase::Json* quaternions = member(gyro, gyro_key::kQuaternions);
    if (const std::string* compact = read_string(raw_imu)) {
        // Inflated once, by the import's probe.
        motion.samples = ctx.compact_samples ? std::move(*ctx.compact_samples)
                                             : decode_compact_samples(*compact).value_or(std::vector<motilog::IMUData>{});
        // A moved-from vector would still count as present, so the optional is cleared.
        ctx.compact_samples.reset();
        motion.quaternions = decode_compact_quaternions(text_or_empty(quaternions)).value_or(OrientationMap{});
        if (const std::string* text = read_string(member(gyro, gyro_key::kImageOrientations))) {
            motion.image_orientations = decode_compact_quaternions(*text);
        }
        if (const std::string* text = read_string(member(gyro, gyro_key::kGravityVectors))) {
            motion.gravity_vectors = decode_compact_vectors(*text);
        }
        return motion;
    }
    // In this form only samples and quaternions are read; image orientations and gravity vectors
    // stay unset.
    if (raw_imu && raw_imu->is_array()) {
        // The member is removed from the document after this step, so it can be moved out.
        auto samples = motilog::IMUData::deserialize(std::move(*raw_imu));
        if (samples) motion.samples = std::move(samples).value();
    }
    if (quaternions && quaternions->is_object()) {
        motion.quaternions = parse_quaternion_map(*quaternions).value_or(OrientationMap{});
    }
    return motion;
}

}  // namespace

void plan_gyro_source(ImportContext& ctx) {
    vbase::Json* gyro = member(ctx.document, key::kGyroSource);
    if (!gyro || !gyro->is_object()) return;
    // Engaged only when "gyro_source" is an object; import_gyro_source returns early without it.
    MotionPlan& plan = ctx.motion.emplace();

    vbase::Json* filepath = member(*gyro, gyro_key::kFilepath);
    if (const std::string* text = read_string(filepath); text && !text->empty()) {
        plan.gyro_url = *text;
        if (!filesystem::is_url(plan.gyro_url)) {
            plan.gyro_url = location_as_url(plan.gyro_url);
            *filepath = plan.gyro_url;
        }
    }
    // With motion data in the project the file need not be found, so its location is kept as
    // written instead of being searched for beside the project.
    plan.resolved = ctx.has_motion_data ? plan.gyro_url
                                        : get_new_videofile_url(plan.gyro_url, ctx.project_url, ctx.image_sequence_start);
    if (filepath) *filepath = plan.resolved;
    // Compares the locations before any search, both already in URL form, so a moved video still
    // matches itself.
    const bool is_main_video = plan.gyro_url == ctx.video_url;

    // An axis text that is no valid orientation would leave the samples unmapped; it is
    // refused here (the parser logs it), and the orientation the load leaves stays.
    if (const std::string* text = read_string(*gyro, gyro_key::kImuOrientation)) {
        if (motilog::parse_axis_orientation(*text)) plan.imu_orientation = *text;
    }

    const bool embedded_has_data = ctx.embedded && record_has_motion_data(*ctx.embedded);
    // The project's own samples are read only if the motion file is not the video or the embedded
    // record holds motion data. With "videofile" and "filepath" both naming a.mp4 and no such
    // record, a.mp4 is parsed again even if "raw_imu" is filled.
    const bool use_project_data = (!plan.gyro_url.empty() && plan.gyro_url != ctx.video_url) || embedded_has_data;
    if (!use_project_data) {
        plan.file = plan.resolved;
        plan.file_is_main_video = is_main_video;
    } else {
        ProjectMotion motion = read_project_motion(ctx, *gyro);
        // Samples in the document win over the embedded record, and the file comes last.
        if (!motion.samples.empty()) {
            TelemetryFileMetadata& record = plan.record.emplace();
            // Copied, not moved: import_gyro_source sets the same orientation again after the
            // load.
            record.imu_orientation = plan.imu_orientation;
            record.raw_imu = std::move(motion.samples);
            record.quaternions = std::move(motion.quaternions);
            record.image_orientations = std::move(motion.image_orientations);
            record.gravity_vectors = std::move(motion.gravity_vectors);
            const std::string* source = read_string(*gyro, gyro_key::kDetectedSource);
            record.detected_source = source ? *source : std::string(kProjectDetectedSource);
        } else if (ctx.embedded) {
            plan.record = std::move(*ctx.embedded);
        } else {
            // Reached only when the named file differs from the video, so file_is_main_video is
            // left as constructed.
            plan.file = plan.resolved;
        }
    }
    ctx.embedded.reset();
}

// Zero when the motion is still to come from a file. Meaningful only between planning and
// import_gyro_source, which gives the record away.
double own_motion_duration_ms(const ImportContext& ctx) {
    return ctx.motion && ctx.motion->record ? ctx.motion->record->motion_duration_ms() : 0.0;
}

// A planned record alone is not enough: an embedded one can be chosen without holding motion data.
bool has_own_motion(const ImportContext& ctx) {
    return ctx.motion && ctx.motion->record && record_has_motion_data(*ctx.motion->record);
}

void import_gyro_source(ImportContext& ctx) {
    vbase::Json* gyro = member(ctx.document, key::kGyroSource);
    if (!gyro || !gyro->is_object() || !ctx.motion) return;
    MotionPlan& plan = *ctx.motion;
    if (plan.record) {
        // The write lock lasts for this statement only.
        ctx.manager.gyro->write()->load_from_telemetry(std::move(*plan.record));
        plan.record.reset();
    } else {
        load_from_file(ctx, plan.file, plan.file_is_main_video);
    }

    // Locked only now, after the load, because no lock may be held while a file loads. The
    // settings below must follow the load so that the document's values override what it brought.
    auto g = ctx.manager.gyro->write();
    if (!plan.gyro_url.empty()) g->filepath = plan.resolved;
    if (const auto v = read_number(*gyro, gyro_key::kLpf)) g->lpf = *v;
    if (const auto v = read_i32(*gyro, gyro_key::kMf)) g->mf = *v;
    if (const auto v = read_unsigned(*gyro, gyro_key::kIntegrationMethod)) g->integration_method = static_cast<std::size_t>(*v);
    // Without a valid axis text the orientation set by the load is kept.
    if (plan.imu_orientation) g->imu_transforms.imu_orientation = std::move(plan.imu_orientation);
    // A missing key keeps the rotation, but a present one that is malformed sets it to zero: [1,
    // 2] gives 0, 0, 0.
    if (const vbase::Json* rotation = member(*gyro, gyro_key::kRotation)) {
        const auto a = three_numbers(rotation).value_or(std::array<double, 3>{});
        gyro_source::GyroSource::set_imu_rotation(g->imu_transforms, a[0], a[1], a[2]);
    }
    if (const vbase::Json* rotation = member(*gyro, gyro_key::kAccRotation)) {
        const auto a = three_numbers(rotation).value_or(std::array<double, 3>{});
        gyro_source::GyroSource::set_acc_rotation(g->imu_transforms, a[0], a[1], a[2]);
    }
    // A present but malformed bias clears the stored one.
    if (const vbase::Json* bias = member(*gyro, gyro_key::kGyroBias)) g->imu_transforms.gyro_bias = three_numbers(bias);
    // Must come last, as the settings above are still read from this object.
    for (const std::string_view removed : kRemovedGyroSourceMembers) remove_member(*gyro, removed);
}

void import_offsets(ImportContext& ctx) {
    const vbase::Json* offsets = member(ctx.document, key::kOffsets);
    if (offsets && offsets->is_object()) {
        // Built apart and then swapped in whole, so old offsets are not merged and an empty object
        // clears them. From {"1000": 2.5, "abc": 1} only 1000 with 2.5 remains.
        OffsetMap map;
        // In document order, so that of repeated timestamps the last one stays.
        for (const auto& [name, value] : offsets->items()) {
            const auto timestamp = parse_decimal_timestamp(name);
            const auto offset = read_number(&value);
            if (timestamp && offset) map.insert_or_assign(*timestamp, *offset);
        }
        auto g = ctx.manager.gyro->write();
        g->offsets = std::move(map);
        g->recompute_offsets();
        // Done while the gyro lock is held, so both parts receive the same offsets; the lock order
        // is gyro, then keyframes.
        ctx.manager.keyframes->write()->gyro_offsets = g->offsets;
    }
    // Removed even when it was not an object and nothing was read.
    remove_member(ctx.document, key::kOffsets);
}

}  // namespace vantorix_core::project::detail
