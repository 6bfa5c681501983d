/*
 * Drives `param_changed` through a fake host and checks what each parameter change does to the
 * host's values, to the instance's own manager cache and to the global one. A test sets
 * `host_.values`, builds a manager where one is needed, sends the change, then reads the host
 * text, the caches, the stale marks or the recorded dialogs, messages and process starts. `host_`,
 * `global_` and `base_` keep their state through a test, so counters and flags are reset just
 * before the step they measure. Order matters: a change that evicts managers forces a new build
 * before the next check.
 */
#include "base_fixture.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vantorix_plugin_base/param_changed.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;
using testing::read_file;
using testing::sample_project_path;
using testing::write_file;

class ParamChanged : public BaseTest {
protected:
    // Runs the change against the fixture's own instance, so a second `BaseInstance` made by a
    // test is reached only through `global_`.
    ParamResult<void> change(ParamId id) { return param_changed(base_, host_, global_, id); }
    // Builds through the real cache path, so the manager lands in `base.managers` and in
    // `global_.managers`. A failed build is recorded as a test failure and gives a null reference,
    // which callers that dereference the result have to expect.
    ManagerRef build(BaseInstance& base) {
        auto m = stab_manager_for_key(base, host_, global_, 0, 0, RequestPath::ParamChange);
        EXPECT_TRUE(m) << m.error().to_string();
        return m ? *m : nullptr;
    }
    // The path is the same at each call, so repeated calls within a test name one project. It
    // holds no motion data, which the tests of embedding rely on.
    std::string empty_project() {
        const std::string p = path("empty.vantorix");
        write_file(p, "{}");
        return p;
    }
    void write_settings(const std::string& json) { write_file(path("Vantorix/settings.json"), json); }
    BaseInstance base_;
};

TEST_F(ParamChanged, ParametersWithoutAnActionChangeNothing) {
    host_.values[ParamId::ProjectPath] = empty_project();
    build(base_);
    // Counted after the build, so that host writes made while building are not charged to the
    // changes below.
    const auto writes = host_.writes.size();
    for (ParamId id : {ParamId::LoadCurrent, ParamId::Status, ParamId::DisableStretch, ParamId::CreateCamera,
                       ParamId::StabilizationSpeedRamp, ParamId::FusionStartFrame}) {
        EXPECT_TRUE(change(id)) << param_id_name(id);
    }
    EXPECT_EQ(host_.writes.size(), writes);
    EXPECT_EQ(base_.managers.size(), 1u);
    EXPECT_EQ(global_.managers.size(), 1u);
}

TEST_F(ParamChanged, ProjectPathEmptiesDataArmsWriteBackAndEvicts) {
    host_.values[ParamId::ProjectPath] = empty_project();
    // Holding the reference is the point: eviction empties the instance's cache, but the global
    // entry survives as long as somebody outside the caches uses the manager.
    const ManagerRef held = build(base_);
    // Cleared after the build so that a true value below can only come from the change.
    base_.write_back_pending = false;
    host_.values[ParamId::ProjectData] = std::string("{\"old\": 1}");
    ASSERT_TRUE(change(ParamId::ProjectPath));
    EXPECT_TRUE(base_.write_back_pending);
    EXPECT_EQ(host_.text(ParamId::ProjectData), "");
    EXPECT_TRUE(base_.managers.empty());
    // A manager that someone still holds stays in the global cache.
    EXPECT_EQ(global_.managers.size(), 1u);

    // The result of this build is dropped, so only the two caches own the manager. Eviction can
    // therefore remove it from both, and the one global entry left is that of `held`.
    BaseInstance unheld;
    host_.values[ParamId::InstanceId] = std::string("other");
    build(unheld);
    evict_unused_managers(unheld, global_);
    EXPECT_EQ(global_.managers.size(), 1u);
    EXPECT_TRUE(unheld.managers.empty());
}

