/*
 * Turns a motion data file into a metadata record and puts it into the core manager. A load first
 * asks a cache keyed by the URL, the file's stamp and the video's size and rate; on a miss it
 * parses the file, builds the record, refuses one without usable motion, logs what was dropped and
 * stores the result. The manager side empties the gyro source beforehand and, for the main video,
 * also takes lens, frame rate and readout from the record. It holds no manager lock across the
 * parse.
 */
#include "vantorix_core/gyro_source/file_loader.hpp"

#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace vantorix_core::gyro_source {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core";
// Part of the error text, and also the mark by which gives_no_motion recognises that error, so
// both must go on using this one constant.
constexpr std::string_view kNoMotion = " gives no usable IMU reading: ";

// A float's debug form: always with a point or an exponent ("30.0", "29.97", "inf").
std::string float_debug(double value) {
    std::string text = fmt::format("{}", value);
    // fmt writes 30.0 as "30", which becomes "30.0" here; "29.97" and "1e+20" already have a point
    // or an exponent and stay as they are.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

bool finite(const std::array<double, 3>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// What the normaliser left out or merged, said once for the file.
void warn_of_reading_faults(std::string_view file, const motilog::util::ImuReadingFaults& faults) {
    if (faults.non_finite_times != 0)
        VLOG_WARN(kLogTarget, "{}: IMU readings left out for a time that is no finite number: {}", file,
                  faults.non_finite_times);
    if (const auto& first = faults.first_falling)
        VLOG_WARN(kLogTarget,
                  "{}: IMU readings left out for a time before one that came earlier: {}, the first the {} reading {} "
                  "at {} s, after {} s",
                  file, faults.falling_times, first->sensor, first->position, first->time_s, first->latest_s);
    // Times to the microsecond the readings are kept at, not the sums' last bits.
    const auto ms = [](double t) { return std::round(t * 1000.0) / 1000.0; };
    if (const auto& strayed = faults.timed_by_table; strayed && strayed->stamp_off_line)
        VLOG_WARN(kLogTarget,
                  "{}: GoPro readings timed by the sample table, not by a payload's stamp that lies off the line of "
                  "its neighbours' stamps: the stamp puts the {} readings of payload {} at {} ms, where the table "
                  "starts them at {} ms",
                  file, strayed->sensor, strayed->payload, ms(strayed->counted_ms), ms(strayed->table_ms));
    else if (strayed)
        VLOG_WARN(kLogTarget,
                  "{}: GoPro readings timed by the sample table, not counted from the payloads' stamps: counted, the "
                  "{} readings of payload {} would {} at {} ms, where the table {} it at {} ms",
                  file, strayed->sensor, strayed->payload, strayed->at_end ? "end" : "start", ms(strayed->counted_ms),
                  strayed->at_end ? "ends" : "starts", ms(strayed->table_ms));
    if (const auto& step = faults.first_step)
        VLOG_WARN(kLogTarget,
                  "{}: GoPro payload stamps that step off the line of the payloads before them: {}, the first at the {} "
                  "readings of payload {}, by {} ms; each run of payloads on one line is set on the sample table "
                  "where it starts",
                  file, faults.steps, step->sensor, step->payload, ms(step->by_ms));
    // The total is given too, so that the log shows how much of the gyroscope data was lost.
    if (faults.merged_gyro != 0)
        VLOG_WARN(kLogTarget, "{}: gyroscope readings on the microsecond of a later one, which replaces them: {} of {}",
                  file, faults.merged_gyro, faults.gyro_readings);
}

// Why the record gives no motion to stabilise with, when it gives none: the camera's
// orientations are motion of their own; otherwise a gyroscope reading is needed whose values
// are numbers, and more than one instant when the file has more than one reading.
std::optional<std::string> missing_motion(const motilog::TelemetryInput& input, const TelemetryFileMetadata& record,
                                          const motilog::util::ImuReadingFaults& faults) {
    // The checks run from the whole file down to single values, and each message relies on the
    // earlier checks having passed. A null result means the record can be used.
    if (!record.quaternions.empty()) return std::nullopt;
    const std::string camera = motilog::camera_type_name(input.camera_type);
    if (!input.samples)
        return input.read_failure.empty() ? fmt::format("its {} telemetry could not be read", camera)
                                          : fmt::format("its {} telemetry could not be read: {}", camera,
                                                        input.read_failure);
    if (input.samples->empty()) return fmt::format("its {} telemetry holds no samples", camera);
    if (faults.gyro_readings == 0) return fmt::format("its {} telemetry holds no gyroscope reading", camera);
    // Gyroscope readings were counted, yet none reached the record.
    if (record.raw_imu.empty())
        return fmt::format("none of its {} gyroscope readings has a time that is a finite number", faults.gyro_readings);
    std::size_t usable = 0;
    // One finite reading is enough: a file with some non-numbers among its values still loads.
    for (const auto& sample : record.raw_imu)
        if (sample.gyro && finite(*sample.gyro)) ++usable;
    if (usable == 0) return fmt::format("none of its {} gyroscope readings is a finite number", faults.gyro_readings);
    // With 200 readings on one microsecond, a single entry is left and merged_gyro is above zero,
    // so the file is refused. A file that holds just one reading merges nothing and passes.
    if (record.raw_imu.size() == 1 && faults.merged_gyro != 0)
        return fmt::format("its {} gyroscope readings all fall on one instant", faults.gyro_readings);
    return std::nullopt;
}

vbase::Result<OpenedTelemetryFile, FileAccessError> open_with_core(std::string_view url) {
    auto file = filesystem::open_file(url, false);
    if (!file) return vbase::err(file.error());
    // Read before the file is moved into the wrapper.
    const std::uint64_t size = file->size();
    return OpenedTelemetryFile{std::make_unique<FileWrapper>(std::move(file).value()), size};
}

}  // namespace

// last_ is set by calling clock_, so clock_ has to be declared before it in the class. Time counts
// from construction, so the first report is held back as well.
ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)), last_(clock_()) {}

