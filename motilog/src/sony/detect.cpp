// Sony file detection from the probe's head-and-tail buffer alone.
#include "motilog/sony/sony.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <string_view>

namespace motilog::sony {

namespace {

constexpr std::string_view kManufacturer = "manufacturer=\"Sony\"";
constexpr std::string_view kModelKey = "modelName=\"";
constexpr std::string_view kLensModelKey = "Lens modelName=\"";
constexpr std::size_t kWindow = 1024;  // bytes from the manufacturer attribute that name the models

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first `modelName="` that is not the tail of `Lens modelName="`: the lens element's name
// must not be taken for the camera's.
std::optional<std::string> camera_model(std::span<const std::uint8_t> window) {
    const std::string_view text = as_text(window);
    constexpr std::string_view kLensPrefix = "Lens ";
    for (std::size_t at = text.find(kModelKey); at != std::string_view::npos; at = text.find(kModelKey, at + 1)) {
        if (at >= kLensPrefix.size() && text.substr(at - kLensPrefix.size(), kLensPrefix.size()) == kLensPrefix)
            continue;
        return util::find_between(window.subspan(at), kModelKey, '"', 0);
    }
    return std::nullopt;
}

}  // namespace

std::optional<SonyState> detect_file(std::span<const std::uint8_t> buffer) {
    const auto at = as_text(buffer).find(kManufacturer);
    if (at == std::string_view::npos) return std::nullopt;
    const auto window = buffer.subspan(at, std::min(kWindow, buffer.size() - at));
    SonyState state;
    state.model = camera_model(window);
    state.lens_model = util::find_between(window, kLensModelKey, '"', 0);
    return state;
}

}  // namespace motilog::sony
