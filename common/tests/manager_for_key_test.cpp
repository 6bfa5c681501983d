#include "base_fixture.hpp"
#include "box_writer.hpp"
#include "support/gpmf_writer.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_plugin_base/host_values.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;
using testing::Op;
using testing::read_file;
using testing::sample_project_path;
using testing::write_file;
using KT = vantorix_core::keyframes::KeyframeType;

class ManagerForKey : public BaseTest {
protected:
    vbase::Result<ManagerRef, BaseError> request(RequestPath path = RequestPath::Render, std::uint64_t w = 0,
                                                 std::uint64_t h = 0) {
        return stab_manager_for_key(base_, host_, global_, w, h, path);
    }
    // A project document with no clip in it: it imports, but the clip's duration stays 0.
    std::string empty_project() {
        const std::string p = path("empty.vantorix");
        write_file(p, "{}");
        return p;
    }
    BaseInstance base_ = [] {
        std::string id = "1234";
        return new_base_instance(id);
    }();
};

TEST_F(ManagerForKey, ProjectBuildsImportsWritesBackOnceAndCachesKeyframes) {
    host_.values[ParamId::ProjectPath] = sample_project_path();
    host_.values[ParamId::Smoothness] = 10.0;  // a host value that the project's replaces
    host_.values[ParamId::ProjectData] = std::string("pasted");
    auto first = request();
    ASSERT_TRUE(first) << first.error().to_string();
    const ManagerRef manager = *first;
    EXPECT_FALSE(base_.write_back_pending);
    EXPECT_EQ(base_.video_width, 320u);
    EXPECT_EQ(base_.frame_count, 48u);
    EXPECT_DOUBLE_EQ(base_.fps, 30.0);
    EXPECT_TRUE(base_.has_motion_data);
    EXPECT_EQ(host_.write_count(ParamId::Fov), 1u);
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::Smoothness), 50.0);
    EXPECT_EQ(host_.text(ParamId::LoadedProject), "clip.vantorix");
    EXPECT_EQ(host_.text(ParamId::Status), "OK");
    EXPECT_EQ(host_.labels[ParamId::OpenVantorix], "Open in Vantorix");
    // IncludeProjectData is off: the project comes from its file, and the data stays as it was.
    EXPECT_EQ(host_.text(ParamId::ProjectData), "pasted");
    EXPECT_EQ(host_.write_count(ParamId::ProjectData), 0u);
    {
        const auto values = base_.param_keyframes->read()->values;
        EXPECT_EQ(values->store.value_at_video_timestamp(KT::SmoothingParamSmoothness, 0.0), 0.5);
        EXPECT_EQ(values->store.value_at_video_timestamp(KT::VideoSpeed, 0.0), 1.0);
    }
    // The manager reads the instance's values through its provider, once it is given them.
    host_.values[ParamId::Fov] = 1.25;
    cache_keyframed_params(base_, host_, false, base_.frame_count, base_.fps);
    install_keyframe_store(base_.param_keyframes, manager->keyframes);
    EXPECT_EQ(manager->keyframes->read()->value_at_video_timestamp(KT::Fov, 100.0), 1.25);

    // The controls follow the state found (a render's host access keeps the switch for the host's
    // interface thread).
    EXPECT_EQ(host_.enabled.size(), kLoadedStateControls.size());
    EXPECT_TRUE(std::all_of(host_.enabled.begin(), host_.enabled.end(), [](const auto& e) { return e.second; }));

    // The same key again: the same manager, and nothing logged, shown, written or switched.
    vbase::log::ScopedCapture capture;
    host_.writes.clear();
    host_.enabled.clear();
    auto second = request(RequestPath::ParamChange);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->get(), manager.get());
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_TRUE(host_.writes.empty());
    EXPECT_TRUE(host_.enabled.empty());
    EXPECT_TRUE(recorded_->messages.empty());

    host_.values[ParamId::DisableStretch] = true;
    auto stretched = request();
    ASSERT_TRUE(stretched);
    EXPECT_NE(stretched->get(), manager.get());
    // The flag was cleared by the first load, so the second build writes nothing back.
    EXPECT_EQ(host_.write_count(ParamId::Fov), 0u);
    EXPECT_EQ(base_.managers.size(), 2u);
}