bool ProgressThrottle::report(double /*value*/) {
    const auto now = clock_();
    // A clock that went backwards counts as no time passed, which avoids a negative span; last_
    // then stays until the clock has overtaken it. The span is cut to whole milliseconds and must
    // exceed kInterval, not just reach it.
    const auto passed = now < last_ ? std::chrono::milliseconds(0)
                                    : std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
    if (passed <= kInterval) return false;
    last_ = now;
    return true;
}

motilog::ProgressCallback progress_throttle(ProgressThrottle& throttle) {
    // Captured by reference: the throttle must outlive the callback.
    return [&throttle](double value) { throttle.report(value); };
}

std::optional<TelemetryFileMetadata> FileMetadataCache::find(const std::string& key) const {
    const auto entries = entries_.read();
    const auto found = entries->records.find(key);
    if (found == entries->records.end()) return std::nullopt;
    // Returns a copy made while the read lock is held, so a later insert cannot change or erase
    // what the caller got.
    return found->second;
}

void FileMetadataCache::insert(const std::string& path, const std::optional<vbase::platform::FileStamp>& stamp,
                               std::string key, TelemetryFileMetadata record) {
    auto entries = entries_.write();
    PathRecords& of_path = entries->paths[path];
    // The records of one path all belong to one stamp. If a file was loaded at two frame rates and
    // then rewritten, the first insert with the new stamp drops both old records, so outdated ones
    // do not pile up.
    if (of_path.stamp != stamp) {
        for (const std::string& old : of_path.keys) entries->records.erase(old);
        of_path.keys.clear();
        of_path.stamp = stamp;
    }
    const auto [at, added] = entries->records.insert_or_assign(std::move(key), std::move(record));
    // key has been moved from, so the stored key is used. A replaced record's key is already
    // listed, and adding it again would leave a duplicate.
    if (added) of_path.keys.push_back(at->first);
}

std::size_t FileMetadataCache::size() const { return entries_.read()->records.size(); }

FileMetadataCache& file_metadata_cache() {
    // Built on the first call, which the language makes safe between threads, and shared by the
    // whole process.
    static FileMetadataCache cache;
    return cache;
}

// Gives, for example, "/a.mp4FileLoadOptions { sample_index: None }(3840, 2160)30.0", followed by
// the stamp in brackets if there is one. Size and rate belong in the key because the record is
// built from them; the stamp makes a changed file miss.
std::string file_metadata_cache_key(std::string_view path, const FileLoadOptions& options,
                                    std::pair<std::uint64_t, std::uint64_t> video_size, double fps,
                                    const std::optional<vbase::platform::FileStamp>& stamp) {
    const std::string index = options.sample_index ? fmt::format("Some({})", *options.sample_index) : "None";
    std::string key = fmt::format("{}FileLoadOptions {{ sample_index: {} }}({}, {}){}", path, index, video_size.first,
                                  video_size.second, float_debug(fps));
    if (stamp)
        key += fmt::format(" [{} bytes, modified {}, changed {}, file {}:{}]", stamp->size, stamp->modified_ns,
                           stamp->changed_ns, stamp->device, stamp->inode);
    return key;
}

