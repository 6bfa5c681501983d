// The Film it reader over arbitrary bytes: the box scan, the movie and its sensor tracks.
#include "motilog/phone_apps/filmit.hpp"
#include "vbase/log.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto stream = motilog::MemoryStream::borrowing(bytes);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    const motilog::ProgressCallback progress = [](double) {};
    const auto samples = motilog::phone_apps::filmit::read_samples(stream, size, progress, cancel, {});
    if (samples && samples->size() != 1) std::abort();
    return 0;
}
