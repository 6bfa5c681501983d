// GPU start-up, OpenCL device selection and the process-wide context cache.
#include "vantorix_core/gpu/mod.hpp"

#include "vantorix_core/gpu/mod_pvt.hpp"
#include "vantorix_core/gpu/wgpu.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace vantorix_core::gpu {

namespace {

constexpr std::string_view kGpuTarget = "vantorix_core::gpu";
constexpr std::string_view kOpenClTarget = "vantorix_core::gpu::opencl";
constexpr std::string_view kNoFailureText = "(no message)";

// Keywords of preferred devices, best first, matched in the lower-cased "platform device".
constexpr std::array<std::string_view, 7> kDeviceKeywords = {
    "nvidia", "quadro", "radeon", "geforce", "firepro", "accelerated parallel processing", "graphics",
};
// The capacity of the array that list_devices hands to OpenCL: devices past the 64th of a platform
// are neither ranked nor counted in a flat index.
constexpr cl_uint kMaxDevicesPerPlatform = 64;
constexpr std::string_view kExcludedDevice = "Microsoft Basic Render Driver";

// Type bits admitted besides GPUs and accelerators; 0 unless a ScopedExtraDeviceTypes is alive.
// The word guards no other data, so relaxed ordering is enough.
std::atomic<cl_device_type> g_extra_device_types{0};

cl_device_type considered_types() {
    return CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR | g_extra_device_types.load(std::memory_order_relaxed);
}

OpenClError cl_error(std::string_view call, cl_int status) {
    return OpenClError{.kind = OpenClError::Kind::Runtime,
                       .message = fmt::format("{}: {}", call, opencl::status_name(status))};
}

// Decodes each sequence to its code point instead of checking byte patterns alone, because
// overlong forms and surrogates are made of plausible bytes. For E2 82 AC the lead gives 2, then
// (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC, which is at least 0x800 and so passes. An
// empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap. A sequence cut off by the end
        // of the text is refused before its bytes are read.
        if (extra > text.size() - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point that needs `extra` continuation bytes. C0 80 decodes to 0, below
        // 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a
        // surrogate.
        constexpr std::array<std::uint32_t, 4> kMin = {0, 0x80, 0x800, 0x10000};
        if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

vbase::Result<std::vector<cl_platform_id>, OpenClError> list_platforms() {
    const auto& api = opencl::cl();
    cl_uint count = 0;
    cl_int status = api.get_platform_ids(0, nullptr, &count);
    if (status != CL_SUCCESS) return vbase::err(cl_error("clGetPlatformIDs", status));
    std::vector<cl_platform_id> platforms(count);
    if (count == 0) return platforms;
    status = api.get_platform_ids(count, platforms.data(), &count);
    if (status != CL_SUCCESS) return vbase::err(cl_error("clGetPlatformIDs", status));
    platforms.resize(count);
    return platforms;
}

// The platform listing must work where selection runs at all: its failure is a broken
// invariant, which the callers' guards catch.
std::vector<cl_platform_id> platforms_or_fail() {
    auto platforms = list_platforms();
    if (!platforms) vbase::fail(fmt::format("Failed to list OpenCL platforms: {}", platforms.error().debug_text()));
    return std::move(platforms).value();
}

// A failed query gives an empty list. That covers the ordinary case of a platform without a device
// of the considered types, which OpenCL reports as an error status, and lets the callers' loops
// move on to the next platform.
std::vector<cl_device_id> list_devices(cl_platform_id platform) {
    std::vector<cl_device_id> devices(kMaxDevicesPerPlatform);
    cl_uint count = 0;
    const cl_int status =
        opencl::cl().get_device_ids(platform, considered_types(), kMaxDevicesPerPlatform, devices.data(), &count);
    if (status != CL_SUCCESS) return {};
    // OpenCL reports how many devices match, which can be more than the array holds: for 70
    // matches the list keeps 64.
    devices.resize(std::min(count, kMaxDevicesPerPlatform));
    return devices;
}

// Serves platforms and devices alike: one call asks for the length, a second fetches the text. The
// reported length includes the terminating NUL, which is stripped at the end so that the text can
// be joined and searched as a std::string.
template <typename Get, typename Handle>
vbase::Result<std::string, OpenClError> info_text(Get get, Handle handle, cl_uint param, std::string_view call) {
    std::size_t size = 0;
    cl_int status = get(handle, param, 0, nullptr, &size);
    if (status != CL_SUCCESS) return vbase::err(cl_error(call, status));
    std::string text(size, '\0');
    if (size > 0) {
        status = get(handle, param, size, text.data(), nullptr);
        if (status != CL_SUCCESS) return vbase::err(cl_error(call, status));
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

vbase::Result<std::string, OpenClError> platform_text(cl_platform_id platform, cl_platform_info param) {
    return info_text(opencl::cl().get_platform_info, platform, param, "clGetPlatformInfo");
}

vbase::Result<std::string, OpenClError> device_text(cl_device_id device, cl_device_info param) {
    return info_text(opencl::cl().get_device_info, device, param, "clGetDeviceInfo");
}

// Touches A to Z alone, so the result does not depend on the locale and multi-byte UTF-8
// characters stay whole.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Shows a failed query as Err(...) within the log line, so one unreadable platform text does not
// cut the listing short.
std::string result_text(const vbase::Result<std::string, OpenClError>& r) {
    return r ? fmt::format("Ok({:?})", *r) : fmt::format("Err({})", r.error().debug_text());
}

void log_device_listing() {
    const auto platforms = list_platforms();
    if (!platforms) return;
    for (cl_platform_id platform : *platforms) {
        std::vector<std::string> names;
        for (cl_device_id device : list_devices(platform)) {
            if (auto name = device_text(device, CL_DEVICE_NAME)) names.push_back(std::move(name).value());
        }
        VLOG_DEBUG(kOpenClTarget, "OpenCL devices: {} {} {}", result_text(platform_text(platform, CL_PLATFORM_NAME)),
                   result_text(platform_text(platform, CL_PLATFORM_VERSION)), names);
    }
}

// The platform travels with the device because its name goes into the descriptions and the cached
// record needs it too.
struct Choice {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
};

// The keyword loop is the outermost, so rank beats enumeration order: a device matching "radeon"
// on the second platform wins over one matching "graphics" on the first. Within one keyword the
// first device listed wins. The platform's name takes part in the match, so a keyword found there
// admits any listed device of that platform. A name that cannot be read counts as empty text.
std::optional<Choice> choose_by_keyword() {
    for (std::string_view keyword : kDeviceKeywords) {
        for (cl_platform_id platform : platforms_or_fail()) {
            const std::string platform_name = platform_text(platform, CL_PLATFORM_NAME).value_or(std::string());
            for (cl_device_id device : list_devices(platform)) {
                const std::string text =
                    lower_ascii(platform_name + " " + device_text(device, CL_DEVICE_NAME).value_or(std::string()));
                if (text.find(keyword) != std::string::npos) return Choice{platform, device};
            }
        }
    }
    return std::nullopt;
}

// Fallback for when no keyword matches. Accelerators are in the device list but are passed over
// here unless the extra types admit them, so otherwise they can win by keyword alone. A device
// whose type cannot be read is skipped.
std::optional<Choice> choose_first_gpu() {
    const cl_device_type extra = g_extra_device_types.load(std::memory_order_relaxed);
    for (cl_platform_id platform : platforms_or_fail()) {
        for (cl_device_id device : list_devices(platform)) {
            cl_device_type type = 0;
            if (opencl::cl().get_device_info(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) continue;
            if (type == CL_DEVICE_TYPE_GPU || (type & extra) != 0) return Choice{platform, device};
        }
    }
    return std::nullopt;
}

// Hands the caller one reference to the new context, to be released or passed to the cache. An
// empty property list goes in as a null pointer, because a list that is given has to end in 0.
vbase::Result<cl_context, OpenClError> make_context(cl_device_id device, const FrameBuffers* buffers) {
    const std::vector<cl_context_properties> properties = opencl_context_properties(buffers);
    cl_int status = CL_SUCCESS;
    cl_context context = opencl::cl().create_context(properties.empty() ? nullptr : properties.data(), 1, &device,
                                                     nullptr, nullptr, &status);
    if (status != CL_SUCCESS || context == nullptr) return vbase::err(cl_error("clCreateContext", status));
    return context;
}

}  // namespace

namespace detail {

// The new types replace the old ones rather than add to them. The destructor puts the old ones
// back, so nested scopes must end in reverse order of their creation.
ScopedExtraDeviceTypes::ScopedExtraDeviceTypes(cl_device_type types)
    : previous_(g_extra_device_types.exchange(types, std::memory_order_relaxed)) {}

ScopedExtraDeviceTypes::~ScopedExtraDeviceTypes() { g_extra_device_types.store(previous_, std::memory_order_relaxed); }

}  // namespace detail

// Rethrows the exception in flight to learn its type, which is why it works from a catch (...)
// block. With no exception being handled, the bare throw would end the process through
// std::terminate.
std::string current_failure_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(kNoFailureText);
    }
}

// The value is not read as yes or no: NO_OPENCL=0 switches OpenCL off just as NO_OPENCL=1 does,
// while an unset variable, an empty value or invalid UTF-8 leaves it on.
bool switched_off(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' && is_valid_utf8(value);
}

std::uint32_t frame_buffers_key(const FrameBuffers& buffers) {
    std::array<unsigned char, 8> bytes{};
    const std::uint32_t input = stabilization::cache_hash(buffers.input);
    const std::uint32_t output = stabilization::cache_hash(buffers.output);
    // The shifts fix the byte order whatever the machine's own is: a hash of 0x11223344 is stored
    // as 44 33 22 11.
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(input >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(output >> (8 * i));
    }
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Takes over one reference to `next.context` when that differs from the context held. When it is
// the same context, nothing is released and the record goes on using the reference it already has,
// so the caller must not have retained another one for the cache.
void OpenClContextCache::store(const CachedOpenClContext& next) {
    if (record && record->context != nullptr && record->context != next.context) {
        opencl::cl().release_context(record->context);
    }
    record = next;
}

OpenClContextCache& opencl_context_cache() {
    static OpenClContextCache cache;
    return cache;
}

GpuDeviceNames& gpu_device_names() {
    static GpuDeviceNames names;
    return names;
}

// Looks at the input's kind alone; an OpenGL or DirectX output beside a host-memory input adds
// nothing. The OpenGL handles are fetched at the time of the call and not taken from the buffer
// description, so the result depends on what is current then.
std::vector<cl_context_properties> opencl_context_properties(const FrameBuffers* buffers) {
    if (buffers == nullptr) return {};
    const FrameBufferKind& kind = buffers->input.data;
    if (const auto* dx = kind.get_if<FrameBufferKind::DirectX11>()) {
        return {opencl::kClContextD3d11DeviceKhr, reinterpret_cast<cl_context_properties>(dx->device), 0};
    }
    if (kind.is<FrameBufferKind::OpenGL>()) {
        const auto& api = opencl::cl();
        return {opencl::kClGlContextKhr, reinterpret_cast<cl_context_properties>(api.gl_current_context()),
                opencl::kClWglHdcKhr, reinterpret_cast<cl_context_properties>(api.gl_current_dc()), 0};
    }
    return {};
}

// Selects, creates and describes before it touches the cache, so a failure on the way leaves the
// earlier record in place. The caller must not hold the cache's mutex, which is locked exclusively
// here.
vbase::Result<std::pair<std::string, std::string>, OpenClError> rank_opencl_devices(const FrameBuffers* buffers) {
    const bool debug = vbase::log::enabled(vbase::log::Level::Debug);
    if (debug) log_device_listing();

    std::optional<Choice> choice = choose_by_keyword();
    if (!choice) choice = choose_first_gpu();
    if (!choice) return vbase::err(OpenClError{.kind = OpenClError::Kind::NoUsableDevice, .message = {}});

    if (debug) {
        VTRY(const std::string platform_name, platform_text(choice->platform, CL_PLATFORM_NAME));
        VTRY(const std::string extensions, platform_text(choice->platform, CL_PLATFORM_EXTENSIONS));
        VTRY(const std::string vendor, device_text(choice->device, CL_DEVICE_VENDOR));
        VTRY(const std::string name, device_text(choice->device, CL_DEVICE_NAME));
        VLOG_DEBUG(kOpenClTarget, "OpenCL Platform: {}, ext: {} Device: {} {}", platform_name, extensions, vendor, name);
    }

    VTRY(cl_context context, make_context(choice->device, buffers));
    // The lambda gives VTRY a function to return from, so that a failed text query comes back here
    // and the context can be released.
    auto described = [&]() -> vbase::Result<std::pair<std::string, std::string>, OpenClError> {
        VTRY(const std::string vendor, device_text(choice->device, CL_DEVICE_VENDOR));
        VTRY(const std::string name, device_text(choice->device, CL_DEVICE_NAME));
        VTRY(const std::string platform_name, platform_text(choice->platform, CL_PLATFORM_NAME));
        return std::pair{fmt::format("{} {}", vendor, name), fmt::format("[OpenCL] {} {}", platform_name, name)};
    }();
    if (!described) {
        // The cache has not taken the context yet, so this path gives the reference back itself.
        opencl::cl().release_context(context);
        return vbase::err(described.error());
    }

    // The lock is taken after the slow OpenCL calls and spans just the swap of the record.
    OpenClContextCache& cache = opencl_context_cache();
    const std::unique_lock lock(cache.mutex);
    cache.store({choice->device, context, choice->platform, buffers ? frame_buffers_key(*buffers) : 0});
    return std::move(described).value();
}

// Counts devices across platforms in enumeration order, leaving out the excluded one without
// giving it a number. With two devices on the first platform and one on the second, index 2 means
// the second platform's device; index 3 finds nothing and gives false. `name` serves the error
// message and plays no part in the choice.
bool select_opencl_device(std::size_t index, const std::string& name, const FrameBuffers& buffers) {
    constexpr std::string_view kTarget = "vantorix_core::stabilization";
    std::optional<Choice> choice;
    std::size_t count = 0;
    for (cl_platform_id platform : platforms_or_fail()) {
        for (cl_device_id device : list_devices(platform)) {
            if (device_text(device, CL_DEVICE_NAME).value_or(std::string()).find(kExcludedDevice) != std::string::npos) {
                continue;
            }
            if (!choice && count == index) choice = Choice{platform, device};
            ++count;
        }
        if (choice) break;
    }
    // Gathers each failure after the search into one result, so that a single place logs it and
    // turns it into false.
    auto selected = [&]() -> vbase::Result<void, OpenClError> {
        if (!choice) return vbase::err(OpenClError{.kind = OpenClError::Kind::NoUsableDevice, .message = {}});
        if (vbase::log::enabled(vbase::log::Level::Debug)) {
            VTRY(const std::string platform_name, platform_text(choice->platform, CL_PLATFORM_NAME));
            VTRY(const std::string vendor, device_text(choice->device, CL_DEVICE_VENDOR));
            VTRY(const std::string device_name, device_text(choice->device, CL_DEVICE_NAME));
            VLOG_DEBUG(kOpenClTarget, "OpenCL Platform: {}, Device: {} {}", platform_name, vendor, device_name);
        }
        VTRY(cl_context context, make_context(choice->device, &buffers));
        OpenClContextCache& cache = opencl_context_cache();
        const std::unique_lock lock(cache.mutex);
        cache.store({choice->device, context, choice->platform, frame_buffers_key(buffers)});
        return {};
    }();
    if (!selected) VLOG_ERROR(kTarget, "Failed to set OpenCL device {}: {}", name, selected.error().debug_text());
    return selected.has_value();
}

// OpenCL comes first, and its success ends the function without a look at wgpu. An error result
// and an exception are both logged and fall through to wgpu, so a throwing driver does not stop
// start-up. The null frame buffers mean that the context is made without sharing properties and
// stored under key 0.
std::optional<std::pair<std::string, std::string>> initialize_gpu_backends() {
    if (!switched_off("NO_OPENCL")) {
        try {
            auto ranked = rank_opencl_devices(nullptr);
            if (ranked) return std::move(ranked).value();
            VLOG_ERROR(kGpuTarget, "OpenCL error init: {}", ranked.error().debug_text());
        } catch (...) {
            VLOG_ERROR(kGpuTarget, "Failed to initialize OpenCL {}", current_failure_text());
        }
    }
    if (switched_off("NO_WGPU")) return std::nullopt;
    try {
        if (auto preferred = add_preferred_wgpu_adapter()) return preferred;
        VLOG_ERROR(kGpuTarget, "wgpu init error");
    } catch (...) {
        VLOG_ERROR(kGpuTarget, "Failed to initialize wgpu {}", current_failure_text());
    }
    return std::nullopt;
}

}  // namespace vantorix_core::gpu