// With IncludeProjectData on, the embedded data is the only copy of a project whose file is
// gone: a path change keeps it until a new file has been read, which then replaces it.
TEST_F(ParamChanged, ProjectPathChangeKeepsEmbeddedDataUntilANewFileIsRead) {
    const std::string embedded = "{\"embedded\": 1}";
    const std::string fresh = path("fresh.vantorix");
    write_file(fresh, "{\"fresh\": 2}");
    // `include` is the value of IncludeProjectData and `want` the ProjectData expected after the
    // change.
    struct Case {
        const char* name;
        std::string new_path;
        bool include;
        std::string want;
    };
    // The last two cases differ only in `include`: the same readable file replaces the embedded
    // text when the option is on and leaves an empty text when it is off.
    const Case cases[] = {
        {"the same path, its file gone", path("gone.vantorix"), true, embedded},
        {"another path, no file there", path("elsewhere.vantorix"), true, embedded},
        {"a video path", path("clip.mp4"), true, embedded},
        {"a file that reads", fresh, true, "{\"fresh\": 2}"},
        {"not embedded", fresh, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three values are set in each round, because the change itself rewrites ProjectData
        // and a later case must not start from an earlier result.
        host_.values[ParamId::IncludeProjectData] = c.include;
        host_.values[ParamId::ProjectData] = embedded;
        host_.values[ParamId::ProjectPath] = c.new_path;
        ASSERT_TRUE(change(ParamId::ProjectPath));
        EXPECT_EQ(host_.text(ParamId::ProjectData), c.want);
    }
}

// A project path that leads to anything but a regular file is not read: a pipe here, whose
// writer would otherwise hand over a text (a device would hand over bytes without an end).
TEST_F(ParamChanged, AProjectPathToAPipeIsNotRead) {
    const std::string pipe = path("pipe.vantorix");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Lets the test end the writer thread when no reader ever opens the pipe, which is the
    // expected course.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The reader may close the pipe between this open and the write: the write then fails
        // with EPIPE instead of ending the test process with SIGPIPE.
        sigset_t pipe_signal;
        // The mask applies to the calling thread only, so SIGPIPE keeps its usual handling in the
        // rest of the process.
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        while (!done) {
            // With O_NONBLOCK, opening a pipe for writing fails at once while nobody has it open
            // for reading. The loop can then look at `done` again; a blocking open would wait for
            // a reader and `join` might never return.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // 11 is the length of the text without its terminating NUL. The result is ignored,
            // since a failed write only means that the reader has already gone.
            [[maybe_unused]] const auto n = ::write(fd, "{\"pipe\": 1}", 11);
            ::close(fd);
            return;
        }
    });
    // With the option on, the embedded text has to survive both changes. Had the pipe been read,
    // its own text would show up in ProjectData instead.
    host_.values[ParamId::IncludeProjectData] = true;
    host_.values[ParamId::ProjectData] = std::string("{\"embedded\": 1}");
    host_.values[ParamId::ProjectPath] = pipe;
    for (const ParamId id : {ParamId::ProjectPath, ParamId::ReloadProject}) {
        ASSERT_TRUE(change(id));
        EXPECT_EQ(host_.text(ParamId::ProjectData), "{\"embedded\": 1}");
    }
    // Must come before `join`: a writer that found no reader leaves its loop only through this
    // flag.
    done = true;
    writer.join();
}

TEST_F(ParamChanged, ReloadTakesTheFilesTextWhenItReads) {
    const std::string project = path("p.vantorix");
    write_file(project, "{\"version\": 2}");
    host_.values[ParamId::ProjectPath] = project;
    host_.values[ParamId::IncludeProjectData] = true;
    host_.values[ParamId::ProjectData] = std::string("{\"stale\": 1}");
    ASSERT_TRUE(change(ParamId::ReloadProject));
    EXPECT_EQ(host_.text(ParamId::ProjectData), "{\"version\": 2}");
    // With the file gone, the second reload has nothing to read and must keep the text taken by
    // the first one rather than empty it.
    std::filesystem::remove(project);
    ASSERT_TRUE(change(ParamId::ReloadProject));
    EXPECT_EQ(host_.text(ParamId::ProjectData), "{\"version\": 2}");
    EXPECT_TRUE(base_.write_back_pending);
}

