// The back-end key, the per-thread back-end caches and the back-end set-up.
#include "vantorix_core/stabilization/mod.hpp"

#include "vantorix_core/gpu/mod.hpp"
#include "vantorix_core/gpu/wgpu.hpp"

#include "vbase/log.hpp"
#include "vbase/thread_slot.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <shared_mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <type_traits>

namespace vantorix_core::stabilization {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::stabilization";

// Appends a value's little-endian bytes.
class HashInput {
public:
    // The number of bytes follows from the deduced type, so changing a field's type changes the
    // hash even when its value stays the same.
    template <typename T>
    void add(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::array<unsigned char, sizeof(T)> bytes{};
        std::memcpy(bytes.data(), &value, sizeof(T));  // the targets are little-endian
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    // Widened to 64 bits, so a handle takes eight bytes whatever the pointer size is.
    void add_handle(const void* handle) { add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle))); }
    // Covers the bytes in the order they were added; the same values added in another order give
    // another result.
    std::uint32_t crc() const {
        return static_cast<std::uint32_t>(
            ::crc32(0L, reinterpret_cast<const Bytef*>(data_.data()), static_cast<uInt>(data_.size())));
    }

private:
    std::vector<unsigned char> data_;
};

using gpu::current_failure_text;
using gpu::opencl_takes;
using gpu::switched_off;
using gpu::wgpu_takes;

// Kept in plain characters: a thread-local object with a destructor would keep the library
// loaded for as long as the host's thread lives.
std::string_view thread_text() {
    struct Text {
        char chars[32];
        std::uint8_t size;
    };
    // Made once per thread, on its first call. The lambda builds the text with ordinary strings,
    // but only the plain `Text` stays behind in thread storage.
    thread_local const Text text = [] {
        std::ostringstream out;
        out << std::this_thread::get_id();
        const std::string made = out.str();
        Text t{};
        // Text longer than 32 characters is cut, which keeps the copy within the array and the
        // size within eight bits.
        t.size = static_cast<std::uint8_t>(std::min(made.size(), sizeof t.chars));
        std::memcpy(t.chars, made.data(), t.size);
        return t;
    }();
    // The view points into this thread's storage, so it must not be kept beyond the thread's life.
    return {text.chars, text.size};
}

// Built on first use, so it does not depend on the initialisation order of other static objects.
const BackendCreators& default_creators() {
    static const BackendCreators creators;
    return creators;
}

// Null stands for the default creators; otherwise it points into a living `ScopedBackendCreators`.
std::atomic<const BackendCreators*> g_creators{nullptr};

const BackendCreators& creators() {
    // Acquire pairs with the release of the exchange that installs a set, so a thread that sees
    // the pointer also sees the finished creators behind it.
    const BackendCreators* c = g_creators.load(std::memory_order_acquire);
    return c ? *c : default_creators();
}

std::string buffer_sizes_text(const gpu::FrameBuffers& buffers) {
    return fmt::format("{} -> {}", buffers.input.size, buffers.output.size);
}

template <typename Pixel>
gpu::BackendInputs backend_inputs(const Stabilization& stabilization, const KernelParams& params,
                                  const gpu::FrameBuffers& buffers) {
    return gpu::BackendInputs{.params = params,
                              .lens_model = stabilization.compute_params.distortion_model,
                              .digital_lens = stabilization.compute_params.digital_lens,
                              .buffers = buffers,
                              .drawing_len = stabilization.overlay_buffer.buffer.data.size()};
}

