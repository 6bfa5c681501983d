#include "vantorix_core/gpu/backends.hpp"

#include "vantorix_core/gpu/wgpu.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "vbase/pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vantorix_core::gpu {

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out;
    motilog::tags_impl::append_debug_text(out, text);
    return out;
}

}  // namespace

std::string OpenClError::debug_text() const {
    switch (kind) {
        case Kind::NotAvailable: return "NotAvailable";
        case Kind::ParamCheck:
            if (message.empty()) return "ParamCheck";
            return fmt::format("ParamCheck({})", debug_quoted(message));
        case Kind::NoUsableDevice: return "NoUsableDevice";
        case Kind::FrameTooSmall: return "FrameTooSmall";
        case Kind::Build: return fmt::format("Build({})", debug_quoted(message));
        case Kind::Unsupported: return fmt::format("Unsupported({})", debug_quoted(message));
        case Kind::Runtime: break;
    }
    return fmt::format("Runtime({})", debug_quoted(message));
}

std::string WgpuInitError::debug_text() const {
    struct Visitor {
        std::string operator()(const RequestDevice& e) const { return fmt::format("RequestDevice({})", debug_quoted(e.error)); }
        std::string operator()(const ParamCheck&) const { return "ParamCheck"; }
        std::string operator()(const NoAvailableAdapter&) const { return "NoAvailableAdapter"; }
        std::string operator()(const NotAvailable&) const { return "NotAvailable"; }
        std::string operator()(const DeviceError& e) const { return fmt::format("DeviceError({})", debug_quoted(e.error)); }
        std::string operator()(const Unsupported& e) const { return fmt::format("Unsupported({})", debug_quoted(e.what)); }
    };
    return std::visit(Visitor{}, value);
}

std::string WgpuFrameError::debug_text() const { return debug_quoted(message); }

void copy_output_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> mapped, std::uint64_t stride,
                      std::uint64_t pitch) {
    if (stride == 0 || pitch < stride) return;
    const std::size_t rows = static_cast<std::size_t>(std::min(out.size() / stride, mapped.size() / pitch));
    vbase::pool::parallel_for(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            std::memcpy(out.data() + row * stride, mapped.data() + row * pitch, static_cast<std::size_t>(stride));
        }
    }, 16);
}

#if !VANTORIX_HAS_WEBGPU
vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_wgpu_backend(const BackendInputs&,
                                                                              const WgpuCreationValues&) {
    return vbase::err(WgpuInitError{WgpuInitError::NotAvailable{}});
}

bool wgpu_compiled_in() { return false; }

std::vector<std::string> wgpu_adapter_names() { return {}; }

std::optional<std::pair<std::string, std::string>> add_preferred_wgpu_adapter() { return std::nullopt; }

bool set_current_wgpu_adapter(std::uint32_t) { return false; }
#endif

}  // namespace vantorix_core::gpu