TEST_F(ParamChanged, Browse) {
    host_.values[ParamId::ProjectPath] = path("clips/C0001.MP4");
    host_.values[ParamId::ProjectData] = std::string("{}");
    base_.write_back_pending = false;
    // The answers are used in order, one per dialog: cancelled, an empty path, then a real choice.
    // Only the third may change the project path, empty the data and arm the write-back.
    recorded_->dialog_answers = {std::nullopt, std::string(), path("b.vantorix")};
    ASSERT_TRUE(change(ParamId::Browse));
    ASSERT_EQ(recorded_->dialogs.size(), 1u);
    const auto& request = recorded_->dialogs[0];
    EXPECT_EQ(request.filter_name, "Project and video files");
    EXPECT_EQ(request.extensions, (std::vector<std::string>{"mp4", "mov", "mxf", "braw", "r3d", "insv", "vantorix"}));
    EXPECT_EQ(request.start_folder, path("clips"));
    EXPECT_EQ(host_.text(ParamId::ProjectPath), path("clips/C0001.MP4"));
    EXPECT_FALSE(base_.write_back_pending);
    ASSERT_TRUE(change(ParamId::Browse));  // an empty answer
    EXPECT_EQ(host_.text(ParamId::ProjectPath), path("clips/C0001.MP4"));
    ASSERT_TRUE(change(ParamId::Browse));
    EXPECT_EQ(host_.text(ParamId::ProjectPath), path("b.vantorix"));
    EXPECT_EQ(host_.text(ParamId::ProjectData), "");
    EXPECT_TRUE(base_.write_back_pending);

    // A bare file name has no parent folder, so the dialog is opened without a start folder
    // instead of with an empty one.
    host_.values[ParamId::ProjectPath] = std::string("clip.mp4");
    ASSERT_TRUE(change(ParamId::Browse));
    EXPECT_EQ(recorded_->dialogs.back().start_folder, std::nullopt);
}

TEST_F(ParamChanged, LoadLens) {
    // The two names differ only in case, so the test needs a file system that tells them apart;
    // otherwise the second write would replace the first text.
    write_file(path("lens.json"), "{\"name\": \"lens\"}");
    write_file(path("LENS.JSON"), "{\"name\": \"upper\"}");
    host_.values[ParamId::ProjectPath] = empty_project();
    build(base_);
    recorded_->dialog_answers = {path("lens.json"), path("LENS.JSON"), path("missing.json"), std::nullopt};
    base_.write_back_pending = false;
    ASSERT_TRUE(change(ParamId::LoadLens));
    EXPECT_EQ(recorded_->dialogs[0].filter_name, "Lens profiles and presets");
    EXPECT_EQ(recorded_->dialogs[0].extensions, (std::vector<std::string>{"json", "vantorix"}));
    EXPECT_EQ(recorded_->dialogs[0].start_folder, path("Vantorix/lens_profiles"));
    EXPECT_EQ(host_.text(ParamId::EmbeddedLensProfile), "{\"name\": \"lens\"}");
    EXPECT_TRUE(base_.write_back_pending);
    EXPECT_TRUE(base_.managers.empty());
    // The extension is compared with its case: `.json` fills EmbeddedLensProfile, while `.JSON` is
    // taken as a preset and fills EmbeddedPreset.
    ASSERT_TRUE(change(ParamId::LoadLens));
    EXPECT_EQ(host_.text(ParamId::EmbeddedPreset), "{\"name\": \"upper\"}");

    // The loads above have emptied the cache, so a new manager is needed to see whether the next
    // answer evicts it.
    build(base_);
    ASSERT_TRUE(change(ParamId::LoadLens));  // unreadable: still evicts
    EXPECT_TRUE(base_.managers.empty());
    build(base_);
    ASSERT_TRUE(change(ParamId::LoadLens));  // cancelled: nothing
    EXPECT_EQ(base_.managers.size(), 1u);
}

