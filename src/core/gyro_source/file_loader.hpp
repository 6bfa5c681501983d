#pragma once
// Reading one video or log file's telemetry into a file metadata record, through a
// process-wide cache of records, and the progress callback that loads hand to the probe.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/util/imu_samples.hpp"
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/filesystem/file_access_error.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/result.hpp"
#include "vbase/rwlock.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source {

// Passes at most one report every 100 whole milliseconds and does nothing else with it: the
// reports of a load reach no one, the throttle only keeps the probe's callback cheap. One
// load's thread uses it; it is not re-entered.
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kInterval{100};

    // The time of creation counts as the last report that went through.
    explicit ProgressThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Whether the report went through; `value` is not used. A clock that went back counts as
    // no time passed.
    bool report(double value);
    std::chrono::steady_clock::time_point last_report() const { return last_; }

private:
    Clock clock_;
    std::chrono::steady_clock::time_point last_;
};

// The callback that hands reports to `throttle`, which must outlive it.
motilog::ProgressCallback progress_throttle(ProgressThrottle& throttle);

// Records by the text of (path, load options, video size, frame rate, file stamp). A path
// holds the records of one identity of its file: a clip replaced at the path (camera file
// names repeat from card to card) takes the place of the old one's records instead of
// lying beside them for the life of the process. Entries are added and replaced, never
// otherwise removed. Lookups take the read lock, insertions the write lock; no lock is held
// while a file is parsed.
class FileMetadataCache {
public:
    std::optional<TelemetryFileMetadata> find(const std::string& key) const;
    // Stores `record` under `key` for the file at `path` as `stamp` identifies it (none: not
    // read); the records of the path under another identity go.
    void insert(const std::string& path, const std::optional<vbase::platform::FileStamp>& stamp, std::string key,
                TelemetryFileMetadata record);
    std::size_t size() const;

private:
    struct PathRecords {
        std::optional<vbase::platform::FileStamp> stamp;
        std::vector<std::string> keys;
    };
    struct Entries {
        std::map<std::string, TelemetryFileMetadata> records;
        std::map<std::string, PathRecords, std::less<>> paths;
    };
    vbase::RwLock<Entries> entries_;
};

// The one cache of the process.
FileMetadataCache& file_metadata_cache();

// "<path>FileLoadOptions { sample_index: None }(1920, 1080)29.97": the path, then the debug
// forms of the options and the size, then the frame rate; then, for a file whose stamp was
// read, " [1048576 bytes, modified 1700000000123456789, changed 1700000000223456789, file
// 2049:131074]" (size, modification and status-change times, device and inode), so that a
// clip replaced at the same path (camera file names repeat from card to card) is read
// afresh, also a copy that keeps the old one's size and modification time.
std::string file_metadata_cache_key(std::string_view path, const FileLoadOptions& options,
                                    std::pair<std::uint64_t, std::uint64_t> video_size, double fps,
                                    const std::optional<vbase::platform::FileStamp>& stamp = std::nullopt);

// An opened file for the probe: the stream and its size in bytes.
struct OpenedTelemetryFile {
    std::unique_ptr<motilog::SeekableStream> stream;
    std::uint64_t size = 0;
};
using TelemetryFileOpener = std::function<vbase::Result<OpenedTelemetryFile, FileAccessError>(std::string_view url)>;

// Where a load finds its cache and how it opens files; tests and benchmarks put their own.
struct FileLoadEnvironment {
    FileMetadataCache* cache = nullptr;  // none: the process's cache
    TelemetryFileOpener open;            // none: the core's file access
};

// The probe's options of a load: no include filters, the groups UnknownGroup(0xF000) and
// UnknownGroup(0) excluded, gyroscope and accelerometer columns only.
motilog::ParseOptions file_load_parse_options();

// The record of the file at `url` (a path or a file URL): a copy of the one cached for the
// file as it now is (its stamp, read without opening it), or a new
// parse through the format probe, copied into the cache unless `cancel` was set by the end
// of the parse (a cut record must not serve later loads). A file that does not open gives
// FilesystemError; a probe failure ("Unsupported file format") gives IOError, and so does a
// parse that ends with no motion to stabilise with (no gyroscope reading whose values and
// time are numbers, or all of them on one instant, and no camera orientations), naming the
// file and why. Readings left out for their times are warned of once, naming the file. The
// camera identification uses the video's size and frame rate.
vbase::Result<TelemetryFileMetadata, CoreError> load_file_metadata(std::string_view url, const FileLoadOptions& options,
                                                                   std::pair<std::uint64_t, std::uint64_t> video_size,
                                                                   double fps, const motilog::ProgressCallback& progress,
                                                                   const CancelFlag& cancel,
                                                                   const FileLoadEnvironment& environment = {});

// Whether `error` is the one of a load whose file was read but gives no motion.
bool gives_no_motion(const CoreError& error);

// The record that the probe's result gives for a video of that size and frame rate; what the
// normalised IMU list left out or merged goes to `faults`.
TelemetryFileMetadata build_file_metadata(const motilog::TelemetryInput& input, std::uint64_t video_width,
                                          std::uint64_t video_height, double fps,
                                          motilog::util::ImuReadingFaults* faults = nullptr);

// The steps that a gyro load and a video load share. A lens profile the file names (a text:
// looked up in the lens database, loaded first if need be) or carries (an object: read over
// the manager's profile, which then names the file's local path); the database is taken
// before the lens profile.
void apply_file_lens_profile(CoreManager& manager, const vbase::Json& profile, std::string_view url);
void ensure_lens_database_loaded(CoreManager& manager);
// A Blackmagic clip's "rotation" of 90, 270 or 180 degrees (a non-negative integer) turns the
// readout direction and the record's axis letters.
void apply_blackmagic_rotation(CoreManager& manager, TelemetryFileMetadata& md);

// The loader that project imports and video loads use by default: each load resets the gyro
// source, reads the file through `load_file_metadata` with no manager lock held, applies
// what the record says of the readout, frame rate, lens and (for a Blackmagic clip) its
// rotation, and hands the record to the gyro source unless the load was cancelled.
class FileGyroLoader final : public GyroLoader {
public:
    explicit FileGyroLoader(FileLoadEnvironment environment = {}) : environment_(std::move(environment)) {}
    vbase::Result<void, CoreError> load_gyro_data(CoreManager& manager, std::string_view url, bool is_main_video,
                                                  const FileLoadOptions& options, const CancelFlag& cancel) override;

private:
    FileLoadEnvironment environment_;
};

}  // namespace vantorix_core::gyro_source
