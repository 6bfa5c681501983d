/*
 * Measures one load at a time: takes the held bytes and the allocation count as a baseline, resets
 * the peak, reads the video facts, builds the metadata record, then stores the differences in a
 * WholeLoad. One overload loads a real path; the other feeds a hostile file through counting
 * streams, so it can also report calls and bytes read. The facts' frame size and rate are passed
 * on to the record's load, and zeros stand in when there are none. The rest generates CSV rows,
 * writes the hour-long clip on demand and joins the case lists.
 */
#include "whole_load.hpp"

#include "counting_allocator.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vantorix_core/video_metadata.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vantorix_core::alloc_testing {
namespace {

using motilog::alloc_testing::CountingStream;
namespace gs = gyro_source;

// The file's stream for a reader that owns what it opens: the counts stay with the test.
class BorrowedStream final : public motilog::SeekableStream {
public:
    // The record's loader takes ownership of the stream it opens and may destroy it. Only this
    // wrapper goes then; the CountingStream must outlive it, so its counters can still be read
    // after the load.
    explicit BorrowedStream(CountingStream& inner) : inner_(inner) {}
    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override { return inner_.read(into); }
    motilog::IoResult<std::uint64_t> seek(motilog::SeekFrom to) override { return inner_.seek(to); }

private:
    CountingStream& inner_;
};

// The match is on the ending and is case-sensitive: "clip.mxf" passes, "log.csv" does not and goes
// without video facts.
bool has_video_name(std::string_view path) {
    for (const std::string_view ending : {".mp4", ".mov", ".braw", ".insv", ".360", ".mxf"})
        if (path.ends_with(ending)) return true;
    return false;
}

// `head`, then `count` rows of `row` with "{}" replaced by the row's number: each row a
// reading of its own time, the shortest a CSV reader takes.
HostileFile tiny_rows(std::string_view head, std::string_view row, std::uint64_t count) {
    // The row must contain "{}". With "{},1,1,1\n", row 7 becomes "7,1,1,1\n".
    const std::size_t at = row.find("{}");
    std::string text(head);
    // The two characters of "{}" and the 6 added leave room for numbers of 8 digits, so the text
    // does not regrow while rows are appended.
    text.reserve(text.size() + count * (row.size() + 6));
    for (std::uint64_t k = 0; k < count; ++k) {
        text.append(row.substr(0, at));
        text.append(std::to_string(k));
        text.append(row.substr(at + 2));
    }
    return HostileFile::whole(motilog::probe_testing::Bytes(text.begin(), text.end()));
}

HostileCase tiny_rows_case(std::string name, std::string path, std::string camera, std::string_view head,
                           std::string_view row) {
    // The lambda keeps views, not copies, and runs long after this call returns: head and row must
    // be string literals or live as long. The scale of 400000 rows becomes 800000 when the
    // allocation test doubles it.
    return {std::move(name), std::move(path), std::move(camera),
            [head, row](std::uint64_t n) { return tiny_rows(head, row, n); }, 400000};
}

}  // namespace

using motilog::alloc_testing::allocations;
using motilog::alloc_testing::bytes_held;
using motilog::alloc_testing::peak_bytes;
using motilog::alloc_testing::reset_peak;

// Reads and bytes read stay 0 here, as no counting stream lies between the loader and the file.
WholeLoad load_whole(const std::string& path) {
    WholeLoad out;
    gs::FileMetadataCache cache;
    // The cache is built before the baseline and outlives the block below, so what the load stores
    // in it counts towards the peak, but its own construction does not.
    const std::uint64_t before = bytes_held();
    const std::uint64_t allocated_before = allocations();
    reset_peak();
    {
        out.facts = true;
        const auto facts = read_video_metadata(path);
        // Failed facts do not end the load: the record is still tried, with a size of 0 by 0 and a
        // rate of 0.
        const std::pair<std::uint64_t, std::uint64_t> size =
            facts ? std::pair{facts->width, facts->height} : std::pair<std::uint64_t, std::uint64_t>{0, 0};
        const auto record = gs::load_file_metadata(path, {}, size, facts ? facts->fps : 0.0, nullptr,
                                                   gs::new_cancel_flag(), {.cache = &cache, .open = {}});
        out.record = record.has_value();
        if (record) {
            out.samples = record->raw_imu.size();
            out.quaternions = record->quaternions.size();
        } else {
            out.error = record.error().to_string();
        }
    }
    out.peak = peak_bytes() - before;
    out.allocations = allocations() - allocated_before;
    return out;
}