TEST_F(ParamChanged, OpenVantorix) {
    // The space and the `&` mean something to a command interpreter. The path has to reach a
    // directly started program as one unchanged argument.
    host_.values[ParamId::ProjectPath] = std::string("C:\\p\\a & b.vantorix");
    // A missing key, an empty text and a value of the wrong type are treated alike: one message
    // and no start. The change itself still succeeds.
    for (const std::string settings : {"{}", "{\"exeLocation\": \"\"}", "{\"exeLocation\": 5}"}) {
        write_settings(settings);
        recorded_->messages.clear();
        ASSERT_TRUE(change(ParamId::OpenVantorix));
        ASSERT_EQ(recorded_->messages.size(), 1u) << settings;
        EXPECT_EQ(recorded_->messages[0],
                  "Unable to find Vantorix app path. Make sure to run Vantorix app at least once and that version is "
                  "at least v1.6.0");
    }
    EXPECT_TRUE(recorded_->starts.empty());

    // The settings file is read again at each press: the application may have written it.
    write_settings("{\"exeLocation\": \"/opt/v/vantorix\"}");
    ASSERT_TRUE(change(ParamId::OpenVantorix));
    ASSERT_EQ(recorded_->starts.size(), 1u);
    EXPECT_EQ(recorded_->starts[0].program, "/opt/v/vantorix");
    EXPECT_EQ(recorded_->starts[0].args, (std::vector<std::string>{"--open", "C:\\p\\a & b.vantorix"}));
    EXPECT_FALSE(recorded_->starts[0].no_window);

    // A location starting with `shell:` is not a program file, so the command interpreter is
    // started in its place, without a window. The six arguments are the four checked below for an
    // empty project path plus two for the project.
    write_settings("{\"exeLocation\": \"shell:\"}");
    ASSERT_TRUE(change(ParamId::OpenVantorix));
    EXPECT_EQ(recorded_->starts[1].program, vbase::platform::command_interpreter_path());
    EXPECT_EQ(recorded_->starts[1].args.size(), 6u);
    EXPECT_TRUE(recorded_->starts[1].no_window);
    host_.values[ParamId::ProjectPath] = std::string();
    ASSERT_TRUE(change(ParamId::OpenVantorix));
    // The empty third argument is needed because `start` takes a first quoted argument as a window
    // title.
    EXPECT_EQ(recorded_->starts[2].args, (std::vector<std::string>{"/c", "start", "", "shell:"}));

    // A line break would end the interpreter's command early: nothing starts, the user is told.
    host_.values[ParamId::ProjectPath] = std::string("C:\\p\r\ncalc.vantorix");
    recorded_->messages.clear();
    const auto before = recorded_->starts.size();
    ASSERT_TRUE(change(ParamId::OpenVantorix));
    EXPECT_EQ(recorded_->starts.size(), before);
    ASSERT_EQ(recorded_->messages.size(), 1u);
    EXPECT_EQ(recorded_->messages[0],
              "Unable to start Vantorix: the project path holds a line break or a NUL character");
    // Emptied again so that the next press gets past the line break check and reaches the failing
    // start.
    host_.values[ParamId::ProjectPath] = std::string();

    recorded_->start_error = vbase::platform::OsError{.message = "posix_spawn: No such file or directory (os error 2)"};
    recorded_->messages.clear();
    ASSERT_TRUE(change(ParamId::OpenVantorix));
    ASSERT_EQ(recorded_->messages.size(), 1u);
    EXPECT_EQ(recorded_->messages[0], "Unable to start Vantorix: posix_spawn: No such file or directory (os error 2)");

    // An unreadable project path: nothing starts.
    host_.fail(testing::Op::GetString, ParamId::ProjectPath);
    const auto starts = recorded_->starts.size();
    ASSERT_TRUE(change(ParamId::OpenVantorix));
    EXPECT_EQ(recorded_->starts.size(), starts);
}

TEST_F(ParamChanged, RealProcessStart) {
    // "cmd.exe" does not exist here: the start fails with the system's text.
    auto missing = vbase::platform::start_process({.program = "cmd.exe", .args = {"/c"}, .no_window = true});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;
    const std::string marker = path("started");
    // `sh -c` takes the first argument after the command text as `$0`. The marker's path therefore
    // never becomes part of the command and needs no escaping.
    auto started = vbase::platform::start_process({.program = "/bin/sh", .args = {"-c", "echo ok > \"$0\"", marker}});
    ASSERT_TRUE(started);
    // The child runs on its own, so the file is polled for up to 200 × 10 ms, about two seconds.
    // The content is compared rather than the file's existence, because the shell creates the file
    // before `echo` writes to it.
    for (int i = 0; i < 200 && read_file(marker) != "ok\n"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(marker), "ok\n");
}

