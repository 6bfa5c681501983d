// The Kandao, QooCam EGO, Vuze, CAMM and Freefly files through the probe: each reaches its
// own row in the probe's order, with its reader's state and samples.
#include "camera_fixtures.hpp"
#include "motilog/probe.hpp"
#include "support/reader_support.hpp"

#include <gtest/gtest.h>

namespace motilog::testing::camera {
namespace {

TEST(CameraProbe, EachFileReachesItsRow) {
    struct Case {
        std::string file, path;
        CameraType::Kind kind;
        std::string name;
        std::optional<std::string> model;
        std::size_t samples;
    };
    for (const Case& c : {Case{"kandao.bin", "imu.bin", CameraType::Kandao, "KanDao", std::nullopt, 2},
                          Case{"kandao.bin", "imu", CameraType::Kandao, "KanDao", std::nullopt, 2},
                          Case{"qoocam.mp4", "clip.MP4", CameraType::QooCamEgo, "KanDao", "QooCam 3 Ultra", 1},
                          Case{"vuze.mp4", "clip.mov", CameraType::Vuze, "Vuze", " XR", 1},
                          Case{"camm.mp4", "clip.mp4", CameraType::Camm, "CAMM", std::nullopt, 1},
                          Case{"freefly.mov", "clip.mov", CameraType::Freefly, "Freefly", std::nullopt, 5}}) {
        const Bytes file = fixture_bytes(c.file);
        auto stream = MemoryStream::borrowing(file);
        const auto input = detect_and_parse_stream(stream, file.size(), c.path, {}, new_cancel_flag(), {});
        ASSERT_TRUE(input) << c.file << ": " << input.error().debug_text();
        EXPECT_EQ(input->camera_type.kind(), c.kind) << c.file;
        EXPECT_EQ(camera_type_name(input->camera_type), c.name);
        EXPECT_EQ(input->camera_type.model_name(), c.model) << c.file;
        ASSERT_TRUE(input->samples) << c.file;
        EXPECT_EQ(input->samples->size(), c.samples) << c.file;
    }
    // The CAMM state travels with the result.
    const Bytes file = fixture_bytes("camm.mp4");
    auto stream = MemoryStream::borrowing(file);
    const auto input = detect_and_parse_stream(stream, file.size(), "clip.mp4", {}, new_cancel_flag(), {});
    ASSERT_TRUE(input);
    EXPECT_EQ(std::get<CammState>(input->camera_type.info()).frame_readout_time, 20.0);
}

TEST(CameraProbe, AFailedReadingKeepsTheType) {
    // A Kandao file cut inside a record: the type without samples.
    Bytes file = fixture_bytes("kandao.bin");
    file.resize(150);
    auto stream = MemoryStream::borrowing(file);
    const auto input = detect_and_parse_stream(stream, file.size(), "imu.bin", {}, new_cancel_flag(), {});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->camera_type.kind(), CameraType::Kandao);
    EXPECT_FALSE(input->samples);
}

}  // namespace
}  // namespace motilog::testing::camera
