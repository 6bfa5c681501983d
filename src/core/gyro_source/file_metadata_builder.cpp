// The file metadata record from the probe's samples: one pass over the samples in order,
// where a field that takes one value keeps the last sample's.
#include "motilog/util/imu_samples.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vantorix_core/gyro_source/sony/lens.hpp"
#include "vantorix_core/gyro_source/sony/mesh_correction.hpp"
#include "vantorix_core/gyro_source/sony/raw_camera_stab_data.hpp"
#include "vantorix_core/gyro_source/sony/timing.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vantorix_core::gyro_source {

namespace {

using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagTable;

constexpr std::string_view kLogTarget = "vantorix_core";
constexpr double kUnitScale = 32767.0;  // of 16-bit orientation and gravity components
// A readout value beyond this, in milliseconds, marks a horizontal readout.
constexpr double kHorizontalReadout = 10000.0;
// Stands in for the maximum zoom when no sample reports one; the zoom status is then a percentage
// of the way from 1.0 to this factor.
constexpr double kDefaultMaxDigitalZoom = 1.4;
constexpr std::uint32_t kDigitalZoomStatus = 0x445a5354;  // "DZST"
constexpr std::uint32_t kDigitalZoomMax = 0x445a4d58;     // "DZMX"

// The pointer refers into `tags` and lives no longer than it. A group that is absent gives null,
// which `number_of` and `float_of` accept, so callers can chain them without a test.
const TagTable* group_of(const GroupedTags& tags, const TagGroup& group) {
    const auto found = tags.find(group);
    return found == tags.end() ? nullptr : &found->second;
}

// A number of whatever kind the reader stored.
std::optional<double> number_of(const TagTable* table, const TagKey& key) {
    // An absent group reads like an absent key, so both end as "no value".
    if (table == nullptr) return std::nullopt;
    // The kinds are tried one after another and the first that holds the key wins. A value stored
    // as anything else, such as a text, gives none.
    if (const auto* v = table->get_f64(key)) return *v;
    if (const auto* v = table->get_f32(key)) return static_cast<double>(*v);
    if (const auto* v = table->get_i16(key)) return static_cast<double>(*v);
    if (const auto* v = table->get_i32(key)) return static_cast<double>(*v);
    if (const auto* v = table->get_u32(key)) return static_cast<double>(*v);
    return std::nullopt;
}

// Goes through `number_of`, so an integer focal length is accepted too; the narrowing to float
// happens once, at the end.
std::optional<float> float_of(const TagTable* table, const TagKey& key) {
    const auto v = number_of(table, key);
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Divides by the length, so a common factor in the inputs drops out: (2, 0, 0, 0) becomes (1, 0,
// 0, 0). The gravity rotation below holds only for unit quaternions and relies on this.
vbase::Quat normalised(double w, double x, double y, double z) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    return vbase::Quat::from_wxyz(w / n, x / n, y / n, z / n);
}

// The signed readout value the detected camera carries, in milliseconds: every reader state
// that has one (GoPro, Sony, DJI, Blackmagic, CAMM, Freefly and the desktop IMU log).
std::optional<double> camera_readout(const motilog::CameraType& camera_type) {
    // The member is looked for at compile time in each state type, `frame_readout_time` before
    // `frame_readout`; a state with neither gives none. Sign and size still carry the direction
    // here, and `build_file_metadata` takes them apart.
    return std::visit(
        [](const auto& s) -> std::optional<double> {
            if constexpr (requires { s.frame_readout_time; })
                return s.frame_readout_time;
            else if constexpr (requires { s.frame_readout; })
                return s.frame_readout;
            else
                return std::nullopt;
        },
        camera_type.info());
}

// Objects merge member by member, arrays take elements appended, other values replace.
void merge_json(vbase::Json& into, const vbase::Json& from) {
    // Walks `from` by member name, so it has to be an object; the caller checks that before the
    // call. Merging runs in sample order, so for plain values the later sample wins.
    for (auto it = from.begin(); it != from.end(); ++it) {
        const std::string& name = it.key();
        const auto existing = into.find(name);
        if (existing == into.end()) {
            into[name] = it.value();
        } else if (existing->is_object() && it.value().is_object()) {
            merge_json(*existing, it.value());
        } else if (existing->is_array() && it.value().is_array()) {
            for (const auto& element : it.value()) existing->push_back(element);
        } else if (existing->is_array() && it.value().is_object()) {
            // An object that meets an array becomes one more element: {"a": [1]} merged with {"a":
            // {"b": 2}} gives {"a": [1, {"b": 2}]}. A plain value that meets an array replaces it.
            existing->push_back(it.value());
        } else {
            *existing = it.value();
        }
    }
}

// One row of the table of recording settings: where the value sits in the tags and the label it
// gets in the record. The label is a view, so it must refer to text that lives as long as the
// table, as the literals below do.
struct SettingSource {
    std::string_view label;
    TagGroup group;
    TagKey key;
};

// Built on the first call and shared after that. The labels become the member names of
// "recording_settings", so changing one changes the record's content.
const std::vector<SettingSource>& recording_setting_sources() {
    static const std::vector<SettingSource> sources = {
        {"Shutter angle", TagGroup::Exposure, TagKey::ShutterAngle},
        {"Shutter speed", TagGroup::Exposure, TagKey::ShutterSpeed},
        {"Exposure", TagGroup::Exposure, TagKey::AutoExposureMode},
        {"ISO", TagGroup::Exposure, TagKey::ISOValue},
        {"Color primaries", TagGroup::Colors, TagKey::ColorPrimaries},
        {"Gamma equation", TagGroup::Colors, TagKey::CaptureGammaEquation},
        {"White balance mode", TagGroup::Colors, TagKey::AutoWBMode},
        {"White balance", TagGroup::Colors, TagKey::WhiteBalance},
        {"Iris", TagGroup::Lens, TagKey::IrisFStop},
        {"Focal length", TagGroup::Lens, TagKey::FocalLength},
        {"Focus mode", TagGroup::Autofocus, TagKey::AutoFocusMode},
    };
    return sources;
}

// Takes true, "1" and "true"; a number 1 or the text "True" does not count. The type is tested
// before each `get`, which would throw on a value of another type.
bool truthy_flag(const vbase::Json& value) {
    return (value.is_boolean() && value.get<bool>()) ||
           (value.is_string() && (value.get<std::string>() == "1" || value.get<std::string>() == "true"));
}

// The camera type's name and the model, once: a model text that already begins with the
// name (an Insta360 camera calls itself "Insta360 GO 3") stands alone.
std::string detected_source(const motilog::CameraType& camera_type) {
    const std::string name = motilog::camera_type_name(camera_type);
    const auto model = camera_type.model_name();
    if (!model) return name;
    // The space is part of the test so that only a whole leading word counts: with the name "Cam",
    // the model "Cam 3" stands alone while "Camera 3" becomes "Cam Camera 3".
    if (*model == name || model->starts_with(name + " ")) return *model;
    return name + " " + *model;
}

// The shortest decimal digits that read back as `value`, never in exponent form ("1500.5",
// "1000", "0.00001").
std::string shortest_decimal(double value) {
    char text[512];  // the longest fixed form of a double is about 330 characters
    // `to_chars` writes no terminating zero, so the text is cut at the end pointer it returns. It
    // also ignores the locale, which keeps the decimal point a point.
    const auto end = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

// "index;start;duration" of every log of a black-box file that has data and lasts: one
// sample per log, its index counted from 0 and its times in milliseconds.
vbase::Json usable_logs(const std::vector<motilog::TelemetrySample>& samples) {
    vbase::Json logs = vbase::Json::array();
    for (const auto& sample : samples) {
        // Written as a negated comparison so that a NaN duration is dropped along with zero and
        // negative ones. Skipped logs do not renumber the rest, because the sample's own index is
        // written: index 2 at 1500.5 ms for 1000 ms gives "2;1500.5;1000".
        if (!sample.tag_map || !(sample.duration_ms > 0.0)) continue;
        logs.push_back(fmt::format("{};{};{}", sample.sample_index, shortest_decimal(sample.timestamp_ms),
                                   shortest_decimal(sample.duration_ms)));
    }
    return logs;
}

// The per-frame routines of the Sony metadata, in their order per sample, and the splines
// and readout rescale after the last one.
class CameraFrameData {
public:
    // Keeps a reference to `input`, which must outlive this object. `imu_rate` is fixed here, so
    // the raw samples must be in the record before construction.
    CameraFrameData(const motilog::TelemetryInput& input, std::uint64_t width, std::uint64_t height, double fps,
                    double imu_rate)
        : input_(input), width_(width), height_(height), fps_(fps), imu_rate_(imu_rate) {}

    // Runs once for each sample that has tags, in sample order; those calls are what counts as
    // frames. `finish` follows after the last one.
    void add(TelemetryFileMetadata& md, const GroupedTags& tags, const motilog::TelemetrySample& sample) {
        const auto offset = sony::frame_time_offset(md.frame_readout_time.has_value(),
                                                    md.frame_readout_time.value_or(0.0), input_, tags, imu_rate_);
        if (offset) {
            // The last offset's frequency is kept for the readout rescale in `finish`.
            frequency_ = offset->frequency;
            // The list is indexed by frame: frames before this one without an offset of their
            // own keep their places at 0.
            pad(md, frames_);
            // After padding, the offset lands at its frame's index: if the third frame is the
            // first with an offset, of 1.5 ms, `frames_` is 2 and the list becomes 0, 0, 1.5.
            md.per_frame_time_offsets.push_back(offset->offset_ms);
        }
        // Counted only after the offset is placed: until here `frames_` is the index of the
        // current frame, from here on the number of frames seen.
        ++frames_;
        sony::init_lens_profile(md, input_, tags, width_, height_, sample);
        // Only gathers; the splines need the data of all frames and are built in `finish`.
        sony::collect_camera_stab_data(collected_, tags, fps_);
        if (auto mesh = sony::read_mesh_correction(tags, mesh_cache_)) md.mesh_correction.push_back(std::move(*mesh));
    }

    // To be called once, after the last `add`: a second call would scale the readout time again.
    void finish(TelemetryFileMetadata& md) {
        // Fills the frames after the last offset. A file without a single offset keeps an empty
        // list rather than a list of zeros.
        if (!md.per_frame_time_offsets.empty()) pad(md, frames_);
        if (motilog::camera_type_name(input_.camera_type) != "Sony") return;
        // Uses the readout time as recorded, so this has to stay ahead of the rescale below. If no
        // splines can be built, the list is empty.
        md.camera_stab_data = splines::build_camera_stab_splines(md.frame_readout_time.has_value(),
                                                                 md.frame_readout_time.value_or(0.0), collected_)
                                  .value_or(std::vector<CameraStabData>{});
        if (md.frame_readout_time) {
            // Stretches the readout by the measured rate over the stated frequency: 16 ms at a
            // measured 1010 and a stated 1000 samples per second becomes 16.16 ms. Without a
            // stated frequency the rate cancels out and the time stays as it was.
            const double scaled = imu_rate_ * *md.frame_readout_time / frequency_.value_or(imu_rate_);
            // A rate that cannot be told (0) would make it 0/0; the recorded time stays then.
            if (std::isfinite(scaled) && scaled > 0.0) md.frame_readout_time = scaled;
        }
    }

private:
    void pad(TelemetryFileMetadata& md, std::size_t frames) {
        // Only ever lengthens the list, and leaves before the warning when there is no gap to
        // fill.
        if (md.per_frame_time_offsets.size() >= frames) return;
        // One warning per record, however many gaps the file has.
        if (!warned_) {
            VLOG_WARN(kLogTarget, "Some frames have no time offset of their own; they take 0 ms");
            warned_ = true;
        }
        md.per_frame_time_offsets.resize(frames, 0.0);
    }

    const motilog::TelemetryInput& input_;
    std::uint64_t width_, height_;
    double fps_, imu_rate_;
    std::optional<double> frequency_;
    std::size_t frames_ = 0;
    bool warned_ = false;
    // Grows with each frame until `finish` turns it into splines.
    RawCameraStabData collected_;
    // Handed to the mesh reader for each frame, so it must live as long as the whole pass.
    sony::MeshCorrectionCache mesh_cache_;
};

// The lens geometry members as the samples give them, each the latest seen.
struct LensState {
    // Carried from sample to sample: a pixel pitch given only in the first sample still completes
    // the entries of later ones.
    LensParams latest;
    // Never goes back to false: once a focal length in millimetres was seen, the distortion data
    // is no longer consulted for one in pixels.
    bool have_focal = false;

    void update(const GroupedTags& tags, const motilog::CameraType& camera_type, std::uint64_t width,
                std::uint64_t height) {
        const TagTable* imager = group_of(tags, TagGroup::Imager);
        const TagTable* lens = group_of(tags, TagGroup::Lens);
        if (imager) {
            if (const auto* v = imager->get_u32x2(TagKey::PixelPitch))
                latest.pixel_pitch = std::pair{std::get<0>(*v), std::get<1>(*v)};
            if (const auto* v = imager->get_u32x2(TagKey::SensorSizePixels))
                latest.sensor_size_px = std::pair{std::get<0>(*v), std::get<1>(*v)};
            if (const auto* v = imager->get_f32x2(TagKey::CaptureAreaOrigin))
                latest.capture_area_origin = std::pair{std::get<0>(*v), std::get<1>(*v)};
        }
        // Fetched outside the block above because the fallback must also apply to a sample with no
        // imager group at all.
        const auto* area = imager ? imager->get_f32x2(TagKey::CaptureAreaSize) : nullptr;
        if (area) {
            latest.capture_area_size = std::pair{std::get<0>(*area), std::get<1>(*area)};
        } else if (motilog::camera_type_name(camera_type) == "RED") {
            // For this camera type the whole video frame stands in whenever a sample gives no
            // area.
            latest.capture_area_size = std::pair{static_cast<float>(width), static_cast<float>(height)};
        }
        if (const auto focal = float_of(lens, TagKey::FocalLength)) {
            latest.focal_length = focal;
            have_focal = true;
        }
        if (const auto focus = float_of(lens, TagKey::FocusDistance)) latest.focus_distance = focus;
        // Has to follow the focal length read above, so that a sample carrying both uses the one
        // in millimetres.
        if (!have_focal) {
            const TagTable* distortion = group_of(tags, TagGroup::custom("LensDistortion"));
            const auto* data = distortion ? distortion->get_json(TagKey::Data) : nullptr;
            if (data && data->is_object()) {
                const auto f = data->find("focal_length_nm");
                const auto h = data->find("effective_sensor_height_nm");
                // Both lengths are in the same unit, which cancels and leaves video pixels:
                // 24000000 over 12000000 at a video height of 1080 gives 2160. A zero sensor
                // height is refused, as it would be the divisor.
                if (f != data->end() && h != data->end() && f->is_number() && h->is_number() &&
                    h->get<double>() != 0.0)
                    latest.pixel_focal_length =
                        static_cast<float>(f->get<double>() / h->get<double>() * static_cast<double>(height));
            }
        }
    }

    bool complete() const {
        // Pixel pitch, capture area and a focal length of either kind are required; sensor size,
        // area origin and focus distance may be missing from an entry.
        return latest.pixel_pitch && latest.capture_area_size && (latest.focal_length || latest.pixel_focal_length);
    }
};

}  // namespace

// Works in three stages whose order matters: what the camera type and the IMU list give, then the
// pass over the samples, then the streams that can only be matched to the orientations once all of
// those are known. `faults` may be null and is only passed on.
TelemetryFileMetadata build_file_metadata(const motilog::TelemetryInput& input, std::uint64_t video_width,
                                          std::uint64_t video_height, double fps,
                                          motilog::util::ImuReadingFaults* faults) {
    TelemetryFileMetadata md;
    // An empty object instead of the default null, so that a record made here can be told from a
    // blank one even when the file has no metadata.
    md.additional_data = vbase::Json::object();
    const motilog::CameraType& camera_type = input.camera_type;

    md.detected_source = detected_source(camera_type);

    // Zero and NaN count as no readout given: the time stays empty and the direction keeps its
    // default.
    if (const auto v = camera_readout(camera_type); v && *v != 0.0 && !std::isnan(*v)) {
        const double magnitude = std::abs(*v);
        // One signed number holds three facts. For -10015.5 the magnitude is above 10000, so the
        // readout is horizontal and lasts 15.5 ms; the minus sets bit 0 and horizontal sets bit 1,
        // giving direction 3. The cast ties this to the numeric values of `ReadoutDirection`.
        // Exactly 10000 is still a vertical readout.
        const bool horizontal = magnitude > kHorizontalReadout;
        md.frame_readout_time = horizontal ? magnitude - kHorizontalReadout : magnitude;
        md.frame_readout_direction = static_cast<ReadoutDirection>((*v < 0.0 ? 1 : 0) | (horizontal ? 2 : 0));
    }
    md.has_accurate_timestamps = motilog::util::has_accurate_timestamps(camera_type);
    // If normalisation yields nothing, the raw list simply stays empty and the rest of the record
    // is still built.
    if (auto imu = motilog::util::normalise_imu_samples(input, std::string("XYZ"), faults)) md.raw_imu = std::move(*imu);
    md.camera_identifier = CameraIdentifier::from_telemetry(input, video_width, video_height, fps);

    // A named static lets the reference below bind to either list without copying the samples.
    static const std::vector<motilog::TelemetrySample> kNoSamples;
    const auto& samples = input.samples ? *input.samples : kNoSamples;

    // This list, the gravity vectors and the FOV scores are gathered flat over all samples,
    // without times; their place in the list is what later ties them to a quaternion.
    std::vector<vbase::Quat> image_orientations;
    std::vector<std::array<double, 3>> gravity;
    std::vector<double> fov_scores;
    std::optional<double> zoom_status, zoom_max;
    vbase::Json settings = vbase::Json::object();
    LensState lens_state;
    bool unsupported_lens = false;
    // Must come after `raw_imu` is set. The quaternions are still empty at this point, so the rate
    // passed in comes from the raw samples alone.
    CameraFrameData frames(input, video_width, video_height, fps, md.imu_sample_rate());

    for (const auto& sample : samples) {
        // A sample without tags is not counted as a frame either.
        if (!sample.tag_map) continue;
        const GroupedTags& tags = *sample.tag_map;
        const std::int64_t key = vbase::ms_to_key_rounded(sample.timestamp_ms);
        const TagTable* defaults = group_of(tags, TagGroup::Default);
        const TagTable* lens = group_of(tags, TagGroup::Lens);

        if (const TagTable* q = group_of(tags, TagGroup::Quaternion)) {
            // The map sorts by time, and a quaternion whose key was already there replaces the
            // earlier one, so the number of keys can be smaller than the number of readings.
            if (const auto* list = q->get_vec_time_quaternion_f64(TagKey::Data)) {
                for (const auto& tq : *list)
                    md.quaternions[vbase::to_i64(tq.t * 1000.0)] = normalised(tq.v.w, tq.v.x, tq.v.y, tq.v.z);
            }
        }
        if (const TagTable* io = group_of(tags, TagGroup::ImageOrientation)) {
            if (const auto* list = io->get_vec_quaternion_i16(TagKey::Data)) {
                const double scale = number_of(io, TagKey::Scale).value_or(kUnitScale);
                for (const auto& q : *list)
                    image_orientations.push_back(normalised(q.w / scale, q.x / scale, q.y / scale, q.z / scale));
            }
        }
        if (const TagTable* g = group_of(tags, TagGroup::GravityVector)) {
            if (const auto* list = g->get_vec_vector3_i16(TagKey::Data)) {
                const double scale = number_of(g, TagKey::Scale).value_or(kUnitScale);
                // Drops the vectors of a sample whose scale is below 1 or NaN. The list then falls
                // short of the quaternions, and the count test after the loop may leave gravity
                // out altogether.
                if (scale >= 1.0) {
                    for (const auto& v : *list) gravity.push_back({v.x / scale, v.y / scale, v.z / scale});
                }
            }
        }
        if (const TagTable* fov = group_of(tags, TagGroup::custom("FovAdaptationScore"))) {
            if (const auto* list = fov->get_vec_f32(TagKey::Data)) {
                for (const float v : *list) fov_scores.push_back(v);
            } else if (const auto* timed = fov->get_vec_time_scalar_f64(TagKey::Data)) {
                for (const auto& v : *timed) fov_scores.push_back(v.v);
            }
        }
        if (const auto focal = float_of(lens, TagKey::FocalLength)) md.lens_positions[key] = *focal;

        lens_state.update(tags, camera_type, video_width, video_height);
        // Stores a full copy for each sample from the first complete one on, including values
        // carried over from earlier samples.
        if (lens_state.complete()) md.lens_params[key] = lens_state.latest;

        if (const auto s = number_of(defaults, TagKey::unknown(kDigitalZoomStatus))) zoom_status = s;
        if (const auto m = number_of(defaults, TagKey::unknown(kDigitalZoomMax))) zoom_max = m;
        if (const auto rate = number_of(defaults, TagKey::FrameRate)) md.frame_rate = rate;

        if (lens) {
            if (const auto* data = lens->get_json(TagKey::Data)) md.lens_profile = *data;
            // Read after the data, so a name wins where a sample has both. It is stored as a JSON
            // text, which is how a profile to look up differs from one carried as an object.
            if (const auto* name = lens->get_string(TagKey::Name)) md.lens_profile = vbase::Json(*name);
        }
        if (const TagTable* gyro = group_of(tags, TagGroup::Gyroscope)) {
            // Only a text of exactly three letters is taken as an orientation; otherwise "XYZ"
            // goes into the camera's conversion. Files without a gyroscope group keep the
            // orientation unset.
            const auto* text = gyro->get_string(TagKey::Orientation);
            md.imu_orientation = motilog::util::imu_orientation_for_camera(
                camera_type, text && text->size() == 3 ? *text : std::string("XYZ"));
        }
        if (defaults) {
            // The object test guards `merge_json`, which needs member names.
            if (const auto* meta = defaults->get_json(TagKey::Metadata); meta && meta->is_object())
                merge_json(md.additional_data, *meta);
        }
        for (const auto& source : recording_setting_sources()) {
            const TagTable* table = group_of(tags, source.group);
            if (table == nullptr) continue;
            const auto found = table->find(source.key);
            if (found != table->end())
                settings[std::string(source.label)] = motilog::tags_impl::format_tag_value(found->second.value);
        }
        if (const TagTable* oss = group_of(tags, TagGroup::LensOSS)) {
            // A single entry of four -1 is how a camera marks a lens it cannot report.
            const auto* entries = oss->get_vec_time_vector3_i32(TagKey::Data);
            if (entries && entries->size() == 1) {
                // One such sample is enough; later samples do not clear the mark.
                const auto& e = entries->front();
                if (e.t == -1 && e.x == -1 && e.y == -1 && e.z == -1) unsupported_lens = true;
            }
        }
        // Last in the pass, so the per-frame routines see the record with this sample's values
        // already in it.
        frames.add(md, tags, sample);
    }
    frames.finish(md);

    // Orientation and gravity streams pair with the quaternions by position.
    std::vector<std::int64_t> keys;
    // Ascending and without duplicates, as the map yields them; index i here is the i-th
    // quaternion in time.
    keys.reserve(md.quaternions.size());
    for (const auto& [k, q] : md.quaternions) keys.push_back(k);
    if (!image_orientations.empty() && !keys.empty()) {
        OrientationMap map;
        // The shorter list decides: 100 keys and 98 orientations pair the first 98 and leave the
        // last two keys without one.
        for (std::size_t i = 0; i < std::min(keys.size(), image_orientations.size()); ++i)
            map[keys[i]] = image_orientations[i];
        md.image_orientations = std::move(map);
    }
    // A stream of nothing but zeros counts as no gravity data.
    const bool any_gravity = std::any_of(gravity.begin(), gravity.end(),
                                         [](const auto& v) { return v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0; });
    // Stricter than the image orientations: one vector too many or too few drops the whole stream,
    // as positions could no longer be trusted to match.
    if (any_gravity && gravity.size() == keys.size()) {
        // With a different number of image orientations the vectors are kept, but unrotated.
        const bool rotate = image_orientations.size() == keys.size();
        Vector3Map map;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::array<double, 3> v = gravity[i];
            if (rotate) {
                // v' = v + w·t + q×t with t = 2·(q×v): v turned by the image orientation.
                const vbase::Quat& q = image_orientations[i];
                // A half turn about z, w = 0 and q = (0, 0, 1), applied to v = (1, 0, 0): q×v is
                // (0, 1, 0), t is (0, 2, 0), q×t is (-2, 0, 0), and the sum is (-1, 0, 0).
                const std::array<double, 3> qv{q.x, q.y, q.z};
                const auto c = cross(qv, v);
                const std::array<double, 3> t{2.0 * c[0], 2.0 * c[1], 2.0 * c[2]};
                const auto u = cross(qv, t);
                v = {v[0] + q.w * t[0] + u[0], v[1] + q.w * t[1] + u[1], v[2] + q.w * t[2] + u[2]};
            }
            map[keys[i]] = v;
        }
        md.gravity_vectors = std::move(map);
    }
    // The scores are only a substitute for files without any focal length. These entries then
    // carry the quaternions' keys instead of the samples' keys.
    if (md.lens_positions.empty() && !fov_scores.empty() && fov_scores.size() == keys.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i) md.lens_positions[keys[i]] = fov_scores[i];
    }
    // A status of 0 leaves the zoom unset rather than 1.0.
    if (zoom_status && *zoom_status != 0.0) {
        const double m = zoom_max.value_or(static_cast<double>(static_cast<float>(kDefaultMaxDigitalZoom)));
        // The status is a percentage of the range above 1: status 50 with a maximum of 1.4 gives 1
        // + 0.5 · 0.4 = 1.2.
        md.digital_zoom = 1.0 + *zoom_status / 100.0 * (m - 1.0);
    }

    if (const auto flag = md.additional_data.find("has_accurate_timestamps"); flag != md.additional_data.end()) {
        // The flag can only raise the value found from the camera type; a false one changes
        // nothing. It is removed from the additional data either way, so the fact is held in one
        // place.
        if (truthy_flag(*flag)) md.has_accurate_timestamps = true;
        md.additional_data.erase(flag);
    }
    if (unsupported_lens) md.additional_data["unsupported_lens"] = true;
    // Settings that the file's own metadata already carries under this name take precedence over
    // the gathered ones.
    if (!settings.empty() && !md.additional_data.contains("recording_settings"))
        md.additional_data["recording_settings"] = std::move(settings);
    if (camera_type.kind() == motilog::CameraType::BlackBox) md.additional_data["usable_logs"] = usable_logs(samples);
    return md;
}

}  // namespace vantorix_core::gyro_source