TEST_F(ParamChanged, OpenRecentProjectReadsTheSettingsAgain) {
    write_settings("{}");
    host_.values[ParamId::ProjectPath] = std::string("/old.vantorix");
    // Settings without a last project leave the current path as it is.
    ASSERT_TRUE(change(ParamId::OpenRecentProject));
    EXPECT_EQ(host_.text(ParamId::ProjectPath), "/old.vantorix");
    host_.values[ParamId::ProjectData] = std::string("{\"old\": 1}");
    write_settings("{\"lastProject\": \"/new.vantorix\"}");
    base_.write_back_pending = false;
    ASSERT_TRUE(change(ParamId::OpenRecentProject));
    EXPECT_EQ(host_.text(ParamId::ProjectPath), "/new.vantorix");
    EXPECT_EQ(host_.text(ParamId::ProjectData), "");
    // Unlike a change of ProjectPath or a choice in Browse, opening the recent project empties the
    // data without arming the write-back.
    EXPECT_FALSE(base_.write_back_pending);
}

TEST_F(ParamChanged, IncludeProjectData) {
    host_.values[ParamId::ProjectPath] = empty_project();
    host_.values[ParamId::ProjectData] = std::string("{\"x\": 1}");
    // The option has not been turned on yet, so the change removes the embedded text.
    ASSERT_TRUE(change(ParamId::IncludeProjectData));
    EXPECT_EQ(host_.text(ParamId::ProjectData), "");

    host_.values[ParamId::IncludeProjectData] = true;
    const std::string with_motion = path("motion.vantorix");
    // The sample carries motion data, so its file text is embedded as it stands, byte for byte,
    // and no manager is needed.
    write_file(with_motion, read_file(sample_project_path()));
    host_.values[ParamId::ProjectPath] = with_motion;
    ASSERT_TRUE(change(ParamId::IncludeProjectData));
    EXPECT_EQ(host_.text(ParamId::ProjectData), read_file(sample_project_path()));

    // No motion data of its own: the export of the cached manager; none cached, nothing.
    host_.values[ParamId::ProjectPath] = empty_project();
    host_.values[ParamId::ProjectData] = std::string("kept");
    ASSERT_TRUE(change(ParamId::IncludeProjectData));
    EXPECT_EQ(host_.text(ParamId::ProjectData), "kept");
    host_.values[ParamId::IncludeProjectData] = false;
    build(base_);
    host_.values[ParamId::IncludeProjectData] = true;
    // Set after the build, so whatever the build did to ProjectData is overwritten and the change
    // alone accounts for the new text.
    host_.values[ParamId::ProjectData] = std::string("kept");
    ASSERT_TRUE(change(ParamId::IncludeProjectData));
    EXPECT_TRUE(host_.text(ParamId::ProjectData).starts_with("{")) << host_.text(ParamId::ProjectData);
    EXPECT_NE(host_.text(ParamId::ProjectData), "kept");

    // A manager of the empty project is still cached, yet its export is not used for a path that
    // leads to no file: the data ends up empty.
    host_.values[ParamId::ProjectPath] = path("gone.vantorix");
    ASSERT_TRUE(change(ParamId::IncludeProjectData));
    EXPECT_EQ(host_.text(ParamId::ProjectData), "");
}

