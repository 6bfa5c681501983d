// The bundled sample's project, written by the sample generator with its own encoders: the
// import restores the clip from the document alone.
#include "project_import_support.hpp"

#include <gtest/gtest.h>

#include <charconv>

namespace project_test {
namespace {

const std::string kSampleDir = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";

// gyro.csv as the numbers its text spells.
std::vector<motilog::IMUData> read_gyro_csv() {
    const std::string text = read_file(kSampleDir + "/gyro.csv");
    std::vector<motilog::IMUData> out;
    // Data starts after the first newline, which skips the header line.
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text, and the next line then sets
        // start to the size, which ends the loop.
        const std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) continue;
        std::array<double, 7> v{};
        const char* p = line.data();
        for (double& x : v) {
            const auto [next, ec] = std::from_chars(p, line.data() + line.size(), x);
            EXPECT_EQ(ec, std::errc());
            // Steps over the one separator character between two numbers.
            p = next + 1;
        }
        // The columns are the timestamp and then two vectors of three. The last member stays empty
        // because the file has only seven columns.
        out.push_back({v[0], motilog::Vector3d{v[1], v[2], v[3]}, motilog::Vector3d{v[4], v[5], v[6]}, std::nullopt});
    }
    return out;
}

TEST(SampleProject, RestoresTheClipFromTheDocumentAlone) {
    CoreManager m;
    // Installed before the import so that any attempt to load motion data from a file would be
    // recorded in calls.
    auto loader = install_loader(m);
    const Imported imported = import_text(m, read_file(kSampleDir + "/clip.vantorix"), kSampleDir + "/clip.vantorix");
    EXPECT_FALSE(imported.is_preset);
    EXPECT_TRUE(loader->calls.empty()) << "the motion data comes from the project";

    const Json clip = Json::parse(read_file(kSampleDir + "/clip.json"));
    {
        // The block ends the read handle on the parameters before the other parts are checked.
        const auto p = m.params->read();
        EXPECT_EQ(p->video_width, clip["width"].get<std::uint64_t>());
        EXPECT_EQ(p->video_height, clip["height"].get<std::uint64_t>());
        EXPECT_EQ(p->num_frames, clip["frames"].get<std::uint64_t>());
        EXPECT_EQ(p->fps, clip["fps"].get<double>());
        EXPECT_EQ(p->output_width, p->video_width);
        EXPECT_EQ(p->output_height, p->video_height);
    }
    const auto lens_file = vantorix_core::LensProfile::load_from_json(read_file(kSampleDir + "/lens.json"));
    // An assertion that stops the test, because the next line dereferences the result.
    ASSERT_TRUE(lens_file);
    EXPECT_EQ(m.lens->read()->fisheye_params, lens_file->fisheye_params);

    const auto g = m.gyro->read();
    // Takes a copy of the metadata, so the comparisons below do not depend on a handle staying
    // open.
    const auto record = *g->file_metadata->read();
    // Every sample exactly as gyro.csv spells it.
    EXPECT_EQ(record.raw_imu, read_gyro_csv());
    EXPECT_EQ(record.imu_orientation, "yxz");
    EXPECT_EQ(g->imu_transforms.imu_orientation, "yxz");
    EXPECT_EQ(g->integration_method, vantorix_core::gyro_source::kIntegrationComplementary);
    EXPECT_FALSE(g->quaternions.empty());
    EXPECT_FALSE(g->smoothed_quaternions.empty()) << "smoothed by the closing recomputation";
    EXPECT_EQ(m.smoothing->read()->current().name(), "Default");
    // The motion data went into the gyro source, and the document handed back does not carry it as
    // well.
    EXPECT_FALSE(imported.document["gyro_source"].contains("file_metadata"));
    // The frame pattern stays as written, with no sample directory put in front.
    EXPECT_EQ(m.input->read()->video_url, "frames/frame_%04d.png");
}

}  // namespace
}  // namespace project_test