// The result is the same on each call, so the cache key has no part for it. An option that varied
// between loads would have to go into the key too.
motilog::ParseOptions file_load_parse_options() {
    using motilog::tags_impl::TagFilter;
    using motilog::tags_impl::TagGroup;
    motilog::ParseOptions options;
    options.exclude_filters.insert(TagFilter::whole_group(TagGroup::unknown_group(0xF000)));
    options.exclude_filters.insert(TagFilter::whole_group(TagGroup::unknown_group(0)));
    options.gyro_and_accel_only = true;
    return options;
}

vbase::Result<TelemetryFileMetadata, CoreError> load_file_metadata(std::string_view url, const FileLoadOptions& options,
                                                                   std::pair<std::uint64_t, std::uint64_t> video_size,
                                                                   double fps, const motilog::ProgressCallback& progress,
                                                                   const CancelFlag& cancel,
                                                                   const FileLoadEnvironment& environment) {
    FileMetadataCache& cache = environment.cache ? *environment.cache : file_metadata_cache();
    std::optional<vbase::platform::FileStamp> stamp;
    // Taken before the file is opened: if the file changes during the parse, the record is kept
    // under the older stamp and the next load misses. A URL that is no file path gets no stamp.
    if (const auto path = filesystem::parse_url(url)) stamp = vbase::platform::file_stamp(*path);
    std::string key = file_metadata_cache_key(url, options, video_size, fps, stamp);
    // A hit skips the motion check and the warnings; a record gets into the cache only after
    // passing that check, and its warnings were logged then.
    if (auto cached = cache.find(key)) return std::move(*cached);

    auto opened = environment.open ? environment.open(url) : open_with_core(url);
    if (!opened) return vbase::err(CoreError(opened.error()));
    auto input = motilog::detect_and_parse_stream(*opened->stream, opened->size, url, progress, cancel,
                                                  file_load_parse_options());
    // The file closes before the record is built: nothing below reads it.
    opened->stream.reset();
    if (!input) return vbase::err(CoreError(std::move(input).error()));

    motilog::util::ImuReadingFaults faults;
    TelemetryFileMetadata record = build_file_metadata(*input, video_size.first, video_size.second, fps, &faults);
    // A cancelled parse holds what it read by then: neither its faults nor its lack of motion
    // are the file's.
    if (cancel && cancel->load()) return record;
    const auto path = filesystem::parse_url(url);
    const std::string_view file = path ? std::string_view(*path) : url;
    // Refused before the insert, so a file without motion is parsed again on the next try instead
    // of being served from the cache.
    if (const auto why = missing_motion(*input, record, faults))
        return vbase::err(CoreError(motilog::IoError{motilog::IoErrorKind::InvalidData,
                                                     fmt::format("{}{}{}", file, kNoMotion, *why), {}}));
    warn_of_reading_faults(file, faults);
    cache.insert(std::string(url), stamp, std::move(key), record);
    return record;
}

// Tells a file that was read but holds no usable motion from other failures, by error kind and
// message text together, since the kind alone may have other causes.
bool gives_no_motion(const CoreError& error) {
    const auto* io = std::get_if<CoreError::IOError>(&error.value);
    return io && io->error.kind == motilog::IoErrorKind::InvalidData &&
           io->error.message.find(kNoMotion) != std::string::npos;
}

