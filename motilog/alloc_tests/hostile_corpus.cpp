#include "hostile_corpus.hpp"

#include "support/gpmf_writer.hpp"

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

}  // namespace

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"GpmfComplexItems", "clip.gpmf", "GoPro", gpmf_complex_items, 200},
        {"GpmfSparseStream", "clip.gpmf", "GoPro", gpmf_sparse_stream, 256},
    };
    return cases;
}

}  // namespace motilog::alloc_testing