TEST_F(ManagerForKey, NinthKeyAcrossInstancesLeavesTheGlobalCache) {
    host_.values[ParamId::ProjectPath] = empty_project();
    std::vector<BaseInstance> instances(9);
    std::vector<ManagerRef> managers;
    for (int i = 0; i < 9; ++i) {
        host_.values[ParamId::InstanceId] = std::to_string(100 + i);
        auto m = stab_manager_for_key(instances[i], host_, global_, 0, 0, RequestPath::Render);
        ASSERT_TRUE(m) << m.error().to_string();
        managers.push_back(*m);
    }
    EXPECT_EQ(global_.managers.size(), 8u);
    const std::string first_key = manager_cache_key(empty_project(), false, "100");
    EXPECT_FALSE(global_.managers.contains(first_key));
    // The first instance still holds it, but its own cache is not asked: a new one is built.
    EXPECT_TRUE(instances[0].managers.contains(first_key));
    host_.values[ParamId::InstanceId] = std::string("100");
    auto rebuilt = stab_manager_for_key(instances[0], host_, global_, 0, 0, RequestPath::Render);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt->get(), managers[0].get());
}

TEST_F(ManagerForKey, EmptyPathAndFailingReads) {
    auto empty = request();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "Path is empty");
    EXPECT_EQ(host_.text(ParamId::Status), "Project not loaded");
    EXPECT_EQ(host_.enabled.size(), kLoadedStateControls.size());
    EXPECT_TRUE(global_.managers.empty());

    host_.values[ParamId::ProjectPath] = sample_project_path();
    host_.fail(Op::GetBool, ParamId::ToggleOverview, ParamError::text("Param not found"));
    auto failed = request();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Param not found");
    EXPECT_TRUE(global_.managers.empty());
    EXPECT_TRUE(base_.managers.empty());
}

TEST_F(ManagerForKey, FailedVideoFallsBackToProjectData) {
    host_.values[ParamId::ProjectPath] = path("C0001.MP4");
    auto without = request();
    ASSERT_FALSE(without);
    // The video does not exist.
    EXPECT_TRUE(without.error().to_string().starts_with("Filesystem error")) << without.error().to_string();
    EXPECT_EQ(host_.text(ParamId::Status), "Failed to load file info!");
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_TRUE(host_.messages[0].starts_with("Error loading " + path("C0001.MP4") + ": FilesystemError("))
        << host_.messages[0];

    host_.values[ParamId::ProjectData] = read_file(sample_project_path());
    auto with = request();
    ASSERT_TRUE(with) << with.error().to_string();
    EXPECT_EQ((*with)->params->read()->num_frames, 48u);
    EXPECT_EQ(host_.text(ParamId::Status), "OK");

    host_.values[ParamId::ProjectData] = std::string("{not json");
    host_.values[ParamId::InstanceId] = std::string("other");
    auto broken = request();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().to_string().starts_with("load_gyro_data error: JSON error")) << broken.error().to_string();
    EXPECT_EQ(host_.text(ParamId::Status), "Project not loaded");
}

// A camera video of 30 frames at 30 fps whose telemetry track holds accelerometer readings
// only: a clip, but no motion to stabilise it with.
std::string video_without_motion() {
    namespace iso = isoboxer::testing;
    using namespace motilog::testing;
    const Bytes payload = container(
        "DEVC", {text_item("DVNM", "Camera"),
                 container("STRM", {u64_item("STMP", 0), i16_item("SCAL", 100), i16_triples("ACCL", {{1, 2, 3}})})});
    const Bytes ftyp = iso::ftyp();
    const Bytes data = iso::cat({Bytes(30, 0), payload});
    std::vector<std::uint32_t> frames;
    for (std::uint32_t f = 0; f < 30; ++f) frames.push_back(static_cast<std::uint32_t>(ftyp.size() + 8 + f));
    const auto track = [](const std::string& handler, const std::string& name, const Bytes& entry,
                          const Bytes& tkhd, std::uint32_t samples, std::uint32_t delta, std::uint32_t size,
                          const std::vector<std::uint32_t>& offsets) {
        const Bytes stbl = iso::cat({iso::stsd(1, entry), iso::full_box("stts", 0, 0, iso::u32s({1, samples, delta})),
                                     iso::stsc({{1, 1, 1}}), iso::stsz(size, {}, samples), iso::stco(offsets)});
        return iso::box("trak", {tkhd, iso::box("mdia", {iso::mdhd(3000, samples * delta), iso::hdlr(handler, name),
                                                         iso::box("minf", {iso::box("stbl", stbl)})})});
    };
    const Bytes video = track("vide", "VideoHandler", iso::box("avc1", Bytes(78, 0)), iso::tkhd(1, 3, 64 << 16, 48 << 16),
                              30, 100, 1, frames);
    const Bytes telemetry = track("meta", "GoPro MET", iso::box("gpmd", Bytes(8, 0)), iso::tkhd(2), 1, 3000,
                                  static_cast<std::uint32_t>(payload.size()),
                                  {static_cast<std::uint32_t>(ftyp.size() + 8 + 30)});
    const Bytes file = iso::cat({ftyp, iso::box("mdat", data), iso::moov({iso::mvhd(), video, telemetry})});
    return {file.begin(), file.end()};
}

