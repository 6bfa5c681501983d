// The GPMF walk over arbitrary bytes in both group modes, with every value read and
// formatted, then the orientation and quaternion steps over the decoded tags. The first byte
// chooses the mode, the camera model and the time base.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "tag_text.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::array<const char*, 4> kModels{nullptr, "HERO6 Black", "HERO7 Silver", "HERO5 Black"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const bool inherit = control & 1;
    std::string sink;

    motilog::ParseOptions options;
    auto tags = motilog::gopro::klv::parse_gpmf_tags(bytes, motilog::tags_impl::TagGroup::Default, inherit, options);
    if (!tags) return 0;

    motilog::GoProState state;
    if (const char* model = kModels[(control >> 1) % kModels.size()]) state.model = model;
    // Two payloads of the same tags, so that the quaternion step sees a next payload.
    std::vector<motilog::TelemetrySample> samples(2);
    for (auto& sample : samples) {
        sample.tag_map = *tags;
        motilog::gopro::apply_imu_orientation(state, *sample.tag_map);
    }
    const std::optional<double> frame_rate = control & 8 ? std::optional(29.97) : std::nullopt;
    motilog::gopro::add_quaternion_data(state, samples, frame_rate, options);
    motilog::fuzzing::format_samples(samples, sink);

    // The complex-type expansion over the same bytes as text.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 256));
    if (const auto expanded = motilog::gopro::klv::expand_gpmf_complex_type(text))
        if (expanded->size() > motilog::gopro::klv::kMaxComplexTypeLength) std::abort();
    return 0;
}
