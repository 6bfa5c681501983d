// What the host's own controls hold of a project the effect loaded while rendering: a render
// writes none of the host's values, so the loaded project's values reach them at the host's next
// call on its interface thread (here the first draw of the control panel), before the user can
// change or undo anything; and a load never writes over a value the user set.
#include "effect_day.hpp"
#include "fxhostkit/pf/arb_string.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vantorix_adobe::testing {
namespace {

const View kView{7, 96, 72};

// The sample project with its stabilisation settings edited.
std::string sample_project_with(const std::function<void(nlohmann::json&)>& edit) {
    auto project = nlohmann::json::parse(file_text(kSampleProject));
    edit(project["stabilization"]);
    return project.dump(2);
}

void set_smoothness(nlohmann::json& stabilization, double value) {
    for (auto& parameter : stabilization["smoothing_params"])
        if (parameter["name"] == "smoothness") parameter["value"] = value;
}

class LoadedProject : public EffectDay {
protected:
    // A project file of the test's own, at `name`.
    std::string project_file(const std::string& name, const std::string& text) {
        const std::string path = (folder_.path() / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // A new effect whose footage has the project at `path` beside it: the effect finds it at its
    // set-up.
    void with_project_beside_the_footage(const std::string& path) {
        apply_new_effect(std::filesystem::path(path).replace_extension(".mov").string());
    }
    // The host draws the effect's Status row in its control panel; what the effect changes of
    // the host's values in the draw is a step of the host's undo.
    void draw_panel() {
        abi::EventExtra extra{};
        extra.context = this;
        extra.e_type = abi::kEventDraw;
        extra.param_index = static_cast<std::int32_t>(index_of(ParamId::Status));
        extra.area = abi::kEventAreaControl;
        extra.current_frame = {0, 0, 300, 60};
        EXPECT_EQ(host_call("the control panel drawn", RawCommand::Event, &extra), 0);
        effect().host.draw().calls.clear();
    }
    double slider(ParamId id) { return record(id).u.float_slider.value; }
    // The host's own text of a text parameter.
    std::string host_text(ParamId id) {
        const abi::Handle handle = record(id).u.arbitrary.value;
        if (handle == nullptr) return {};
        const auto* value = static_cast<const fxhostkit::pf::ArbTextValue*>(effect().host.heap().lock(handle));
        std::string text(fxhostkit::pf::text_of(*value));
        effect().host.heap().unlock(handle);
        return text;
    }
    // A slider's value set in the host's controls and reported, one step of the host's undo.
    void user_sets(ParamId id, double value) {
        as_user_step(fmt::format("{} set to {}", vantorix_plugin_base::param_id_name(id), value), [&] {
            set_slider(id, value);
            EXPECT_EQ(change(id), 0);
        });
    }
    // The stopwatch of a slider clicked: a keyframe of the value the control shows, which the host
    // does not report.
    void click_stopwatch(ParamId id) {
        as_user_step("stopwatch clicked", [&] {
            auto& params = effect().host.params();
            const auto index = static_cast<std::int32_t>(index_of(id));
            params.set_keyframes(index, {{0.0, slider(id)}});
            params.set_keyframe_count(index, 1);
        });
    }
    // A footage file, in a folder of its own, with a project of `text` beside it (none for an
    // empty text).
    std::string footage_beside(const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(folder_.path() / folder);
        if (!text.empty()) project_file(folder + "/clip.vantorix", text);
        return (folder_.path() / folder / "clip.mov").string();
    }
    // What the host's controls hold, for its undo.
    std::vector<abi::ParamDef> host_records() {
        std::vector<abi::ParamDef> records;
        auto& params = effect().host.params();
        for (std::size_t i = 0; i < params.count(); ++i) records.push_back(params.record(i));
        return records;
    }
    // The host's undo of an edit: its controls hold their values from before it again, which the
    // host does not report.
    void host_undoes_to(const std::vector<abi::ParamDef>& records) {
        for (std::size_t i = 1; i < records.size(); ++i) effect().host.params().set_record(i, records[i]);
    }

private:
    TestFolder folder_{"loaded-project"};
};

// The project: after the first frame and one draw of the panel the host's controls hold
// the values the frames use, and Status; a change undone by the host, the stopwatch clicked at
// the value the panel shows, and a save and reopen all keep the loaded frame.
TEST_F(LoadedProject, TheLoadedProjectsValuesReachTheControlsBeforeTheUserActs) {
    const std::string project = project_file("values.vantorix", sample_project_with([](nlohmann::json& s) {
        s["fov"] = 1.4;
        set_smoothness(s, 0.8);
        s["max_zoom"] = 150.0;
        s["additional_rotation"] = {10.0, 5.0, 0.0};
        s["horizon_lock_amount"] = 50.0;
        s["horizon_lock_roll"] = 20.0;
    }));
    with_project_beside_the_footage(project);
    const Frame loaded = render(kView);
    ASSERT_EQ(loaded.render, 0);
    draw_panel();
    const std::pair<ParamId, double> expected[] = {
        {ParamId::Fov, 1.4},           {ParamId::Smoothness, 80.0},       {ParamId::ZoomLimit, 150.0},
        {ParamId::AdditionalYaw, 10.0}, {ParamId::AdditionalPitch, 5.0},    {ParamId::HorizonLockAmount, 50.0},
        {ParamId::HorizonLockRoll, 20.0}};
    for (const auto& [id, value] : expected)
        EXPECT_DOUBLE_EQ(slider(id), value) << vantorix_plugin_base::param_id_name(id) << " in the host's controls";
    EXPECT_EQ(host_text(ParamId::Status), "OK");

    const auto before_change = host_records();
    user_sets(ParamId::Fov, 2.0);
    EXPECT_NE(render(kView), loaded);
    host_undoes_to(before_change);
    EXPECT_EQ(render(kView), loaded) << "after the host's undo of the change";

    auto& params = effect().host.params();
    const auto fov = static_cast<std::int32_t>(index_of(ParamId::Fov));
    params.set_keyframes(fov, {{0.0, slider(ParamId::Fov)}});
    params.set_keyframe_count(fov, 1);
    EXPECT_EQ(render(kView), loaded) << "with the stopwatch clicked at the value the control shows";

    save_and_reopen();
    EXPECT_EQ(render(kView), loaded) << "after a save and reopen";
}

// A value the user set while the project file was missing stays the user's when the file comes
// back and loads, and a later change keeps it: the host, the instance and the frame agree, with
// each other and with an instance that loaded the project first and had the same values set.
TEST_F(LoadedProject, AValueSetWhileTheProjectWasMissingStaysTheUsersWhenItLoads) {
    const std::string text = file_text(kSampleProject);
    const auto folder = std::filesystem::path(project_file("placeholder", "")).parent_path();
    const std::string path = (folder / "later.vantorix").string();
    ASSERT_EQ(paste(ParamId::ProjectPath, path), 0);
    ASSERT_EQ(change(ParamId::ProjectPath), 0);
    user_sets(ParamId::AdditionalPitch, -19.08);
    (void)render(kView);
    project_file("later.vantorix", text);
    (void)render(kView);
    draw_panel();
    EXPECT_DOUBLE_EQ(slider(ParamId::AdditionalPitch), -19.08);
    EXPECT_EQ(host_text(ParamId::Status), "OK");
    user_sets(ParamId::Smoothness, 40.0);
    const Frame frame = render(kView);
    ASSERT_EQ(frame.render, 0);
    EXPECT_DOUBLE_EQ(slider(ParamId::AdditionalPitch), -19.08) << "after the Smoothness change";
    EXPECT_EQ(fresh_instance_frame(kView), frame);

    // The same values, set after the project loaded.
    with_project_beside_the_footage(path);
    (void)render(kView);
    draw_panel();
    user_sets(ParamId::AdditionalPitch, -19.08);
    user_sets(ParamId::Smoothness, 40.0);
    EXPECT_EQ(render(kView), frame);
}

// A project value that its control cannot hold is held at the end of the control's range, and
// Status names it: the frame is the frame of the value the control shows, and the host holds it.
TEST_F(LoadedProject, AValueOutsideItsControlsRangeIsHeldThereAndNamed) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&, bool)> set;  // the project's value, or the one held
        ParamId id;
        double held;
        const char* named;
    };
    const Case cases[] = {
        {"horizon roll",
         [](nlohmann::json& s, bool out) {
             s["horizon_lock_amount"] = 50.0;
             s["horizon_lock_roll"] = out ? 150.0 : 100.0;
         },
         ParamId::HorizonLockRoll, 100.0, "Horizon roll 150 held at 100"},
        {"field of view", [](nlohmann::json& s, bool out) { s["fov"] = out ? 4.0 : 3.0; }, ParamId::Fov, 3.0,
         "FOV 4 held at 3"},
        {"smoothness", [](nlohmann::json& s, bool out) { set_smoothness(s, out ? 0.005 : 0.01); }, ParamId::Smoothness,
         1.0, "Smoothness 0.5 held at 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frames[2];
        for (const bool out : {false, true}) {
            const std::string project = project_file(std::string(c.name) + (out ? "-out" : "-held") + ".vantorix",
                                                     sample_project_with([&](nlohmann::json& s) { c.set(s, out); }));
            with_project_beside_the_footage(project);
            frames[out] = render(kView);
            ASSERT_EQ(frames[out].render, 0);
            draw_panel();
            EXPECT_DOUBLE_EQ(slider(c.id), c.held);
            if (out) {
                EXPECT_THAT(host_text(ParamId::Status), ::testing::HasSubstr(c.named));
                EXPECT_EQ(duplicate_and_delete(kView).first, frames[out]) << "a duplicate";
            } else {
                EXPECT_EQ(host_text(ParamId::Status), "OK");
            }
        }
        EXPECT_EQ(frames[true], frames[false]) << "the frame is not the frame of the value the control holds";
    }
}

}  // namespace
}  // namespace vantorix_adobe::testing

