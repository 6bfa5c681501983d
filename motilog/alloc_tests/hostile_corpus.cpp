#include "hostile_corpus.hpp"

#include "support/gpmf_writer.hpp"
#include "support/reader_support.hpp"

namespace motilog::alloc_testing {
namespace {

using namespace motilog::testing;

// Raw GPMF whose devices are a TYPE text that expands to 64 KiB and 16 small "?" items
// of their own keys each: every item's value would copy the whole expansion.
HostileFile gpmf_complex_items(std::uint64_t devices) {
    Bytes items = text_item("TYPE", "f[65534]");
    for (char i = 0; i < 16; ++i) items = cat({items, gpmf_item(std::string("CPX") + static_cast<char>('A' + i), '?', 4, 1, Bytes(4, 0))});
    const Bytes device = container("DEVC", items);
    Bytes file;
    for (std::uint64_t i = 0; i < devices; ++i) file.insert(file.end(), device.begin(), device.end());
    return HostileFile::whole(std::move(file));
}

// One device, then `mib` MiB of holes: a raw stream is read as it goes, never whole.
HostileFile gpmf_sparse_stream(std::uint64_t mib) {
    HostileFile file;
    file.size = mib << 20;
    file.parts.emplace_back(0, container("DEVC", {text_item("DVNM", "Camera"), i16_item("SCAL", 1)}));
    return file;
}

// A Vuze clip whose calibration text is an alias bomb: `levels` levels of maps that each
// refer to the one before ten times.
HostileFile vuze_alias_bomb(std::uint64_t levels) {
    std::string laughs = "l0: &l0 \"lol\"\n";
    for (std::uint64_t i = 1; i <= levels; ++i) {
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {";
        for (int j = 0; j < 10; ++j) laughs += (j ? ", " : "") + std::string(1, static_cast<char>('a' + j)) + ": *l" + std::to_string(i - 1);
        laughs += "}\n";
    }
    return HostileFile::whole(cat({box("modl", bytes_of("Vuze XR")), box("slno", bytes_of("1")),
                                   box("cali", bytes_of(laughs)), box("bmdt", {})}));
}

}  // namespace

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"GpmfComplexItems", "clip.gpmf", "GoPro", gpmf_complex_items, 200},
        {"GpmfSparseStream", "clip.gpmf", "GoPro", gpmf_sparse_stream, 256},
        {"VuzeAliasBomb", "clip.mp4", "Vuze", vuze_alias_bomb, 9},
    };
    return cases;
}

}  // namespace motilog::alloc_testing