TEST_F(ParamChanged, StabilisationChangesClaimAnIdThenMarkManagers) {
    host_.values[ParamId::ProjectPath] = empty_project();
    const ManagerRef first = build(base_);
    // The instance does not own its id yet, so this change first replaces "1234" with a new one.
    // The cached manager belongs to the old id and is dropped instead of being marked.
    ASSERT_TRUE(change(ParamId::Smoothness));
    EXPECT_TRUE(base_.instance_id_unique);
    EXPECT_NE(host_.text(ParamId::InstanceId), "1234");
    EXPECT_TRUE(base_.managers.empty());
    EXPECT_EQ(host_.text(ParamId::Status), "OK");

    const ManagerRef second = build(base_);
    // Comparing addresses is sound only because `first` is still held: a freed manager's address
    // could be handed out again.
    ASSERT_NE(second.get(), first.get());
    const std::string id = host_.text(ParamId::InstanceId);
    // Brings the results up to date, so that a stale mark seen afterwards comes from the change
    // under test.
    second->ensure_ready_for_processing();
    const auto computation = second->computation_id.load();
    ASSERT_FALSE(second->smoothing_stale.is_stale());
    // The host's value is a percentage and the keyframe store holds a fraction: 20.0 arrives as
    // 0.2. The id is unique by now, so the same manager stays cached and is marked in place.
    host_.values[ParamId::Smoothness] = 20.0;
    ASSERT_TRUE(change(ParamId::Smoothness));
    EXPECT_EQ(host_.text(ParamId::InstanceId), id);
    EXPECT_EQ(base_.managers.size(), 1u);
    EXPECT_TRUE(second->smoothing_stale.is_stale());
    EXPECT_TRUE(second->undistortion_stale.is_stale());
    EXPECT_NE(second->computation_id.load(), computation);
    EXPECT_EQ(base_.param_keyframes->read()->values->store.value_at_video_timestamp(
                  vantorix_core::keyframes::KeyframeType::SmoothingParamSmoothness, 0.0),
              0.2);

    second->ensure_ready_for_processing();
    // The field of view only enters the last stage, so smoothing and zooming stay valid and only
    // the undistortion has to be redone.
    ASSERT_TRUE(change(ParamId::Fov));
    EXPECT_FALSE(second->smoothing_stale.is_stale());
    EXPECT_FALSE(second->zooming_stale.is_stale());
    EXPECT_TRUE(second->undistortion_stale.is_stale());
    // The rotation enters the smoothing, and a zoom is computed from a fresh smoothing.
    second->ensure_ready_for_processing();
    ASSERT_TRUE(change(ParamId::Rotation));
    EXPECT_TRUE(second->smoothing_stale.is_stale());
    EXPECT_TRUE(second->zooming_stale.is_stale());

    host_.values[ParamId::IntegrationMethod] = std::int32_t{3};
    ASSERT_TRUE(change(ParamId::IntegrationMethod));
    EXPECT_EQ(second->gyro->read()->integration_method, 3u);
    EXPECT_TRUE(second->smoothing_stale.is_stale());

    // A stabilisation change ends by writing its status to the host, and a failure of that write
    // is returned to the caller.
    host_.fail(testing::Op::SetString, ParamId::Status);
    EXPECT_FALSE(change(ParamId::Fov));
}

// A restored instance names a clip that nothing has loaded yet: a stabilisation change caches
// the keyframes of the loaded clips only, not of the frame count that came with the state.
TEST_F(ParamChanged, KeyframesAreCachedForTheLoadedClipOnly) {
    host_.values[ParamId::ProjectPath] = sample_project_path();
    host_.curves[ParamId::Fov] = {1.0, 1.1};
    base_.cache_keyframes_every_frame = true;
    // A frame count as it might come with restored state. Reading the curve at each of nine
    // million frames would show in `reads_at`; with no manager cached it must stay at zero.
    base_.frame_count = 9'000'000;
    base_.fps = 30.0;
    ASSERT_TRUE(change(ParamId::Fov));
    EXPECT_EQ(host_.reads_at, 0u);

    const ManagerRef loaded = build(base_);
    ASSERT_TRUE(loaded);
    const auto frames = loaded->params->read()->num_frames;
    ASSERT_GT(frames, 0u);
    // Set again after the build so that the instance's count and the loaded clip's disagree. The
    // number of reads must follow the clip: one per frame of `num_frames`.
    base_.frame_count = 9'000'000;
    host_.reads_at = 0;
    ASSERT_TRUE(change(ParamId::Fov));
    EXPECT_EQ(host_.reads_at, frames);
}

