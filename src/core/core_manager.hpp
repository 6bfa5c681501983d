#pragma once
// The per-clip engine: one clip's gyro data, lens profile, smoothing, stabilization
// parameters, keyframes and rendering state, each part in its own reference-counted holder
// behind its own reader-writer lock, so that render threads share one manager and a thread
// that reads one part never waits for a thread that changes another.
//
// Lock order of the whole core. An operation that holds more than one of these locks takes
// them in this order, and no thread ever takes a read lock that it already holds (the locks
// prefer writers, so a second read request can wait behind a writer that waits for the
// first):
//   lens database -> lens profile -> stabilization parameters -> smoothing state
//   -> stabilization state -> gyro source (-> its file metadata) -> keyframe store
// The rendering state is held for a whole frame while the frame transform reads the gyro
// source; nothing holds the gyro source and then asks for the rendering state.
//
// Before all of them comes the hold of the derived results (smoothed path, zoom, the frames'
// snapshot): a frame holds it shared from its stale check to its last pixel, a recomputation
// and a change of the inputs with its marks hold it exclusively. So two threads never
// recompute at once, and no frame renders from results half recomputed or inputs half changed.
#include "vantorix_core/camera_identifier.hpp"
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/gpu/drawing.hpp"
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vantorix_core/stabilization_params.hpp"
#include "vantorix_core/video_metadata.hpp"
#include "vbase/result.hpp"
#include "vbase/rwlock.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix_core {

// What the manager knows of its input.
struct InputInfo {
    // The project's "output" size, stored by the project import.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> requested_output_size;
    std::string video_url;
    // The project or preset file whose settings the manager carries.
    std::optional<std::string> project_file_path;
    std::optional<std::string> preset_name;
    double image_sequence_fps = 0.0;
    std::int32_t image_sequence_start = 0;
};

// What the overlay pass draws from, by frame timestamp (µs). Nothing fills these yet, so the
// pass draws nothing.
struct OverlayData {
    using Marks = std::map<std::int64_t, std::vector<std::pair<float, float>>>;
    std::array<vbase::Shared<Marks>, 3> sources = {vbase::make_shared_locked<Marks>(),
                                                   vbase::make_shared_locked<Marks>(),
                                                   vbase::make_shared_locked<Marks>()};
    std::uint64_t drawn_frames = 0;
    std::uint64_t drawn_marks = 0;
};

// One result that must be recomputed before the next frame. A request raises the
// generation; a recompute notes the generation it started from and stores its result only if
// no request arrived meanwhile (checked under the lock it stores under), so a request made
// during a recompute is never lost and a result computed from older inputs never replaces a
// newer one. Whoever changes an input changes it first and requests afterwards, both within
// `CoreManager::hold_for_change` where the manager may be shared.
class RecomputeFlag {
public:
    void request() { requested_.fetch_add(1, std::memory_order_acq_rel); }
    bool is_stale() const { return requested_.load(std::memory_order_acquire) != completed_.load(std::memory_order_acquire); }
    // The generation a recompute starts from.
    std::uint64_t generation() const { return requested_.load(std::memory_order_acquire); }
    bool is_current(std::uint64_t generation) const { return requested_.load(std::memory_order_acquire) == generation; }
    // Marks the result of `generation` stored; call under the lock the result is stored under.
    void complete(std::uint64_t generation) { completed_.store(generation, std::memory_order_release); }

private:
    std::atomic<std::uint64_t> requested_{0};
    std::atomic<std::uint64_t> completed_{0};
};

// What a rendered frame reports.
struct ProcessedFrame {
    std::optional<double> focal_length;  // millimetres
    std::string_view backend;            // "OpenCL", "wgpu" or "CPU"
    double fov = 1.0;
    double minimal_fov = 1.0;
};

class CoreManager;

// What a profile read from JSON lacks of the calibration that `load_lens_profile` needs, by
// the members' JSON names ("calibrator_version", "fisheye_params.camera_matrix",
// "calib_dimension"); none when it is complete.
std::vector<std::string_view> missing_calibration(const LensProfile& profile);