TEST_F(ManagerForKey, AVideoWithoutMotionFailsItsLoadAndTheStatusSaysSo) {
    const std::string clip = path("GX010001.MP4");
    write_file(clip, video_without_motion());
    host_.values[ParamId::ProjectPath] = clip;
    auto loaded = request();
    ASSERT_FALSE(loaded) << "a clip that renders unsteadied frames as a success";
    const std::string why = clip + " gives no usable IMU reading: its GoPro telemetry holds no gyroscope reading";
    EXPECT_NE(loaded.error().to_string().find(why), std::string::npos) << loaded.error().to_string();
    EXPECT_EQ(host_.text(ParamId::Status), "Failed to load file info!");
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].find(why), std::string::npos) << host_.messages[0];
    EXPECT_TRUE(global_.managers.empty());
}

TEST_F(ManagerForKey, TheSuffixChoosesTheBranch) {
    // Exactly ".vantorix" is a project path; the file is missing, so the import reads an
    // empty text.
    host_.values[ParamId::ProjectPath] = std::string(".vantorix");
    auto project = request();
    ASSERT_FALSE(project);
    EXPECT_TRUE(project.error().to_string().starts_with("load_gyro_data error: JSON error")) << project.error().to_string();
    host_.values[ParamId::ProjectPath] = std::string("clipvantorix");
    auto video = request();
    ASSERT_FALSE(video);
    // Taken for a video, whose name has none of the video endings.
    EXPECT_TRUE(video.error().to_string().starts_with("Unsupported file format")) << video.error().to_string();
}

TEST_F(ManagerForKey, ZeroDurationKeepsTheWriteBackPending) {
    host_.values[ParamId::ProjectPath] = empty_project();
    auto m = request();
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_TRUE(base_.write_back_pending);
    EXPECT_EQ(host_.write_count(ParamId::Fov), 0u);
    EXPECT_EQ(host_.text(ParamId::Status), "Project not loaded");
    EXPECT_FALSE(host_.enabled[ParamId::Fov]);
    EXPECT_TRUE(global_.managers.contains(manager_cache_key(empty_project(), false, "1234")));
}

TEST_F(ManagerForKey, AFailingWriteBackStaysPending) {
    host_.values[ParamId::ProjectPath] = sample_project_path();
    host_.fail(Op::SetF64, ParamId::ZoomLimit);
    auto failed = request();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Host error -7");
    EXPECT_TRUE(base_.write_back_pending);
    EXPECT_TRUE(global_.managers.empty());
    host_.errors.clear();
    auto retried = request();
    ASSERT_TRUE(retried);
    EXPECT_FALSE(base_.write_back_pending);
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::ZoomLimit), 130.0);
}

TEST_F(ManagerForKey, ProjectDataAndVideoRotation) {
    // IncludeProjectData on: the file's text is embedded, and a later build loads from it
    // even after the file is gone.
    const std::string project = path("moved.vantorix");
    write_file(project, read_file(sample_project_path()));
    host_.values[ParamId::ProjectPath] = project;
    host_.values[ParamId::IncludeProjectData] = true;
    recorded_->video_rotation = 90;
    auto m = request();
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(host_.text(ParamId::ProjectData), read_file(sample_project_path()));
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::InputRotation), 270.0);
    EXPECT_DOUBLE_EQ((*m)->params->read()->video_rotation, 270.0);

    std::filesystem::remove(project);
    host_.values[ParamId::InstanceId] = std::string("again");
    auto from_data = request();
    ASSERT_TRUE(from_data) << from_data.error().to_string();
    EXPECT_EQ((*from_data)->params->read()->num_frames, 48u);

    EXPECT_DOUBLE_EQ(input_rotation_for(90.0), 270.0);
    EXPECT_DOUBLE_EQ(input_rotation_for(-90.0), 90.0);
    EXPECT_DOUBLE_EQ(input_rotation_for(450.0), -90.0);
}

