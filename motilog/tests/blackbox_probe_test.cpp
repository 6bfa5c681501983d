// Black-box files through the format probe, with the black-box row reading.
#include "motilog/blackbox/mod.hpp"
#include "avionlog_test/blackbox_writer.hpp"
#include "probe_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog;
using namespace motilog::probe_testing;
using namespace avionlog_test;

std::vector<FormatRow> table_with_blackbox() {
    std::vector<FormatRow> rows(default_format_table().begin(), default_format_table().end());
    auto& row = rows[CameraType::BlackBox];
    row = reading_row<&blackbox::detect_file, &blackbox::read_for_probe>(CameraType::BlackBox, row.extensions);
    return rows;
}

std::string flight_log() {
    LogLayout l;
    for (const char* name : {"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]"})
        l.main.push_back(MainField{name, true, avionlog_test::PNone, SignedVB, Previous, SignedVB});
    l.extra = {{"Firmware revision", "Test 4.5.0"}};
    BlackboxWriter w(l);
    w.intra({0, 1000, 1, 2, 3});
    w.inter({1, 1250, 4, 5, 6});
    w.event_log_end();
    return {w.bytes().begin(), w.bytes().end()};
}

IoResult<TelemetryInput> probe_file(const std::vector<FormatRow>& table, const std::string& path) {
    const auto bytes = read_file(path);
    auto stream = MemoryStream::borrowing(bytes);
    return detect_and_parse_stream(table, stream, bytes.size(), path, ProgressCallback{}, new_cancel_flag(),
                                   ParseOptions{});
}

TEST(BlackBoxProbe, LogFileAndSidecarOfAVideo) {
    const auto table = table_with_blackbox();
    const TempDir dir;
    const auto log = dir.file("flight.bbl", flight_log());
    const auto direct = probe_file(table, log);
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->camera_type.kind(), CameraType::BlackBox);
    const auto& info = std::get<BlackBoxInfo>(direct->camera_type.info());
    EXPECT_EQ(info.firmware_revision, "Test 4.5.0");
    EXPECT_FALSE(info.is_csv);
    ASSERT_TRUE(direct->samples);
    ASSERT_EQ(direct->samples->size(), 1u);
    EXPECT_TRUE((*direct->samples)[0].tag_map->contains(tags_impl::TagGroup::Gyroscope));

    // A video that no format recognises, with its log beside it.
    const auto video = dir.file("clip.mp4", std::string(4096, '\x11'));
    dir.file("clip.bbl", flight_log());
    const auto sidecar = probe_file(table, video);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->camera_type.kind(), CameraType::BlackBox);
    ASSERT_TRUE(sidecar->samples);
    EXPECT_EQ(sidecar->samples->size(), 1u);
}

TEST(BlackBoxProbe, CsvExportAndAReaderFailure) {
    const auto table = table_with_blackbox();
    const TempDir dir;
    const auto csv = dir.file("flight.csv", "\"Firmware revision\",\"Test 4.5.0\"\nloopIteration,time,gyroADC[0]\n0,10,5\n");
    const auto probed = probe_file(table, csv);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->camera_type.kind(), CameraType::BlackBox);
    EXPECT_TRUE(std::get<BlackBoxInfo>(probed->camera_type.info()).is_csv);
    ASSERT_TRUE(probed->samples);

    // Detected by its head, but without the header row a data row needs: no samples.
    const auto broken = dir.file("broken.txt", "x,loopIteration,time\n");
    const auto failed = probe_file(table, broken);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->camera_type.kind(), CameraType::BlackBox);
    EXPECT_FALSE(failed->samples);
}

}  // namespace