namespace vantorix_adobe::testing {
namespace {

// Values a user set in the desktop application, as the project holds them and as the host's
// controls show them.
void set_users_values(nlohmann::json& s) {
    s["fov"] = 1.2;
    set_smoothness(s, 0.3);
    s["max_zoom"] = 120.0;
    s["horizon_lock_amount"] = 100.0;
    s["additional_rotation"] = {0.0, -2.5, 0.0};
}
const std::pair<ParamId, double> kUsersValues[] = {{ParamId::Fov, 1.2},
                                                   {ParamId::Smoothness, 30.0},
                                                   {ParamId::ZoomLimit, 120.0},
                                                   {ParamId::HorizonLockAmount, 100.0},
                                                   {ParamId::AdditionalPitch, -2.5}};

class ProjectValues : public LoadedProject {
protected:
    void expect_controls_hold_the_users_values() {
        for (const auto& [id, value] : kUsersValues)
            EXPECT_DOUBLE_EQ(slider(id), value) << vantorix_plugin_base::param_id_name(id) << " in the host's controls";
    }
    // The frame is the frame of the values the host shows: the user setting each of the
    // project's controls to the value it shows changes nothing.
    void expect_the_frame_of_the_values_shown(const Frame& frame) {
        for (const auto& [id, value] : kUsersValues) user_sets(id, slider(id));
        const Frame entered = render(kView);
        EXPECT_EQ(entered, frame) << entered.bytes_differing(frame) << " of " << frame.picture.size()
                                  << " bytes differ once the values shown are entered";
    }
};

// What the user does first with a new effect whose footage has the project beside it, before
// or after the control panel is first drawn: the host's controls hold the project's values and
// the frames are theirs, whatever that is.
TEST_F(ProjectValues, TheProjectBesideTheFootageIsInTheControlsWhateverTheUserDoesFirst) {
    const std::string footage = footage_beside("users", sample_project_with(set_users_values));
    struct FirstAction {
        const char* name;
        std::function<void()> act;
    };
    const FirstAction actions[] = {
        {"a change undone",
         [this] {
             user_sets(ParamId::Fov, 1.5);
             EXPECT_TRUE(undo());
         }},
        {"a change undone, then saved and opened in a new session",
         [this] {
             user_sets(ParamId::Smoothness, 70.0);
             EXPECT_TRUE(undo());
             reopen_in_new_session();
         }},
        {"saved and opened in a new session", [this] { reopen_in_new_session(); }},
        {"the stopwatch clicked at the value shown", [this] { click_stopwatch(ParamId::Fov); }},
    };
    for (const bool drawn : {false, true}) {
        for (const auto& action : actions) {
            SCOPED_TRACE(fmt::format("{}, {}", action.name, drawn ? "the panel drawn first" : "no draw before it"));
            apply_new_effect(footage);
            const Frame loaded = render(kView);
            ASSERT_EQ(loaded.render, 0);
            if (drawn) draw_panel();
            action.act();
            (void)render(kView);
            draw_panel();
            expect_controls_hold_the_users_values();
            EXPECT_EQ(host_text(ParamId::Status), "OK");
            const Frame frame = render(kView);
            EXPECT_EQ(frame, loaded) << frame.bytes_differing(loaded) << " of " << loaded.picture.size()
                                     << " bytes differ from the loaded frame";
            click_stopwatch(ParamId::ZoomLimit);
            EXPECT_EQ(render(kView), loaded) << "with the stopwatch clicked at the value the control shows";
        }
    }
}

// A project that loads after the effect's set-up (its file came later) reaches the host at its
// next call, a draw or the user's change, or with the saved effect at a new session; the
// frames follow what the host shows through its undo and redo of that step.
TEST_F(ProjectValues, AProjectLoadedLaterIsFollowedThroughTheHostsUndo) {
    const std::string footage = footage_beside("later", "");
    const std::string project = (std::filesystem::path(footage).parent_path() / "later.vantorix").string();
    struct Case {
        const char* name;
        std::function<void(const Frame& loaded)> run;
    };
    const Case cases[] = {
        {"drawn, then the draw's writing undone and redone",
         [this](const Frame& loaded) {
             draw_panel();
             expect_controls_hold_the_users_values();
             EXPECT_EQ(render(kView), loaded);
             ASSERT_TRUE(undo()) << "the draw wrote the project's values as a step of its own";
             EXPECT_DOUBLE_EQ(slider(ParamId::Smoothness), 50.0);
             const Frame undone = render(kView);
             EXPECT_NE(undone, loaded);
             ASSERT_TRUE(redo());
             expect_controls_hold_the_users_values();
             EXPECT_EQ(render(kView), loaded) << "after the redo";
             ASSERT_TRUE(undo());
             expect_the_frame_of_the_values_shown(undone);
         }},
        {"a change undone before any draw",
         [this](const Frame&) {
             user_sets(ParamId::Fov, 1.5);
             ASSERT_TRUE(undo());
             expect_the_frame_of_the_values_shown(render(kView));
         }},
        {"saved before any draw and opened in a new session",
         [this](const Frame& loaded) {
             reopen_in_new_session();
             expect_controls_hold_the_users_values();
             EXPECT_EQ(render(kView), loaded);
             expect_the_frame_of_the_values_shown(loaded);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(project);
        apply_new_effect(footage);
        as_user_step("project path pasted", [&] {
            ASSERT_EQ(paste(ParamId::ProjectPath, project), 0);
            ASSERT_EQ(change(ParamId::ProjectPath), 0);
        });
        (void)render(kView);
        project_file("later/later.vantorix", sample_project_with(set_users_values));
        const Frame loaded = render(kView);
        ASSERT_EQ(loaded.render, 0);
        c.run(loaded);
    }
}

}  // namespace
}  // namespace vantorix_adobe::testing
