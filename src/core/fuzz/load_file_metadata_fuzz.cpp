// The file loader over arbitrary bytes, written to a scratch file whose extension the first
// byte chooses (as the probe's target does), so that every reader is reachable. A second load
// of the same file must come from the cache without opening it, as the same record.
#include "fuzz_support.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

namespace gs = vantorix_core::gyro_source;

constexpr std::array<std::string_view, 20> kNames{
    "clip.mp4", "clip.mov", "clip.mkv", "clip",     "log.bin",   "log.csv",   "log.txt",  "log.bbl",  "log.bfl",  "log.log",
    "clip.braw", "clip.mxf", "clip.r3d", "clip.insv", "clip.360", "clip.gpmf", "log.vcsv", "lens.yml", "log.gcsv", "clip.MP4",
};


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_support::ScratchDir scratch;
    const std::string_view name = kNames[size == 0 ? 0 : data[0] % kNames.size()];
    const auto path = scratch.write(name, data, size);
    gs::FileMetadataCache cache;
    int opened = 0;
    const gs::FileLoadEnvironment environment{
        &cache, [&opened](std::string_view url) -> vbase::Result<gs::OpenedTelemetryFile,
                                                                  vantorix_core::FileAccessError> {
            ++opened;
            auto file = vantorix_core::filesystem::open_file(url, false);
            if (!file) return vbase::err(file.error());
            const auto file_size = file->size();
            return gs::OpenedTelemetryFile{std::make_unique<vantorix_core::FileWrapper>(std::move(file).value()),
                                           file_size};
        }};
    const auto load = [&] {
        return gs::load_file_metadata(path.string(), {}, {1920, 1080}, 29.97, nullptr, gs::new_cancel_flag(),
                                      environment);
    };
    const auto first = load();
    if (!first) {
        if (cache.size() != 0) fuzz_support::fail("a failed load was cached");
        return 0;
    }
    const auto second = load();
    if (!second || opened != 1) fuzz_support::fail("the second load was no cache hit");
    if (fuzz_support::record_cbor(*first) != fuzz_support::record_cbor(*second))
        fuzz_support::fail("the cache gave another record");
    return 0;
}
