#pragma once
// The rendering state of one core manager (`Stabilization`), the per-frame parameter block
// built from it, and the GPU back-end set-up with its per-thread caches.
//
// The state lives behind the manager's `stabilization` lock: read access for rendering,
// write access for a new snapshot, a size change and a back-end set-up. The back ends
// themselves live in two per-thread caches keyed by the back-end key hash, so every render
// thread has its own and no lock guards them.
#include "vantorix_core/gpu/backends.hpp"
#include "vantorix_core/gpu/drawing.hpp"
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization/frame_transform.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"
#include "vantorix_core/stabilization/lru_cache.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorix_core::stabilization {

// Which back end the last set-up recorded, and for which key hash. A set-up that found no
// GPU back end records its key with kind None, so that the frames after it go straight to
// the CPU path instead of setting up again (and serialising the render threads) every frame;
// the next change of key tries the GPU back ends again.
struct BackEndState {
    enum class Kind : std::uint8_t { None = 0, OpenCL = 1, Wgpu = 2 };
    Kind kind = Kind::None;
    std::uint32_t key = 0;  // 0 until a set-up ran
    // Why a back end refused the frame descriptions of the key, when none took them.
    std::optional<gpu::FrameRefusal> refusal = std::nullopt;

    // Nothing recorded: the next frame sets up.
    static BackEndState none() { return {}; }
    std::uint32_t key_hash() const { return key; }
};

struct OverlayBuffer {
    OverlayBuffer() = default;
    OverlayBuffer(const OverlayBuffer& other)
        : buffer(other.buffer), drawing_enabled(other.drawing_enabled), handed_over_empty(other.handed_over_empty.load()) {}
    OverlayBuffer& operator=(const OverlayBuffer& other) {
        buffer = other.buffer;
        drawing_enabled = other.drawing_enabled;
        handed_over_empty.store(other.handed_over_empty.load());
        return *this;
    }

    gpu::DrawingBuffer buffer;
    // Overlay drawing (kernel flag 8) is on: a size change makes the buffer anew.
    bool drawing_enabled = false;
    // The buffer was handed to an engine once already while empty. Render threads change it
    // while they share the read lock, so only by atomic exchange.
    mutable std::atomic<bool> handed_over_empty{false};
};

// Frame transforms kept at back-end set-ups, by frame time (µs). The render path builds its
// own every frame, so a handful is plenty; a bound keeps alternating render threads, which
// set up at every switch, from growing it by one frame per frame.
inline constexpr std::size_t kFrameParamsCacheCapacity = 8;

struct Stabilization {
    // The snapshot frames render with; the placeholder of a new state is replaced before the
    // first frame.
    ComputeParams compute_params;
    OverlayBuffer overlay_buffer;
    BackEndState back_end_state;
    LruCache<std::int64_t, FrameTransform> frame_params_cache{kFrameParamsCacheCapacity};
    std::pair<std::uint64_t, std::uint64_t> input_size{0, 0};   // width, height of the host's frames
    std::pair<std::uint64_t, std::uint64_t> output_size{0, 0};  // width, height rendered
    InterpolationKind interpolation = InterpolationKind::Bilinear;
    // "opencl" or "wgpu" once a device was chosen by index.
    std::optional<std::string> backend_label;
    // A device index that the frame entry hands to `set_device` before its next back-end
    // set-up.
    std::optional<std::int64_t> pending_device;
};

// Changes the rendering device: forgets the cached frame transforms and the recorded back
// end, then, for a negative index, empties this thread's back-end caches and records the
// frame's key for the CPU path; for an index of the selectable device list, chooses that
// OpenCL device or WebGPU adapter. Failures are logged.
void set_device(Stabilization& stabilization, std::int64_t index, std::int64_t timestamp_us,
                const gpu::FrameBuffers& buffers, std::string_view pixel_type);

// The frame index of a frame time: round(t × fps) with the snapshot's effective frame rate,
// saturated to 32 bits and widened with its sign, so a negative frame is a huge index that
// matches no per-frame entry.
std::uint64_t frame_index_at(const Stabilization& stabilization, std::int64_t timestamp_us);

// The `flags` of one frame. Takes the read locks of the gyro source and then of its file
// metadata. The mesh and focal-plane bits are set only when the frame's mesh list holds
// every entry that the engines read for them.
std::int32_t compute_kernel_flags(const Stabilization& stabilization, std::uint64_t frame,
                                  const gpu::FrameBuffers& buffers);

// The frame transform at `timestamp_us` (already mapped onto the clip) with its parameter
// block complete for pixel type `Pixel`.
template <typename Pixel>
FrameTransform build_kernel_params(const Stabilization& stabilization, std::int64_t timestamp_us,
                                   const gpu::FrameBuffers& buffers);

