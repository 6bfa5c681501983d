// The video facts of projects that an independent writer makes (data/make_video_fact_projects.py):
// clips as users bring them, and documents whose rate, duration, count and scale contradict
// each other or their motion data, alone and as presets laid over a clip. Each imports with the
// facts the writer worked out, and a warning only where one was repaired, or is refused
// naming the fact with the manager as it was; it keeps every motion sample it holds, does the
// zoom's work of no more frames than its clip has, and its export imports again without a
// word to give the same text.
#include "project_import_support.hpp"

#include "vantorix_core/project/export.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace project_test {
namespace {

// A sanitizer's build imports the clip of three hours as one of twenty minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kReduced = " --reduced";
#else
constexpr const char* kReduced = "";
#endif

class VideoFactsTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir();
        const std::string command =
            "/usr/bin/python3 " VANTORIX_TEST_DATA_DIR "/make_video_fact_projects.py " + dir_->path() + kReduced;
        if (std::system(command.c_str()) == 0) table_ = Json::parse(read_file(dir_->path("table.json")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string text(const std::string& name) { return read_file(dir_->path(name + ".vantorix")); }
    static void check(const Json& row);

    static inline ScratchDir* dir_ = nullptr;
    static inline Json table_;
};

// The facts and the motion a manager holds, as a row states them.
struct Held {
    double fps = 0.0, duration_ms = 0.0;
    std::uint64_t num_frames = 0;
    std::optional<double> fps_scale;
    std::size_t samples = 0, fovs = 0;
    std::vector<std::pair<double, double>> trim;
};

Held held(const CoreManager& m) {
    const auto p = m.params->read();
    return {p->fps, p->duration_ms, p->num_frames, p->fps_scale,
            m.gyro->read()->file_metadata->read()->raw_imu.size(), p->fovs.size(), p->trim_ranges};
}

bool near(double a, double b) { return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b)); }

void expect_facts(const Held& got, const Json& expect, std::string_view after) {
    SCOPED_TRACE(after);
    EXPECT_PRED2(near, got.fps, expect["fps"].get<double>());
    EXPECT_PRED2(near, got.duration_ms, expect["duration_ms"].get<double>());
    EXPECT_EQ(got.num_frames, expect["num_frames"].get<std::uint64_t>());
    if (expect["fps_scale"].is_null()) {
        EXPECT_FALSE(got.fps_scale) << *got.fps_scale;
    } else {
        EXPECT_EQ(got.fps_scale, expect["fps_scale"].get<double>());
    }
    EXPECT_EQ(got.samples, expect["samples"].get<std::size_t>()) << "motion samples";
    // The zoom looks at each frame of the clip once, and at no frame it does not have; nor
    // at frames that no motion data reaches, where the row says how many it may hold.
    EXPECT_LE(got.fovs, got.num_frames + 1);
    if (expect.contains("zoom_values")) {
        EXPECT_LE(got.fovs, expect["zoom_values"].get<std::size_t>()) << "zoom values";
    }
    if (expect.contains("trim")) {
        ASSERT_EQ(got.trim.size(), expect["trim"].size());
        for (std::size_t i = 0; i < got.trim.size(); ++i) {
            EXPECT_PRED2(near, got.trim[i].first, expect["trim"][i][0].get<double>());
            EXPECT_PRED2(near, got.trim[i].second, expect["trim"][i][1].get<double>());
        }
    }
}

std::size_t project_warnings(const vbase::log::ScopedCapture& capture) {
    std::size_t count = 0;
    for (const auto& e : capture.entries()) count += e.target == "vantorix_core::project" ? 1 : 0;
    return count;
}

// One row of the table; an assertion that fails ends the row, not the table.
void VideoFactsTable::check(const Json& row) {
    const std::string name = row["name"].get<std::string>();
    const Json& expect = row["expect"];
    CoreManager m;
    if (!row["over"].is_null()) {
        ASSERT_TRUE(try_import(m, text(row["over"].get<std::string>())));
    }
    const Held before = held(m);
    const auto fov_before = m.params->read()->fov;

    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const auto imported = try_import(m, text(name));
    if (expect.contains("refused")) {
        ASSERT_FALSE(imported) << "imported";
        const std::string error = imported.error().source().value_or("");
        EXPECT_TRUE(error.starts_with(expect["refused"].get<std::string>())) << error;
        const Held after = held(m);
        EXPECT_EQ(after.fps, before.fps);
        EXPECT_EQ(after.duration_ms, before.duration_ms);
        EXPECT_EQ(after.num_frames, before.num_frames);
        EXPECT_EQ(after.fps_scale, before.fps_scale);
        EXPECT_EQ(after.samples, before.samples);
        EXPECT_EQ(m.params->read()->fov, fov_before) << "nothing of it applied";
        EXPECT_EQ(project_warnings(capture), 0u);
        return;
    }
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_EQ(project_warnings(capture), expect["warned"].get<bool>() ? 1u : 0u);
    expect_facts(held(m), expect, "the import");
    if (expect.contains("fov")) {
        // A preset laid over a clip: its own settings apply, and the clip keeps its size.
        const auto p = m.params->read();
        EXPECT_EQ(p->fov, expect["fov"].get<double>());
        EXPECT_EQ(p->video_width, expect["width"].get<std::uint64_t>());
        EXPECT_EQ(p->video_height, expect["height"].get<std::uint64_t>());
        EXPECT_EQ(p->video_rotation, expect["rotation"].get<double>());
        if (expect.contains("lens")) {
            EXPECT_EQ(m.lens->read()->name, expect["lens"].get<std::string>());
        }
    }

    const auto exported = vantorix_core::project::export_project_data(m);
    ASSERT_TRUE(exported);
    CoreManager second;
    vbase::log::ScopedCapture again(vbase::log::Level::Warn);
    ASSERT_TRUE(try_import(second, *exported));
    EXPECT_EQ(project_warnings(again), 0u);
    expect_facts(held(second), expect, "the import of its export");
    const auto exported_again = vantorix_core::project::export_project_data(second);
    ASSERT_TRUE(exported_again);
    EXPECT_TRUE(*exported_again == *exported) << "the second export differs";
}

TEST_F(VideoFactsTable, EachDocumentImportsWithItsFactsAgreeingOrIsRefusedNamingThemAndExportsAsItIs) {
    ASSERT_TRUE(table_.is_array()) << "the table was not written";
    EXPECT_GE(table_.size(), 45u);
    for (const Json& row : table_) {
        SCOPED_TRACE(row["name"].get<std::string>());
        check(row);
    }
}

}  // namespace
}  // namespace project_test
