#include "motilog/insta360/detect.hpp"

#include <cstring>
#include <string_view>

namespace motilog::insta360 {

namespace {
constexpr std::string_view kSignature = "8db42d694ccc418790edff439fe026bf";
}  // namespace

bool detect_file(std::span<const std::uint8_t> buffer) {
    // A buffer of the signature alone is no trailer: one byte more is needed.
    if (buffer.size() <= kSignature.size()) return false;
    return std::memcmp(buffer.data() + buffer.size() - kSignature.size(), kSignature.data(), kSignature.size()) == 0;
}

}  // namespace motilog::insta360