// The inputs a frame was asked with, where frames of other values share the manager (a host
// that renders several frames at once while the user edits them): whether the manager's
// inputs are those, and putting them in place with the marks of what they change. Both are
// asked under the exclusive hold of the results; `current` also under the shared one.
class FrameInputs {
public:
    virtual ~FrameInputs() = default;
    virtual bool current(const CoreManager& manager) const = 0;
    virtual void apply(CoreManager& manager) const = 0;
};

class CoreManager {
public:
    // A manager with default parts: an empty gyro source, the default lens profile, the four
    // smoothing algorithms with "Default" selected, a new rendering state, an empty lens
    // database, keyframe store and input record, default stabilization parameters. The first
    // one registers the core's file functions with the telemetry package.
    CoreManager();
    CoreManager(const CoreManager&) = delete;
    CoreManager& operator=(const CoreManager&) = delete;

    vbase::Shared<gyro_source::GyroSource> gyro;
    vbase::Shared<LensProfile> lens;
    vbase::Shared<smoothing::Smoothing> smoothing;
    vbase::Shared<stabilization::Stabilization> stabilization;
    std::shared_ptr<OverlayData> overlay_data = std::make_shared<OverlayData>();
    // Fresh values mark earlier results as outdated; nothing in the core reads them back.
    std::atomic<std::uint64_t> computation_id{0};
    std::atomic<std::uint64_t> smoothing_checksum{0};
    std::atomic<std::uint64_t> zooming_checksum{0};
    RecomputeFlag smoothing_stale;
    RecomputeFlag zooming_stale;
    RecomputeFlag undistortion_stale;
    // The settings file's "gpudecode" (true unless it is false); nothing in the core reads it
    // after creation.
    std::atomic<bool> gpu_decoding{true};
    vbase::Shared<std::optional<CameraIdentifier>> camera_id;
    // May be shared with other managers whose database is loaded.
    vbase::Shared<LensProfileDatabase> lens_db;
    vbase::Shared<InputInfo> input;
    vbase::Shared<keyframes::KeyframeStore> keyframes;
    vbase::Shared<StabilizationParams> params;
    // The frame entry has reported a frame without a finite transform since the rendering
    // state last took a snapshot: it names the cause once, not for every such frame.
    std::atomic<bool> unstabilised_frame_reported{false};
    // The cause it named last ("its view shows none of the input frame"), for a caller that
    // sums up a run; empty until it has named one.
    vbase::RwLock<std::string> unstabilised_cause;
    // The frame entry's bound on waiting for the rendering state's lock.
    std::chrono::steady_clock::duration frame_lock_wait = std::chrono::seconds(30);
    // Reads video and log files' telemetry for `load_gyro_data`: the file loader unless
    // another is set before the manager is shared. None: such loads fail and say so.
    std::shared_ptr<gyro_source::GyroLoader> gyro_loader;

    // Loads the telemetry of the file at `url` into the gyro source through `gyro_loader`.
    // The caller holds none of the manager's locks.
    vbase::Result<void, CoreError> load_gyro_data(std::string_view url, bool is_main_video,
                                                  const gyro_source::FileLoadOptions& options,
                                                  const gyro_source::CancelFlag& cancel);

    // Prepares the manager for a video or log file: reads the video's facts (unless `slot`
    // holds them already; a successful read is stored there), resets the per-clip state,
    // loads the file's motion data (a failure is dropped: the clip goes on without), takes the
    // lens profile from the file or from the database by camera, sizes the manager and
    // applies the default preset. Incomplete facts (a size of 0, a frame rate or duration that
    // is no positive finite number, more frames than a clip can have) come back as they are,
    // and nothing else happens. Fails when the facts cannot be read or the camera's lens
    // profile does not load. The caller holds none of the manager's locks.
    vbase::Result<VideoMetadata, CoreError> load_video_file(std::string_view url, std::optional<VideoMetadata>& slot);
    vbase::Result<VideoMetadata, CoreError> load_video_file(std::string_view url,
                                                            const std::optional<VideoMetadata>& metadata);

