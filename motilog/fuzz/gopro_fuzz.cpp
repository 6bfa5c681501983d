// The GoPro detection and reading over arbitrary bytes in memory: the detector's answer read
// as it came, then the same bytes read as a movie of a HERO5 (the settings walk) and as a
// raw GPMF stream. Every tag value that comes back is read and formatted.
#include "motilog/gopro/gopro.hpp"
#include "tag_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void read_and_format(motilog::GoProState state, std::span<const std::uint8_t> bytes, std::string& sink) {
    auto stream = motilog::MemoryStream::borrowing(bytes);
    const auto samples = motilog::gopro::read_samples(
        state, stream, bytes.size(), [](double value) { if (!(value >= 0.0)) std::abort(); },
        motilog::new_cancel_flag(), motilog::ParseOptions{});
    if (samples) motilog::fuzzing::format_samples(*samples, sink);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::string sink;
    if (auto state = motilog::gopro::detect_file(bytes, motilog::ParseOptions{})) read_and_format(*state, bytes, sink);

    motilog::GoProState movie;
    movie.model = "HERO5 Black";
    read_and_format(movie, bytes, sink);

    motilog::GoProState raw;
    raw.is_raw_gpmf = true;
    read_and_format(raw, bytes, sink);
    return 0;
}
