#include "hostile_corpus.hpp"

#include "avionlog_test/blackbox_writer.hpp"
#include "support/gpmf_writer.hpp"
#include "support/reader_support.hpp"

namespace motilog::alloc_testing {
namespace {

using namespace motilog::testing;

// Raw GPMF whose devices are a TYPE text that expands to 64 KiB and 16 small "?" items
// of their own keys each: every item's value would copy the whole expansion.
HostileFile gpmf_complex_items(std::uint64_t devices) {
    Bytes items = text_item("TYPE", "f[65534]");
    for (char i = 0; i < 16; ++i)
        items = cat({items, gpmf_item(std::string("CPX") + static_cast<char>('A' + i), '?', 4, 1, Bytes(4, 0))});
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

Bytes repeated(const Bytes& unit, std::uint64_t count) {
    Bytes out;
    out.reserve(unit.size() * count);
    for (std::uint64_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Log markers with no line feed anywhere: every header runs to the end of the file.
HostileFile blackbox_markers(std::uint64_t count) {
    return HostileFile::whole(repeated(bytes_of("H Product:Blackbox flight data recorder by test"), count));
}

// Small logs without "End of log", their times running on from log to log.
HostileFile blackbox_unended_logs(std::uint64_t count) {
    avionlog_test::LogLayout layout;
    for (const char* name : {"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]"})
        layout.main.push_back(avionlog_test::MainField{name, true, avionlog_test::PNone, avionlog_test::SignedVB, avionlog_test::Previous, avionlog_test::SignedVB});
    Bytes file;
    for (std::uint64_t k = 0; k < count; ++k) {
        avionlog_test::BlackboxWriter w(layout);
        const auto t = static_cast<std::int64_t>(k) * 1000;
        w.intra({2 * t, t, 1, 2, 3});
        w.inter({2 * t + 1, t + 500, 1, 2, 3});
        file.insert(file.end(), w.bytes().begin(), w.bytes().end());
    }
    return HostileFile::whole(std::move(file));
}

// Boxes of 4 bytes, each header reaching into the next, before the four boxes of a Vuze clip.
HostileFile vuze_tiny_boxes(std::uint64_t count) {
    return HostileFile::whole(cat({repeated(ByteWriter().u32_be(4).take(), count), box("modl", bytes_of("Vuze XR")),
                                   box("slno", bytes_of("1")), box("cali", {}), box("bmdt", {})}));
}

}  // namespace

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"GpmfComplexItems", "clip.gpmf", "GoPro", gpmf_complex_items, 200},
        {"GpmfSparseStream", "clip.gpmf", "GoPro", gpmf_sparse_stream, 256},
        {"VuzeAliasBomb", "clip.mp4", "Vuze", vuze_alias_bomb, 9},
        {"VuzeTinyBoxes", "clip.mp4", "Vuze", vuze_tiny_boxes, 100000},
        {"BlackboxMarkers", "log.bbl", "BlackBox", blackbox_markers, 20000},
        {"BlackboxUnendedLogs", "log.bbl", "BlackBox", blackbox_unended_logs, 2000},
    };
    return cases;
}

}  // namespace motilog::alloc_testing
