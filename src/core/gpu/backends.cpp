#include "vantorix_core/gpu/backends.hpp"

#include "motilog/tags_impl/debug_text.hpp"

#include <fmt/format.h>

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
    };
    return std::visit(Visitor{}, value);
}

vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_wgpu_backend(const BackendInputs&,
                                                                              const WgpuCreationValues&) {
    return vbase::err(WgpuInitError{WgpuInitError::NotAvailable{}});
}

bool wgpu_compiled_in() { return false; }

std::uint32_t cuda_device() { return 0; }

}  // namespace vantorix_core::gpu