// The pixel-type constants of a block for the engine that renders it: 8-bit frames are read
// as 0..1 by WebGPU and as 0..255 by OpenCL and the CPU path, whatever back end the state
// records.
template <typename Pixel>
void set_pixel_constants(KernelParams& params, BackEndState::Kind engine);

// CRC-32 of the description's size, rectangle, rotation and GPU handles; a CPU buffer adds
// nothing of its memory, so a new pointer every frame keeps the key.
std::uint32_t cache_hash(const gpu::FrameBufferDescription& description);

// The back-end key text of the frame at `timestamp_us`: buffer checksum, lens model, digital
// lens, interpolation value, the frame's flags without bit 4, input size, output size,
// interpolation name, pixel type (`PixelFormat::kName`) and the calling thread, joined by "|".
// The frame's own flag bits and its pixel type are keyed because GPU back ends compile them
// in: two pixel types of one byte size must not share a back end.
std::string backend_cache_key(const Stabilization& stabilization, std::int64_t timestamp_us,
                              const gpu::FrameBuffers& buffers, std::string_view pixel_type);
std::uint32_t backend_cache_key_hash(const Stabilization& stabilization, std::int64_t timestamp_us,
                                     const gpu::FrameBuffers& buffers, std::string_view pixel_type);

// Makes sure this thread has a back end for the frame's key, trying OpenCL, then WebGPU
// (each unless its environment variable is set or the buffer kind does not suit it), and
// records what it found in `back_end_state`; with neither, the frame renders on the CPU.
// Failures are logged, never returned.
template <typename Pixel>
void init_backends(Stabilization& stabilization, std::int64_t timestamp_us, const gpu::FrameBuffers& buffers);

// Whether the calling thread's cache holds the back end that `state` records, or retired its
// key (trivially for a record of none). A record made on another thread can carry this
// thread's key: a thread that starts after another was joined may get its identifier, and with
// it the joined one's keys.
bool thread_holds_recorded(const BackEndState& state);

// One thread's back ends of one kind, least recently used dropped first.
template <typename Backend>
class BackendCache {
public:
    static constexpr std::size_t kCapacity = 15;

    bool contains(std::uint32_t key) const { return cache_.contains(key); }
    bool empty() const { return cache_.empty(); }
    std::size_t size() const { return cache_.size(); }
    void put(std::uint32_t key, std::unique_ptr<Backend> backend) {
        std::erase(retired_, key);
        cache_.put(key, std::move(backend));
    }
    // Emptied by a device change, which also forgives the retired keys.
    void clear() {
        cache_.clear();
        retired_.clear();
    }
    // Drops the back end of a key whose frame failed on it (a lost device, a dead queue): the
    // key's frames go to the CPU path instead of failing on it again, until the device changes.
    void retire(std::uint32_t key) {
        cache_.remove(key);
        if (retired(key)) return;
        if (retired_.size() >= kCapacity) retired_.erase(retired_.begin());
        retired_.push_back(key);
    }
    bool retired(std::uint32_t key) const { return std::find(retired_.begin(), retired_.end(), key) != retired_.end(); }
    void forgive_retired() { retired_.clear(); }
    // The back end under `key`, now the most recently used; null when absent.
    Backend* find(std::uint32_t key) {
        auto* slot = cache_.get(key);
        return slot ? slot->get() : nullptr;
    }

private:
    LruCache<std::uint32_t, std::unique_ptr<Backend>> cache_{kCapacity};
    std::vector<std::uint32_t> retired_;  // oldest first, at most kCapacity
};

// This thread's caches, created on first use and destroyed with the thread.
BackendCache<gpu::OpenClBackend>& cached_opencl();
BackendCache<gpu::WgpuBackend>& cached_wgpu();

// The creators the set-up calls: the GPU back ends' own, or stand-ins of a test.
struct BackendCreators {
    std::function<vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(const gpu::BackendInputs&,
                                                                                      const gpu::OpenClTypeTexts&)>
        opencl = gpu::create_opencl_backend;
    std::function<vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError>(const gpu::BackendInputs&,
                                                                                      const gpu::WgpuCreationValues&)>
        wgpu = gpu::create_wgpu_backend;
};

// Puts `creators` in place for the lifetime of the object (tests); not thread-safe against
// set-ups running meanwhile.
class ScopedBackendCreators {
public:
    explicit ScopedBackendCreators(BackendCreators creators);
    ~ScopedBackendCreators();
    ScopedBackendCreators(const ScopedBackendCreators&) = delete;
    ScopedBackendCreators& operator=(const ScopedBackendCreators&) = delete;

private:
    BackendCreators creators_;
    const BackendCreators* previous_;
};

}  // namespace vantorix_core::stabilization
