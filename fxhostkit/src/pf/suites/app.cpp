#include "fxhostkit/pf/suites/app.hpp"

#include "fxhostkit/suites.hpp"

#include <mutex>

namespace fxhostkit::pf::suites {

namespace {

constexpr float kChannelMax = 65535.0f;
constexpr float kFallbackGrey = 9830.0f / kChannelMax;

abi::DrawColor read_bg_color() {
    const abi::DrawColor fallback{kFallbackGrey, kFallbackGrey, kFallbackGrey, 1.0f};
    auto suite = acquire_suite(fxhostkit::suites::kApp);
    if (!suite) return fallback;
    abi::AppColor colour{};
    namespace app = abi::app_suite;
    if (!call_suite<app::BgColor>(*suite, app::kBgColor, &colour)) return fallback;
    return {colour.red / kChannelMax, colour.green / kChannelMax, colour.blue / kChannelMax, 1.0f};
}

}  // namespace

abi::DrawColor AppSuite::bg_color() {
    static std::once_flag once;
    static abi::DrawColor colour;
    std::call_once(once, [] { colour = read_bg_color(); });
    return colour;
}

}  // namespace fxhostkit::pf::suites
