#pragma once
// The hostile files of the allocation test and the readers' benchmark, made by the tests'
// own writers: each at a scale (its count of repeated units), held as sparse pieces of a
// stream of any claimed size, so that a file's holes cost neither memory nor disk.
#include "probe_support.hpp"

#include <functional>
#include <string>
#include <vector>

namespace motilog::alloc_testing {

using probe_testing::Bytes;
using probe_testing::CountingStream;

struct HostileFile {
    std::uint64_t size = 0;  // claimed, holes included
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;

    std::uint64_t written() const {
        std::uint64_t n = 0;
        for (const auto& [offset, bytes] : pieces) n += bytes.size();
        return n;
    }
    CountingStream stream() const {
        CountingStream out(size);
        for (const auto& [offset, bytes] : pieces) out.put(offset, bytes);
        return out;
    }
    static HostileFile whole(Bytes bytes) {
        HostileFile out;
        out.size = bytes.size();
        out.pieces.emplace_back(0, std::move(bytes));
        return out;
    }
};

// What the load of a file whose reading passes over most of it keeps: its gyroscope readings
// and the one warning that tells of the rest.
struct KeptReadings {
    std::uint64_t gyro = 0;
    std::string warning;  // a part of the warning's text; empty: nothing is checked
};

struct HostileCase {
    std::string name;
    std::string path;  // the name the probe is given: its extension picks the readers
    std::string camera;  // the camera type the probe answers; empty: the probe refuses the file
    std::function<HostileFile(std::uint64_t scale)> make;
    std::uint64_t scale;  // a test's size; the benchmark doubles it
    bool on_disk = false;  // the reader opens the file by its path: `ServedFile` stands for it
    KeptReadings kept{};
};

// While it lives, every file the readers open by path is `file`, alone in its folder.
class ServedFile {
public:
    ServedFile(const HostileFile& file, const std::string& path);
    ~ServedFile();
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;
};

const std::vector<HostileCase>& hostile_cases();

// A hostile MXF file of the Python writer beside the corpus (`kind` names its maker there),
// read back from the pieces it writes.
HostileFile python_mxf(const std::string& kind, std::uint64_t scale);

}  // namespace motilog::alloc_testing