// True when the OpenCL stage recorded a back end.
template <typename Pixel>
bool init_opencl(Stabilization& stabilization, std::uint32_t key, std::int64_t timestamp_us,
                 const gpu::FrameBuffers& buffers) {
    // False here and below sends `init_backends` on to the wgpu stage.
    if (switched_off("NO_OPENCL") || !opencl_takes(buffers.input.data)) return false;
    auto& cache = cached_opencl();
    // A retired key has already failed on this thread, so building its back end again is not
    // tried.
    if (cache.retired(key)) return false;
    if (cache.contains(key)) {
        // This thread already has a back end for the key, so recording it is enough and no kernel
        // parameters are built.
        stabilization.back_end_state = {BackEndState::Kind::OpenCL, key};
        return true;
    }
    // Building the parameters or the back end may throw. Whatever is thrown is logged and treated
    // like a returned error, so the wgpu stage still gets its turn.
    try {
        const KernelParams params = build_kernel_params<Pixel>(stabilization, timestamp_us, buffers).kernel_params;
        auto created =
            creators().opencl(backend_inputs<Pixel>(stabilization, params, buffers), PixelFormat<Pixel>::kOpenCl);
        if (!created) {
            const gpu::OpenClError& error = created.error();
            // A build without OpenCL is no failure of this frame.
            if (error.kind == gpu::OpenClError::Kind::NotAvailable) {
                VLOG_DEBUG(kLogTarget, "OpenCL is not available");
            } else {
                VLOG_ERROR(kLogTarget, "OpenCL error init_backends: {}", error.debug_text());
            }
            // Stored in the state that `init_backends` has set to `None` for this key, so the
            // reason remains if wgpu does not take the frame either.
            if (error.refusal) stabilization.back_end_state.refusal = error.refusal;
            cache.clear();
            return false;
        }
        // The cache is filled before the state is recorded below; an exception in between must not
        // leave a state that names a back end the thread does not hold.
        cache.put(key, std::move(created).value());
    } catch (...) {
        VLOG_ERROR(kLogTarget, "Failed to initialize OpenCL {}", current_failure_text());
        cache.clear();
        return false;
    }
    stabilization.back_end_state = {BackEndState::Kind::OpenCL, key};
    // The key text is formatted anew for this message, so the level is tested first to spare that
    // work.
    if (vbase::log::enabled(vbase::log::Level::Info)) {
        VLOG_INFO(kLogTarget, "Initialized OpenCL for {}, key: {}", buffer_sizes_text(buffers),
                  backend_cache_key(stabilization, timestamp_us, buffers, PixelFormat<Pixel>::kName));
    }
    // Only one kind of back end is kept per thread: once OpenCL has taken over, this thread's wgpu
    // ones are released.
    cached_wgpu().clear();
    return true;
}

template <typename Pixel>
void init_wgpu(Stabilization& stabilization, std::uint32_t key, std::int64_t timestamp_us,
               const gpu::FrameBuffers& buffers) {
    // Returning without a result leaves the `None` state for this key in place, so the frame has
    // no GPU back end.
    if (switched_off("NO_WGPU") || !wgpu_takes(buffers.input.data)) return;
    auto& cache = cached_wgpu();
    if (cache.retired(key)) return;
    if (cache.contains(key)) {
        stabilization.back_end_state = {BackEndState::Kind::Wgpu, key};
        return;
    }
    try {
        // The parameters are needed only to create a back end, so they are built after the cache
        // has been found not to have the key.
        const KernelParams params = build_kernel_params<Pixel>(stabilization, timestamp_us, buffers).kernel_params;
        auto created = creators().wgpu(backend_inputs<Pixel>(stabilization, params, buffers), PixelFormat<Pixel>::kWgpu);
        if (!created) {
            const gpu::WgpuInitError& error = created.error();
            if (std::holds_alternative<gpu::WgpuInitError::NotAvailable>(error.value)) {
                VLOG_DEBUG(kLogTarget, "wgpu is not available");
            } else {
                VLOG_ERROR(kLogTarget, "Failed to initialize wgpu {}", error.debug_text());
            }
            // Replaces a refusal that the OpenCL stage may have stored just before.
            if (const auto* refused = std::get_if<gpu::WgpuInitError::FrameRefused>(&error.value)) {
                stabilization.back_end_state.refusal = refused->refusal;
            }
            cache.clear();
            return;
        }
        cache.put(key, std::move(created).value());
    } catch (...) {
        VLOG_ERROR(kLogTarget, "Failed to initialize wgpu {}", current_failure_text());
        cache.clear();
        return;
    }
    // Recorded only after `put` has succeeded, as in the OpenCL stage.
    stabilization.back_end_state = {BackEndState::Kind::Wgpu, key};
    if (vbase::log::enabled(vbase::log::Level::Info)) {
        VLOG_INFO(kLogTarget, "Initialized wgpu for {} | key: {}", buffer_sizes_text(buffers),
                  backend_cache_key(stabilization, timestamp_us, buffers, PixelFormat<Pixel>::kName));
    }
    // The counterpart of the OpenCL stage: this thread's OpenCL back ends go once wgpu has taken
    // over.
    cached_opencl().clear();
}

}  // namespace