vbase::Result<void, CoreError> FileGyroLoader::load_gyro_data(CoreManager& manager, std::string_view url,
                                                              bool is_main_video, const FileLoadOptions& options,
                                                              const CancelFlag& cancel) {
    {
        const auto p = manager.params->read();
        auto g = manager.gyro->write();
        // With a scale of 2, a clip of 10000 ms gives the gyro source 5000 ms.
        g->duration_ms = p->fps_scale ? p->duration_ms / *p->fps_scale : p->duration_ms;
        // Done before the load, so a load that fails leaves the new path with empty metadata, not
        // the motion of the previous file.
        g->clear();
        g->filepath = std::string(url);
        g->file_metadata = new_shared_file_metadata();
    }
    manager.invalidate_smoothing();
    ProgressThrottle throttle;

    std::pair<std::uint64_t, std::uint64_t> size;
    double fps = 0.0;
    {
        // Copied out under a short lock, so that other threads can use the parameters while the
        // file is parsed.
        const auto p = manager.params->read();
        size = {p->video_width, p->video_height};
        fps = p->fps;
    }
    VTRY(TelemetryFileMetadata md,
         load_file_metadata(url, options, size, fps, progress_throttle(throttle), cancel, environment_));

    // With the value gone, a GoPro main video ends up with a readout time of 0.0 below.
    if (md.detected_source && md.detected_source->starts_with("GoPro ")) md.frame_readout_time.reset();

    // A separate motion file supplies motion only: the lens profile, frame rate and readout
    // settings of the manager stay as they are.
    if (!is_main_video) {
        VLOG_INFO(kLogTarget, "Not a main video, clearing {} per-frame offsets", md.per_frame_time_offsets.size());
        md.per_frame_time_offsets.clear();
    } else {
        if (md.lens_profile) apply_file_lens_profile(manager, *md.lens_profile, url);
        if (md.frame_rate) {
            // The read lock ends with this statement, so override_fps runs without it. The
            // tolerance is 1 fps: 59.94 against 60 changes nothing, 120 against 30 overrides.
            const double video_fps = manager.params->read()->fps;
            if (std::abs(*md.frame_rate - video_fps) > 1.0) manager.override_fps(*md.frame_rate);
        }
        manager.params->write()->frame_readout_direction = md.frame_readout_direction;
        // Must follow the line above, which would otherwise overwrite the direction set here, and
        // must come before md is moved into the gyro source, since it also changes md.
        apply_blackmagic_rotation(manager, md);
        manager.params->write()->frame_readout_time = md.frame_readout_time.value_or(0.0);
    }

    // Copied now because md is moved from below.
    const std::optional<CameraIdentifier> camera = md.camera_identifier;
    // After a cancel the partial telemetry is not stored and the gyro source stays emptied, but
    // the function still returns success; a caller that needs to know has to look at the flag.
    if (!cancel || !cancel->load()) {
        auto g = manager.gyro->write();
        g->load_from_telemetry(std::move(md));
        g->sample_index = options.sample_index;
    }
    if (camera) *manager.camera_id->write() = *camera;
    return {};
}

// A string names a profile in the lens database, and an unknown name leaves the current lens
// alone. An object is itself the profile. Other JSON kinds are ignored.
void apply_file_lens_profile(CoreManager& manager, const vbase::Json& profile, std::string_view url) {
    if (profile.is_string()) {
        // The database before the lens profile, as everywhere in the core.
        ensure_lens_database_loaded(manager);
        // Locked only after the call above, which may need the write lock itself. found points
        // into the database, so the lock is held until the copy is made.
        const auto db = manager.lens_db->read();
        if (const LensProfile* found = db->find(profile.get<std::string>())) *manager.lens->write() = *found;
    } else if (profile.is_object()) {
        const auto db = manager.lens_db->read();
        auto lens = manager.lens->write();
        (void)lens->load_from_json_value(profile);
        lens->path_to_file = filesystem::url_to_path(url);
        lens->resolve_interpolations(*db);
    }
}

void ensure_lens_database_loaded(CoreManager& manager) {
    // This read lock is gone before the write lock is requested; holding both in one thread would
    // block forever.
    if (manager.lens_db->read()->loaded()) return;
    auto db = manager.lens_db->write();
    // Another thread may have loaded it between the two locks.
    if (!db->loaded()) db->load_all();
}

// Writes the direction to the manager's parameters but the IMU orientation only to md, so it takes
// effect once the caller hands md on. For 90 degrees that is RightToLeft and "xYz".
void apply_blackmagic_rotation(CoreManager& manager, TelemetryFileMetadata& md) {
    if (!md.detected_source || !md.detected_source->starts_with("Blackmagic ")) return;
    if (!md.additional_data.is_object()) return;
    const auto rotation = md.additional_data.find("rotation");
    // Non-negative integers only: 90.0 and -90 change nothing.
    if (rotation == md.additional_data.end() || !rotation->is_number_integer()) return;
    // A value of -90 gets this far as an integer, then matches none of the cases and returns with
    // nothing changed.
    const auto degrees = rotation->get<std::int64_t>();
    ReadoutDirection direction;
    const char* orientation = nullptr;
    if (degrees == 90) {
        direction = ReadoutDirection::RightToLeft;
        orientation = "xYz";
    } else if (degrees == 270) {
        direction = ReadoutDirection::LeftToRight;
        orientation = "Xyz";
    } else if (degrees == 180) {
        direction = ReadoutDirection::BottomToTop;
        orientation = "YXz";
    } else {
        return;
    }
    // At 180 degrees the readout still runs vertically, so the message would be wrong there.
    if (degrees != 180) VLOG_INFO(kLogTarget, "Using horizontal rolling shutter correction");
    manager.params->write()->frame_readout_direction = direction;
    md.imu_orientation = orientation;
}

}  // namespace vantorix_core::gyro_source