// A stand-in video reader: the sample's project document in place of a camera file.
vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError> load_sample_as_video(
    vantorix_core::CoreManager& manager, std::string_view) {
    bool is_preset = false;
    auto imported = vantorix_core::project::import_project_file(manager, read_file(sample_project_path()), std::nullopt,
                                                                vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    if (!imported) return vbase::err(std::move(imported).error());
    return vantorix_core::VideoMetadata{0};
}

TEST_F(ManagerForKey, FailedPresetIsShownOnlyOnTheParameterChangePath) {
    recorded_->load_video = load_sample_as_video;
    host_.values[ParamId::ProjectPath] = path("clip.mp4");
    host_.values[ParamId::EmbeddedPreset] = std::string("{broken");
    {
        vbase::log::ScopedCapture capture;
        auto rendered = request(RequestPath::Render, 320, 240);
        ASSERT_TRUE(rendered) << rendered.error().to_string();
        EXPECT_TRUE(recorded_->messages.empty());
        const auto logged = capture.find("Failed to load preset: JSONError(");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, vbase::log::Level::Error);
        EXPECT_EQ(host_.text(ParamId::LoadedProject), "clip.mp4");
    }
    host_.values[ParamId::InstanceId] = std::string("5678");
    auto changed = request(RequestPath::ParamChange);
    ASSERT_TRUE(changed) << changed.error().to_string();
    ASSERT_EQ(recorded_->messages.size(), 1u);
    EXPECT_TRUE(recorded_->messages[0].starts_with("Failed to load preset: JSONError(")) << recorded_->messages[0];

    // A lens profile that cannot be loaded is shown the same way, and the load goes on.
    recorded_->messages.clear();
    host_.values[ParamId::EmbeddedLensProfile] = path("missing/lens.json");
    host_.values[ParamId::EmbeddedPreset] = std::string();
    host_.values[ParamId::InstanceId] = std::string("9012");
    auto lens = request(RequestPath::ParamChange);
    ASSERT_TRUE(lens) << lens.error().to_string();
    ASSERT_EQ(recorded_->messages.size(), 1u);
    EXPECT_TRUE(recorded_->messages[0].starts_with("Failed to load lens profile: ")) << recorded_->messages[0];
}

// An embedded preset saved with another clip, without its frame count: its settings apply to
// the clip loaded, which keeps its own facts, and nothing is said. Before, it was refused
// (its rate and duration against the clip's count) and dropped.
TEST_F(ManagerForKey, AnEmbeddedPresetOfAnotherClipAppliesItsSettingsToTheClip) {
    recorded_->load_video = load_sample_as_video;
    host_.values[ParamId::ProjectPath] = path("clip.mp4");
    host_.values[ParamId::EmbeddedPreset] = std::string(
        R"({"videofile": "", "video_info": {"width": 3840, "height": 2160, "rotation": 90.0, "fps": 59.94,)"
        R"( "duration_ms": 60060.0, "fps_scale": null}, "stabilization": {"fov": 1.5}})");
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    auto rendered = request(RequestPath::Render, 320, 240);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    EXPECT_TRUE(capture.find("Failed to load preset").empty());
    for (const auto& e : capture.entries()) {
        if (e.target == "vantorix_core::project") ADD_FAILURE() << e.message;
    }
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::Fov), 1.5);
    const auto p = (*rendered)->params->read();
    EXPECT_EQ(p->num_frames, 48u);
    EXPECT_EQ(p->fps, 30.0);
    EXPECT_EQ(p->video_width, 320u);
    EXPECT_EQ(p->video_height, 240u);
    EXPECT_EQ(base_.frame_count, 48u);
}

// A project that claims ten million frames and brings neither their motion data nor anything
// else that changes from frame to frame: built, its values cached for the host, and made
// ready to render (its keyframes through the instance's provider), it holds one zoom value
// for every frame. Before, the zoom worked out all ten million.
TEST_F(ManagerForKey, AClaimOfMillionsOfFramesWithoutMotionCostsTheWorkOfOne) {
    const std::string project = path("claim.vantorix");
    write_file(project, R"({"videofile": "clip.mp4", "video_info": {"width": 1920, "height": 1080, "fps": 30.0,)"
                        R"( "duration_ms": 333333333.3333333, "num_frames": 10000000}})");
    host_.values[ParamId::ProjectPath] = project;
    auto built = request();
    ASSERT_TRUE(built) << built.error().to_string();
    const ManagerRef manager = *built;
    EXPECT_EQ(manager->params->read()->num_frames, 10'000'000u);
    // The host's values, none of them animated, as the instance caches them for its renders.
    cache_keyframed_params(base_, host_, false, base_.frame_count, base_.fps);
    install_keyframe_store(base_.param_keyframes, manager->keyframes);
    ASSERT_TRUE(manager->keyframes->read()->is_keyframed(KT::LensCorrectionStrength)) << "answered by the provider";
    manager->request_full_recompute();
    manager->ensure_ready_for_processing();
    EXPECT_EQ(manager->params->read()->fovs.size(), 1u);
}

