// The video facts of arbitrary bytes, written to a scratch file whose name the first byte
// chooses among the accepted endings, so that both the box-tree and the MXF routes run. An
// MXF record has no rotation, and a record's debug form is always made.
#include "fuzz_support.hpp"

#include "vantorix_core/video_metadata.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 8> kNames{"clip.mp4", "clip.mov", "clip.braw", "clip.insv",
                                                 "clip.360", "clip.mxf", "CLIP.MXF", "clipmp4"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_support::ScratchDir scratch;
    const std::string_view name = kNames[size == 0 ? 0 : data[0] % kNames.size()];
    const auto path = scratch.write(name, data, size);
    const auto md = vantorix_core::read_video_metadata(path.string());
    if (md) {
        const bool mxf = size >= 4 && data[0] == 0x06 && data[1] == 0x0E && data[2] == 0x2B && data[3] == 0x34;
        if (mxf && md->rotation != 0) fuzz_support::fail("an MXF file with a rotation");
        if (md->debug_text().empty()) fuzz_support::fail("an empty debug form");
    } else if (md.error().to_string().empty()) {
        fuzz_support::fail("an error without a text");
    }
    return 0;
}