// Reduces a buffer description to what a back end depends on: the size, the rectangle, the
// rotation and the graphics handles. Each kind adds its own handles; a kind without a branch here
// contributes only the geometry. A field that is left out lets buffers differing in it share a
// back end, so a new field that matters when a back end is built has to be added.
std::uint32_t cache_hash(const gpu::FrameBufferDescription& d) {
    using K = gpu::FrameBufferKind;
    HashInput in;
    in.add(d.size.width);
    in.add(d.size.height);
    in.add(d.size.stride);
    if (d.rect) {
        in.add(d.rect->x);
        in.add(d.rect->y);
        in.add(d.rect->w);
        in.add(d.rect->h);
    }
    // No rotation hashes like a rotation of 0, so the two share a key.
    in.add(d.rotation.value_or(0.0f));
    // With `texture_copy` set, the texture or buffer handle stays out of the hash. Two DirectX 11
    // frames with different textures but the same geometry, device and context then get one hash;
    // without it they get two.
    const bool with_texture = !d.texture_copy;
    if (const auto* b = d.data.get_if<K::OpenCL>()) {
        in.add_handle(b->queue);
    } else if (const auto* b = d.data.get_if<K::DirectX11>()) {
        if (with_texture) in.add_handle(b->texture);
        in.add_handle(b->device);
        in.add_handle(b->device_context);
    } else if (const auto* b = d.data.get_if<K::OpenGL>()) {
        if (with_texture) in.add(b->texture);
        in.add_handle(b->context);
    } else if (const auto* b = d.data.get_if<K::Vulkan>()) {
        if (with_texture) in.add(b->texture);
        in.add(b->instance);
        in.add(b->device);
        in.add(b->physical_device);
    } else if (const auto* b = d.data.get_if<K::CUDABuffer>()) {
        if (with_texture) in.add_handle(b->buffer);
        // The handle alone does not tell which CUDA device is in use, so the current one is added.
        in.add(gpu::cuda_device());
    }
    return in.crc();
}

// Puts the buffer hashes, lens models, interpolation, kernel flags, sizes, pixel type and thread
// into one text. Its hash is what the caches and the recorded state compare, and the text itself
// appears in the log. The thread is part of it, so the same frame set-up on two threads gives two
// different texts.
std::string backend_cache_key(const Stabilization& stabilization, std::int64_t timestamp_us,
                              const gpu::FrameBuffers& buffers, std::string_view pixel_type) {
    HashInput pair;
    // Input before output: swapping the two buffers has to give a different key.
    pair.add(cache_hash(buffers.input));
    pair.add(cache_hash(buffers.output));
    const ComputeParams& p = stabilization.compute_params;
    // The flags are those of the frame at this timestamp. The background bit is masked out, so
    // switching the background fill on or off does not call for another back end.
    const std::int32_t flags =
        compute_kernel_flags(stabilization, frame_index_at(stabilization, timestamp_us), buffers) &
        ~kernel_flags::kFillWithBackground;
    return fmt::format("{}|{}|{}|{}|{}|({}, {})|({}, {})|{}|{}|{}", pair.crc(),
                       DistortionModel::name(p.distortion_model), DistortionModel::name(p.digital_lens),
                       static_cast<int>(stabilization.interpolation), flags, stabilization.input_size.first,
                       stabilization.input_size.second, stabilization.output_size.first,
                       stabilization.output_size.second, interpolation_kind_name(stabilization.interpolation),
                       pixel_type, thread_text());
}

std::uint32_t backend_cache_key_hash(const Stabilization& stabilization, std::int64_t timestamp_us,
                                     const gpu::FrameBuffers& buffers, std::string_view pixel_type) {
    const std::string key = backend_cache_key(stabilization, timestamp_us, buffers, pixel_type);
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size())));
}

BackendCache<gpu::OpenClBackend>& cached_opencl() {
    // One cache per thread: the reference is the calling thread's own and must not be passed to
    // another.
    static vbase::ThreadSlot<BackendCache<gpu::OpenClBackend>> caches;
    return caches.get();
}

BackendCache<gpu::WgpuBackend>& cached_wgpu() {
    static vbase::ThreadSlot<BackendCache<gpu::WgpuBackend>> caches;
    return caches.get();
}

// Installs the address of its own member, so the object must stay where it is while it is active.
// The exchange returns the set that was active before, which allows nesting.
ScopedBackendCreators::ScopedBackendCreators(BackendCreators creators)
    : creators_(std::move(creators)), previous_(g_creators.exchange(&creators_, std::memory_order_acq_rel)) {}

// Restores what was active at construction, so nested objects have to end in reverse order. It
// does not wait for threads that have already fetched the reference, so their calls must be over
// by then.
ScopedBackendCreators::~ScopedBackendCreators() { g_creators.store(previous_, std::memory_order_release); }

bool thread_holds_recorded(const BackEndState& state) {
    // A key that failed on this thread's back end is known here too: its frames stay on the CPU.
    switch (state.kind) {
        case BackEndState::Kind::OpenCL: return cached_opencl().contains(state.key) || cached_opencl().retired(state.key);
        case BackEndState::Kind::Wgpu: return cached_wgpu().contains(state.key) || cached_wgpu().retired(state.key);
        case BackEndState::Kind::None: break;
    }
    // With kind `None` there is no back end to hold, so any thread may rely on the state.
    return true;
}