const std::string& imu_hour_clip() {
    static const std::string path = [] {
        const std::string file = std::string(VANTORIX_BINARY_DIR) + "/gpmf-imu-hour-clip.mp4";
        const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/gpmf.py";
        // A clip from an earlier run is reused. The script's exit status is dropped and the path
        // returned either way, so a caller has to check that the file exists, as the benchmark
        // does.
        if (!std::filesystem::exists(file))
            (void)std::system(("python3 '" + script + "' --imu-hour '" + file + "'").c_str());
        return file;
    }();
    return path;
}

WholeLoad load_whole(const HostileCase& hostile, const HostileFile& file) {
    WholeLoad out;
    std::optional<motilog::alloc_testing::ServedFile> served;
    // Made before the baseline, so its cost is not counted, and held until the function returns,
    // so it lasts through the whole load.
    if (hostile.on_disk) served.emplace(file, hostile.path);
    // Facts and record each get a stream of their own, so the record's load does not start where
    // the facts' reading stopped.
    CountingStream facts_stream = file.stream();
    CountingStream record_stream = file.stream();
    gs::FileMetadataCache cache;
    const gs::FileLoadEnvironment environment{
        .cache = &cache, .open = [&](std::string_view) -> vbase::Result<gs::OpenedTelemetryFile, FileAccessError> {
            return gs::OpenedTelemetryFile{std::make_unique<BorrowedStream>(record_stream), file.size};
        }};

    const std::uint64_t before = bytes_held();
    const std::uint64_t allocated_before = allocations();
    reset_peak();
    {
        std::pair<std::uint64_t, std::uint64_t> size{0, 0};
        double fps = 0.0;
        // For other names facts stays false and the facts' stream is never touched, so it adds
        // nothing to the sums below.
        if (has_video_name(hostile.path)) {
            out.facts = true;
            if (const auto facts = read_video_metadata_from(facts_stream, file.size)) {
                size = {facts->width, facts->height};
                fps = facts->fps;
            }
        }
        const auto record =
            gs::load_file_metadata(hostile.path, {}, size, fps, nullptr, gs::new_cancel_flag(), environment);
        out.record = record.has_value();
        if (record) {
            out.samples = record->raw_imu.size();
            out.quaternions = record->quaternions.size();
        } else {
            out.error = record.error().to_string();
        }
    }
    out.peak = peak_bytes() - before;
    out.allocations = allocations() - allocated_before;
    // Seeks count as calls too, so a reader that jumps about without reading much still shows its
    // work.
    out.reads = facts_stream.reads + facts_stream.seeks + record_stream.reads + record_stream.seeks;
    out.bytes_read = facts_stream.bytes_read + record_stream.bytes_read;
    return out;
}

// The list is built once and never changed afterwards, which lets the allocation test keep
// pointers to its elements as parameters. Names serve there as test names, so each must be unique
// and made of letters, digits or underscores. An empty camera tells that test to expect no record.
const std::vector<HostileCase>& whole_load_cases() {
    static const std::vector<HostileCase> cases = [] {
        std::vector<HostileCase> all = motilog::alloc_testing::hostile_cases();
        const std::vector<HostileCase> own = {
            // A descriptor of no camera's file whose items are followed by its 8 MiB of holes,
            // and one that claims 512 MiB, more than a set holds: the probe refuses the file,
            // the video facts read the first and refuse the second.
            {"MxfPlainDescriptorOfZeros", "clip.mxf", "",
             [](std::uint64_t mib) { return motilog::alloc_testing::python_mxf("plain_descriptor_over_the_hole", mib); },
             8},
            {"MxfPlainDescriptorOverTheHole", "clip.mxf", "",
             [](std::uint64_t mib) { return motilog::alloc_testing::python_mxf("plain_descriptor_over_the_hole", mib); },
             512},
            tiny_rows_case("GyroAppTinyRows", "log.csv", "Mobile app",
                           "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n", "{},1,1,1\n"),
            tiny_rows_case("SensorLoggerTinyRows", "log.csv", "Mobile app",
                           "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ\n",
                           "{},1,1,1,1,1,1\n"),
            tiny_rows_case("SensorRecordTinyRows", "log.csv", "Mobile app", "Timestamp,Milliseconds,X,Y,Z\n",
                           "0,{},1,1,1\n"),
            tiny_rows_case("RunCamTinyRows", "gyro.csv", "Runcam", "time,x,y,z\n", "{},1,1,1\n"),
            tiny_rows_case("DesktopImuLogTinyRows", "log.vcsv", "vcsv", "VANTORIX IMU LOG\nt,gx,gy,gz\n",
                           "{},1,1,1\n"),
        };
        all.insert(all.end(), own.begin(), own.end());
        return all;
    }();
    return cases;
}

}  // namespace vantorix_core::alloc_testing