// The speed table has one reader, the write-back of a fresh load: neither the build of a
// manager at half speed nor a change of the speed leaves a table on it.
TEST_F(ParamChanged, NoSpeedTableIsBuiltWhereNothingReadsIt) {
    std::string text = read_file(sample_project_path());
    const std::string speed = "\"video_speed\": 1.0";
    const auto at = text.find(speed);
    // Stops the test if the sample no longer holds this exact text; `replace` would throw on
    // `npos`.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, speed.size(), "\"video_speed\": 0.5");
    const std::string project = path("half-speed.vantorix");
    write_file(project, text);
    host_.values[ParamId::ProjectPath] = project;
    // Without this the first change would claim a new id and drop the manager, and the loop would
    // be checking one that is no longer cached.
    base_.instance_id_unique = true;
    const ManagerRef manager = build(base_);
    ASSERT_TRUE(manager);
    // Proves that half speed really arrived, since a missing table at normal speed would say
    // nothing.
    ASSERT_EQ(manager->params->read()->video_speed, 0.5);
    EXPECT_FALSE(manager->params->read()->timestamp_map);
    for (const ParamId id : {ParamId::VideoSpeed, ParamId::UseVantorixsKeyframes, ParamId::RecalculateKeyframes}) {
        SCOPED_TRACE(param_id_name(id));
        ASSERT_TRUE(change(id));
        ASSERT_EQ(base_.managers.size(), 1u);
        EXPECT_FALSE(manager->params->read()->timestamp_map);
    }
}

TEST_F(ParamChanged, OutputSize) {
    host_.values[ParamId::ProjectPath] = sample_project_path();
    base_.timeline_width = 0;
    const ManagerRef m = build(base_);
    host_.values[ParamId::OutputWidth] = 1920.0;
    host_.values[ParamId::OutputHeight] = 1080.0;
    ASSERT_TRUE(change(ParamId::OutputSizeSwap));
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::OutputWidth), 1080.0);
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::OutputHeight), 1920.0);
    // The clip is 320 × 240: the largest even 1080:1920 frame inside it.
    EXPECT_EQ(m->params->read()->output_width, 134u);
    EXPECT_EQ(m->params->read()->output_height, 240u);
    EXPECT_TRUE(m->zooming_stale.is_stale());

    base_.timeline_width = 640;
    base_.timeline_height = 480;
    ASSERT_TRUE(change(ParamId::OutputSizeToTimeline));
    // The host keeps the timeline's 640 × 480 while the manager is limited to the clip. Both have
    // the ratio 4:3, so the whole 320 × 240 is used.
    EXPECT_DOUBLE_EQ(host_.f64(ParamId::OutputWidth), 640.0);
    EXPECT_EQ(m->params->read()->output_width, 320u);
    EXPECT_EQ(m->params->read()->output_height, 240u);

    host_.values[ParamId::ToggleOverview] = true;
    ASSERT_TRUE(change(ParamId::ToggleOverview));
    EXPECT_TRUE(m->params->read()->fov_overview);
}

TEST_F(ParamChanged, InterpolationDropsEveryManager) {
    host_.values[ParamId::ProjectPath] = empty_project();
    const ManagerRef ours = build(base_);
    BaseInstance other;
    // A different id gives the second instance its own manager, so the global cache holds entries
    // of two instances when the change comes.
    host_.values[ParamId::InstanceId] = std::string("other");
    const ManagerRef theirs = build(other);
    std::weak_ptr<vantorix_core::CoreManager> watch = theirs;
    ASSERT_TRUE(change(ParamId::Interpolation));
    EXPECT_TRUE(base_.managers.empty());
    EXPECT_TRUE(global_.managers.empty());
    // The change empties the global cache and the cache of the instance it was sent to, but it
    // does not reach into another instance's own cache.
    EXPECT_EQ(other.managers.size(), 1u);
    other.managers.clear();
    EXPECT_FALSE(watch.expired());  // `theirs` still holds it
}

}  // namespace
}  // namespace vantorix_plugin_base