    // Pushes the sizes of the parameters into the rendering state, which then sets up its
    // back ends again and forgets its cached frames; nothing while a size is 0.
    void set_size();
    // Fits the video into the aspect of width × height, even-sized; `set_size` when the
    // result changed. Nothing for a width or height of 0.
    void set_processing_size(std::uint64_t width, std::uint64_t height);
    void invalidate_smoothing();
    void request_full_recompute();
    // The exclusive hold for a change of the inputs the results are computed from (the values
    // of the manager's pieces, the keyframe provider) and the marks it makes, which the caller
    // makes before it lets go. Taken before any of the manager's part locks.
    [[nodiscard]] std::unique_lock<vbase::UpgradableSharedMutex> hold_for_change();
    // A list starting with the whole clip (0, 1) means no trim.
    void set_trim_ranges(std::vector<std::pair<double, double>> ranges);
    void set_fov_overview(bool enabled);
    // Removes the lens profile's input stretch; with `scale_video_size` the video size takes
    // the stretch instead.
    void disable_lens_stretch(bool scale_video_size);
    void recompute_gyro();
    std::vector<std::string> smoothing_algorithm_names() const;
    // Plays the clip at `new_fps`: the speed scale is set when the clip has a frame rate and
    // the new one is a positive number different from it, else cleared; the gyro source's
    // duration and the keyframes follow.
    void override_fps(double new_fps);

    // Puts a lens profile in place and fits it to the video. `text` is a key of the lens
    // database, the JSON text of a profile, a local path or a URL. A profile read from
    // JSON counts as official; one without a calibrator version, camera matrix or size is
    // kept all the same and reported as InvalidData. Whatever the outcome, the profile then
    // held turns to the video's orientation, becomes the compatible variant that fits the
    // camera and video best, and (unless it came from the database) has its interpolations
    // resolved. The caller holds none of the manager's locks: the lens database is taken
    // here.
    vbase::Result<void, CoreError> load_lens_profile(std::string_view text);

    // Each takes the exclusive hold of the results for its run; the caller holds none of the
    // manager's locks.
    void recompute_all();
    void recompute_smoothness();
    void recompute_adaptive_zoom();
    void recompute_undistortion();
    // Runs the recomputations whose results are stale, in the order smoothing, zoom,
    // undistortion, under the exclusive hold; other threads that find them stale wait for the
    // run and use its results.
    void ensure_ready_for_processing();

    // The overlay pass before a back-end set-up: clears the buffer. Called with the
    // rendering state held for writing.
    void draw_overlays(gpu::DrawingBuffer& buffer) const;

    // Renders one frame from `buffers.input` into `buffers.output`: maps the host's time
    // onto the clip, brings stale results up to date, sets up this thread's back end when the
    // frame's key changed, builds the frame's parameters and runs the frame through OpenCL,
    // WebGPU or the CPU path, in this order of preference. A frame whose parameters are not
    // finite is not stabilised: its output shows the input where the buffers allow the copy,
    // and the result is NoStabilizationData. `Pixel` is one of RGBA8, RGBA16, RGBAf16 and
    // RGBAf. With `inputs`, the frame renders from results of those inputs.
    template <typename Pixel>
    vbase::Result<ProcessedFrame, CoreError> process_pixels(std::int64_t timestamp_us, gpu::FrameBuffers& buffers,
                                                            const FrameInputs* inputs = nullptr);

private:
    using ResultsHold = std::shared_lock<vbase::UpgradableSharedMutex>;
    bool any_stale() const;
    // Under the exclusive hold.
    void run_stale_recomputations();
    void recompute_smoothness_held();
    void recompute_adaptive_zoom_held();
    void recompute_undistortion_held();
    // The shared hold of results that are up to date (of `inputs`, where given), recomputed
    // first where they are stale; none when the deadline passed first.
    std::optional<ResultsHold> hold_ready_results(std::chrono::steady_clock::time_point deadline,
                                                  const FrameInputs* inputs = nullptr);

    vbase::UpgradableSharedMutex results_lock_;

    // process_pixels without its exception firewall.
    template <typename Pixel>
    vbase::Result<ProcessedFrame, CoreError> process_pixels_unguarded(std::int64_t timestamp_us, gpu::FrameBuffers& buffers,
                                                                      const FrameInputs* inputs);
    // Stores a smoothing result computed from `generation` unless a newer request came in.
    void store_smoothing(gyro_source::SmoothingResult result, std::uint64_t generation, bool complete);
};

}  // namespace vantorix_core