// Makes sure a back end for this frame set-up is recorded, trying OpenCL first and wgpu second.
// The result is left in `back_end_state`: the kind that succeeded, or `None` together with the
// key.
template <typename Pixel>
void init_backends(Stabilization& stabilization, std::int64_t timestamp_us, const gpu::FrameBuffers& buffers) {
    const std::uint32_t key = backend_cache_key_hash(stabilization, timestamp_us, buffers, PixelFormat<Pixel>::kName);
    // The usual way out when nothing has changed. It also covers a recorded `None`, so a set-up
    // that found no back end is not tried again for each frame, only after the key changes or the
    // state is reset.
    if (stabilization.back_end_state.key_hash() == key && thread_holds_recorded(stabilization.back_end_state)) return;
    // Until a stage succeeds: tried for this key, none found.
    stabilization.back_end_state = {BackEndState::Kind::None, key};
    if (init_opencl<Pixel>(stabilization, key, timestamp_us, buffers)) return;
    init_wgpu<Pixel>(stabilization, key, timestamp_us, buffers);
}

void set_device(Stabilization& stabilization, std::int64_t index, std::int64_t timestamp_us,
                const gpu::FrameBuffers& buffers, std::string_view pixel_type) {
    // Results tied to the former device are dropped first, so each early return below leaves
    // neither an old label nor an old back end recorded.
    stabilization.frame_params_cache.clear();
    stabilization.backend_label.reset();
    stabilization.back_end_state = BackEndState::none();
    // Another device is worth a try for keys whose back ends failed on this one.
    cached_opencl().forgive_retired();
    cached_wgpu().forgive_retired();
    const std::uint32_t key = backend_cache_key_hash(stabilization, timestamp_us, buffers, pixel_type);
    // A negative index selects no GPU device. `init_backends` later finds this key already
    // recorded with `None` and returns at once.
    if (index < 0) {
        cached_opencl().clear();
        cached_wgpu().clear();
        // Kind None for this key: the frames of the key render on the CPU path.
        stabilization.back_end_state = {BackEndState::Kind::None, key};
        return;
    }
    gpu::GpuDeviceNames& names = gpu::gpu_device_names();
    std::string name;
    std::size_t first_wgpu = 0;
    {
        // The lock covers only the reading of the list. The name is copied, so it stays valid
        // while the device is being selected, after the lock has been released.
        const std::shared_lock lock(names.mutex);
        // The index is not negative at this point, so the cast keeps its value. One beyond the
        // list selects nothing, and the label stays empty.
        if (static_cast<std::uint64_t>(index) >= names.names.size()) return;
        name = names.names[static_cast<std::size_t>(index)];
        const auto is_wgpu = [](const std::string& n) { return n.size() > 5 && n.starts_with("[wgpu]"); };
        while (first_wgpu < names.names.size() && !is_wgpu(names.names[first_wgpu])) ++first_wgpu;
    }
    if (name.starts_with("[OpenCL]")) {
        try {
            // The label is set only on success, so an empty label after the call means that no
            // device was selected.
            if (gpu::select_opencl_device(static_cast<std::size_t>(index), name, buffers)) {
                stabilization.backend_label = "opencl";
            }
        } catch (...) {
            VLOG_ERROR(kLogTarget, "Failed to set OpenCL device {}: {}", name, current_failure_text());
        }
    } else if (name.size() > 5 && name.starts_with("[wgpu]")) {
        // WebGPU entries follow the OpenCL ones; their position among themselves is the
        // adapter's position in the adapter list.
        if (static_cast<std::int64_t>(first_wgpu) > index) return;
        // With two OpenCL entries followed by two wgpu ones, index 3 gives `first_wgpu` 2 and so
        // adapter 1.
        if (gpu::set_current_wgpu_adapter(static_cast<std::uint32_t>(index - static_cast<std::int64_t>(first_wgpu)))) {
            stabilization.backend_label = "wgpu";
        } else {
            VLOG_ERROR(kLogTarget, "Failed to set wgpu device {}", name);
        }
    }
}

// The template is defined in a source file, so each pixel type used elsewhere needs its
// instantiation here, or the program does not link.
template void init_backends<RGBA8>(Stabilization&, std::int64_t, const gpu::FrameBuffers&);
template void init_backends<RGBA16>(Stabilization&, std::int64_t, const gpu::FrameBuffers&);
template void init_backends<RGBAf16>(Stabilization&, std::int64_t, const gpu::FrameBuffers&);
template void init_backends<RGBAf>(Stabilization&, std::int64_t, const gpu::FrameBuffers&);

}  // namespace vantorix_core::stabilization
