// The black-box reader over arbitrary bytes: detection, then both the binary and the CSV
// path, with the flags chosen by the input's last byte.
#include "motilog/blackbox/mod.hpp"
#include "vbase/log.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Format every message and deliver none.
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto detected = motilog::blackbox::detect_file(bytes);
    if (detected && size < 18) std::abort();
    motilog::tags_impl::ParseOptions options;
    const std::uint8_t flags = size ? data[size - 1] : 0;
    options.gyro_and_accel_only = flags & 1;
    options.first_sample_only = flags & 2;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    for (const bool is_csv : {false, true}) {
        auto stream = motilog::MemoryStream::borrowing(bytes);
        const auto samples = motilog::blackbox::read_samples(is_csv, stream, cancel, options);
        if (!samples) continue;
        if (is_csv && samples->size() != 1) std::abort();
        if (options.first_sample_only && samples->size() > 1) std::abort();
        for (const auto& sample : *samples) {
            if (!sample.tag_map) continue;
            // Every tag's text form can be made.
            for (const auto& [group, table] : *sample.tag_map)
                for (const auto& [key, tag] : table) (void)motilog::tags_impl::format_tag_value(tag.value);
        }
    }
    return 0;
}
