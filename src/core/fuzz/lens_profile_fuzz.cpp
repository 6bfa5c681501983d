// A lens profile from arbitrary text. A profile that reads must write JSON that reads back to
// the same profile, before and after its interpolations are resolved, and a parsed value of
// the same text must give the same profile.
#include "fuzz_support.hpp"

#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vbase/json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using vantorix_core::LensProfile;

// Arrays and objects that the profile reader keeps open at once, at most.
constexpr std::size_t kReaderMaxNesting = 127;

[[noreturn]] void fail_with(std::string_view stage, const std::string& what) {
    fuzz_support::fail(std::string(stage) + ": " + what);
}

// The most arrays and objects open at once in a value; values here nest a few levels deeper
// than the reader takes at most, so the recursion stays shallow.
std::size_t nesting(const vbase::Json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& element : value) deepest = std::max(deepest, nesting(element));
    return deepest + 1;
}

// The written text of `profile` reads back and writes the same text again.
//
// One exception: a resolved interpolation is a copy of the whole profile two levels further
// down, so a profile whose free values already nest close to the reader's limit writes text
// nested beyond it, which the reader refuses as it refuses any text that deep.
void check_round_trip(const LensProfile& profile, std::string_view stage) {
    const vbase::Json value = profile.serialize();
    const std::string written = value.dump();
    const auto back = LensProfile::load_from_json(written);
    if (!back && nesting(value) > kReaderMaxNesting && back.error().message == "recursion limit exceeded") return;
    if (!back) fail_with(stage, "the written profile does not read back: " + back.error().to_string());
    // Texts rather than values, so that a limit that came out NaN compares equal.
    if (back->serialize().dump() != written) fail_with(stage, "the written profile reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = LensProfile::load_from_json(text);
    if (!loaded) {
        (void)loaded.error().to_string();
        return 0;
    }
    LensProfile& profile = *loaded;
    check_round_trip(profile, "as read");

    if (auto value = vbase::parse_json(text)) {
        auto from_value = LensProfile::deserialize(*value);
        if (!from_value) fuzz_support::fail("the text reads but its parsed value does not: " + from_value.error().to_string());
        from_value->recompute_radial_distortion_limit();
        if (from_value->serialize().dump() != profile.serialize().dump()) {
            fuzz_support::fail("the text and its parsed value read to different profiles");
        }
    }

    (void)profile.display_name();
    (void)profile.swapped_orientation();
    (void)profile.expand_compatible_settings();
    const vantorix_core::LensProfileDatabase empty;
    profile.resolve_interpolations(empty);
    check_round_trip(profile, "with its interpolations resolved");
    return 0;
}