TEST_F(ManagerForKey, NewManagerDefaultsAndBorrowedLensDatabase) {
    const ManagerRef fresh = new_default_manager(global_);
    EXPECT_EQ(fresh->gyro->read()->integration_method, vantorix_core::gyro_source::kIntegrationVqf);
    EXPECT_EQ(fresh->gyro->read()->horizon_lock_integration_method, 1);
    {
        const auto s = fresh->smoothing->read();
        EXPECT_EQ(s->current().name(), "Default");
        EXPECT_EQ(s->current().get_parameter("alpha_0_1s"), 0.1);
        EXPECT_EQ(s->algorithms[2]->get_parameter("time_constant"), 0.25);
        EXPECT_EQ(s->horizon_lock.amount, 100.0);
        EXPECT_FALSE(s->horizon_lock.enabled);
    }
    EXPECT_EQ(fresh->params->read()->max_zoom, 130.0);
    EXPECT_FALSE(fresh->lens_db->read()->loaded());

    auto donor = std::make_shared<vantorix_core::CoreManager>();
    donor->lens_db->write()->load_all_from(path("no-profiles"), {});
    ASSERT_TRUE(donor->lens_db->read()->loaded());
    global_.managers.put("donor", donor);
    global_.managers.put("unloaded", std::make_shared<vantorix_core::CoreManager>());
    const ManagerRef borrower = new_default_manager(global_);
    EXPECT_EQ(borrower->lens_db.get(), donor->lens_db.get());
}

}  // namespace
}  // namespace vantorix_plugin_base

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;
using testing::read_file;
using testing::sample_project_path;
using testing::write_file;

class BuiltFromTheValues : public BaseTest {
protected:
    vbase::Result<ManagerRef, BaseError> request(RequestPath path = RequestPath::Render) {
        return stab_manager_for_key(base_, host_, global_, 0, 0, path);
    }
    BaseInstance base_ = [] {
        std::string id = "1234";
        return new_base_instance(id);
    }();
};

// The manager that renders follows every value the build applies to it, also where the
// parameter handler's marks did not reach it: after a set-down only the global cache holds it.
TEST_F(BuiltFromTheValues, ACachedManagerIsBuiltAgainForValuesItWasNotBuiltWith) {
    host_.values[ParamId::ProjectPath] = sample_project_path();
    auto first = request();
    ASSERT_TRUE(first) << first.error().to_string();
    auto again = request();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());

    struct Case {
        const char* name;
        ParamId id;
        testing::FakeHost::Value value;
    };
    const Case cases[] = {{"integration method", ParamId::IntegrationMethod, std::int32_t{6}},
                          {"output width", ParamId::OutputWidth, 1000.0},
                          {"output width again", ParamId::OutputWidth, 1.0},
                          {"overview", ParamId::ToggleOverview, true},
                          {"interpolation", ParamId::Interpolation, std::int32_t{2}},
                          {"embedding", ParamId::IncludeProjectData, true},
                          {"embedded data", ParamId::ProjectData, read_file(sample_project_path()) + " "}};
    ManagerRef previous = *again;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base_.managers.clear();
        host_.values[c.id] = c.value;
        auto rebuilt = request();
        ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
        EXPECT_NE(rebuilt->get(), previous.get());
        auto kept = request();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->get(), rebuilt->get());
        previous = *rebuilt;
    }
    EXPECT_EQ(previous->gyro->read()->integration_method, 6u);
    EXPECT_EQ(previous->params->read()->output_width, 2u);
}

// A value that reaches the manager through its keyframe provider: the record is cached again and
// a manager that missed the marks is recomputed whole.
TEST_F(BuiltFromTheValues, KeyframedValuesAreCachedAgainForAManagerThatMissedTheChange) {
    host_.values[ParamId::ProjectPath] = sample_project_path();
    auto first = request();
    ASSERT_TRUE(first) << first.error().to_string();
    (*first)->ensure_ready_for_processing();
    base_.managers.clear();
    host_.values[ParamId::Smoothness] = 20.0;
    auto again = request();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(base_.param_keyframes->read()->values->store.value_at_video_timestamp(
                  vantorix_core::keyframes::KeyframeType::SmoothingParamSmoothness, 0.0),
              0.2);
    EXPECT_TRUE((*again)->smoothing_stale.is_stale());
}

// A load that failed fails again without a second try while its key, its inputs and its file
// stay as they were; the state it showed comes back where a change replaced it.
TEST_F(BuiltFromTheValues, AFailedLoadIsTriedAgainOnlyWhenSomethingChanged) {
    const std::string project = path("broken.vantorix");
    write_file(project, "{" + std::string(100'000, 'x'));
    host_.values[ParamId::ProjectPath] = project;
    auto failed = request();
    ASSERT_FALSE(failed);
    const std::string error = failed.error().to_string();
    EXPECT_TRUE(error.starts_with("load_gyro_data error: JSON error")) << error;
    EXPECT_EQ(host_.text(ParamId::Status), "Project not loaded");

    host_.values[ParamId::Status] = std::string("OK");  // as a stabilisation change leaves it
    host_.writes.clear();
    vbase::log::ScopedCapture capture;
    auto again = request();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), error);
    EXPECT_TRUE(capture.find("new stab manager").empty());
    EXPECT_EQ(host_.text(ParamId::Status), "Project not loaded");
    EXPECT_EQ(host_.writes.size(), 1u);

    // A value the load reads, or the file, changed: it is tried again.
    host_.values[ParamId::Interpolation] = std::int32_t{3};
    EXPECT_FALSE(request());
    EXPECT_EQ(capture.find("new stab manager").size(), 1u);
    write_file(project, read_file(sample_project_path()));
    auto loaded = request();
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_FALSE(base_.failed_load);
}

// A large file named as the project that is no project document is refused from its first bytes,
// once; it is neither read whole nor read again for each frame.
TEST_F(BuiltFromTheValues, ALargeFileThatIsNoProjectIsNeitherReadWholeNorAgain) {
    const std::string big = path("big.vantorix");
    write_file(big, "");
    std::filesystem::resize_file(big, std::uint64_t{1000} << 20);
    host_.values[ParamId::ProjectPath] = big;
    const auto peak_kib = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peak_kib();
    vbase::log::ScopedCapture capture;
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(request());
    EXPECT_LT(peak_kib() - before, 64 * 1024);
    const auto why = capture.find("not read: it does not begin with a JSON object");
    ASSERT_EQ(why.size(), 1u);
    EXPECT_EQ(why[0].level, vbase::log::Level::Warn);
    EXPECT_EQ(capture.find("new stab manager").size(), 1u);

    // A pipe named as the project is refused without waiting for a writer.
    const std::string pipe = path("pipe.vantorix");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    host_.values[ParamId::ProjectPath] = pipe;
    EXPECT_FALSE(request());
    EXPECT_EQ(capture.find("not read: it is not a regular file").size(), 1u);
}

// What a frame renders with: nothing, with the reason logged once, while no clip is loaded.
TEST_F(BuiltFromTheValues, AFrameWithoutAClipShowsTheInputAndSaysWhyOnce) {
    const std::string empty = path("empty.vantorix");
    write_file(empty, "{}");
    vbase::log::ScopedCapture capture;
    host_.values[ParamId::ProjectPath] = empty;
    EXPECT_FALSE(manager_for_frame(base_, host_, global_, 0, 0));
    EXPECT_FALSE(manager_for_frame(base_, host_, global_, 0, 0));
    host_.values[ParamId::ProjectPath] = path("missing.vantorix");
    EXPECT_FALSE(manager_for_frame(base_, host_, global_, 0, 0));
    EXPECT_FALSE(manager_for_frame(base_, host_, global_, 0, 0));
    const auto logged = capture.find("Project not loaded, frames show the input: ");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].message.ends_with("the project holds no clip")) << logged[0].message;
    EXPECT_NE(logged[1].message.find("load_gyro_data error"), std::string::npos) << logged[1].message;

    host_.values[ParamId::ProjectPath] = sample_project_path();
    EXPECT_TRUE(manager_for_frame(base_, host_, global_, 0, 0));
    EXPECT_TRUE(base_.unloaded_reason.empty());
}

}  // namespace
}  // namespace vantorix_plugin_base
