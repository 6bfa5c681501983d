// Histories of edits through the test host: after every step the instance's frame is whole, a
// duplicate of the instance renders the same bytes and holds the same values, the instance
// saved and opened again renders the same frame, and (in the fixed histories) so does a fresh
// instance restored from the same saved values. The frame is a function of the instance's
// current values, whatever order they were set in. Fixed histories first (the faults that such
// histories found, each shrunk to a few steps), then seeded random ones: VANTORIX_HISTORY_SEEDS
// of VANTORIX_HISTORY_STEPS steps each, from seed VANTORIX_HISTORY_FIRST_SEED (3 of 200 from 1
// by default, of 50 under AddressSanitizer; `ctest -L history` with larger values runs a longer
// day). VANTORIX_HISTORY_ONLY
// keeps the listed steps of a seed's history, to shrink a failing one by hand.
#include "effect_day.hpp"
#include "render_threads.hpp"
#include "testhost/handle_heap.hpp"
#include "testhost/param_store.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vantorix_adobe::testing {
namespace {

constexpr std::int32_t kFloatSlider = 10;

// Keys of a float slider on the host's timeline (layer seconds to value), with the keyframe
// count the host then reports: none leave the slider's stored value.
void set_timeline_keys(testhost::ParamStore& params, std::int32_t index, const std::map<double, double>& keys) {
    std::vector<testhost::ParamStore::Key> list;
    for (const auto& [seconds, value] : keys) list.push_back({seconds, value});
    params.set_keyframes(index, std::move(list));
    params.set_keyframe_count(index, static_cast<std::int32_t>(keys.size()));
}

int env_count(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::max(0, std::atoi(text));
}

struct Step {
    std::string what;
    std::function<void(class History&)> run;
};

class History : public EffectDay {
public:
    // Runs the steps in order, each followed by the checks; stops at the first failed check.
    void run(const std::vector<Step>& steps) {
        check("the new effect");
        for (const auto& step : steps) {
            if (::testing::Test::HasFailure()) return;
            done_.push_back(step.what);
            step.run(*this);
            check(step.what);
        }
    }

    View view;
    // A fresh instance restored from the instance's saved values renders its frame, too.
    bool fresh_too = false;

    // Effects on the layer besides the history's own, in slots, each with its own values in the
    // host's controls (numbers and timeline keyframes; the texts are the host's one set).
    struct Slot {
        abi::Handle sequence = nullptr;
        std::vector<abi::ParamDef> values;
        std::map<std::int32_t, std::map<double, double>> keys;
    };
    // Runs `act` with slot `n`'s effect and values in the host; the history goes on with it.
    void on_slot(std::size_t n, const std::function<void()>& act) {
        auto& params = effect().host.params();
        {
            const Slot& slot = slots_.at(n).value();
            for (std::size_t i = 1; i < params.count(); ++i) {
                if (numeric(params.record(i))) params.set_record(i, slot.values[i]);
                if (params.record(i).param_type != kFloatSlider) continue;
                const auto keys = slot.keys.find(static_cast<std::int32_t>(i));
                set_timeline_keys(params, static_cast<std::int32_t>(i),
                                  keys == slot.keys.end() ? std::map<double, double>{} : keys->second);
            }
            effect().sequence = slot.sequence;
        }
        act();
        Slot& slot = slots_.at(n).value();
        for (std::size_t i = 1; i < params.count(); ++i)
            if (numeric(params.record(i))) slot.values[i] = params.record(i);
        slot.sequence = effect().sequence;
    }
    Slot& slot(std::size_t n) { return slots_.at(n).value(); }
    // A new slot holding `copy`'s effect and values, or the host's first ones: the first free one.
    std::size_t new_slot(abi::Handle sequence, const Slot* copy) {
        Slot slot = copy != nullptr ? *copy : Slot{nullptr, first_values_, {}};
        slot.sequence = sequence;
        for (std::size_t n = 0; n < slots_.size(); ++n) {
            if (!slots_[n]) {
                slots_[n] = std::move(slot);
                return n;
            }
        }
        slots_.push_back(std::move(slot));
        return slots_.size() - 1;
    }
    void free_slot(std::size_t n) { slots_.at(n).reset(); }
    // The effects in slots from here on, their values starting as the host's are now; the
    // history's own effect is deleted.
    void start_slots() {
        delete_effect(effect().sequence);
        auto& params = effect().host.params();
        first_values_.clear();
        for (std::size_t i = 0; i < params.count(); ++i) first_values_.push_back(params.record(i));
    }

private:
    static bool numeric(const abi::ParamDef& def) { return def.param_type == 4 || def.param_type == 7 || def.param_type == 10; }
    std::vector<std::optional<Slot>> slots_;
    std::vector<abi::ParamDef> first_values_;

    std::string history() const {
        std::string text;
        for (std::size_t i = 0; i < done_.size(); ++i) text += "\n  " + std::to_string(i + 1) + ". " + done_[i];
        return text;
    }

    // Everything of the instance's values but its identity.
    static InstanceParams values_of(InstanceParams params) {
        params.instance_id.clear();
        params.string_values.erase(ParamId::InstanceId);
        return params;
    }
    // The values that differ, by name.
    static std::string differences(const InstanceParams& a, const InstanceParams& b) {
        std::string text;
        const auto name = [](ParamId id) { return std::string(vantorix_plugin_base::param_id_name(id)); };
        const auto shown = [](const auto& value) {
            std::string out = fmt::format("{}", value);
            return out.size() > 60 ? out.substr(0, 60) + "..." : out;
        };
        const auto maps = [&](const char* what, const auto& x, const auto& y) {
            for (const auto& [id, value] : x) {
                const auto other = y.find(id);
                if (other == y.end()) {
                    text += fmt::format(" {} {} only in the duplicate ({});", what, name(id), shown(value));
                } else if (!(other->second == value) && !(value != value && other->second != other->second)) {
                    text += fmt::format(" {} {}: {} against {};", what, name(id), shown(value), shown(other->second));
                }
            }
            for (const auto& [id, value] : y)
                if (!x.contains(id)) text += fmt::format(" {} {} only in the instance ({});", what, name(id), shown(value));
        };
        maps("number", a.f64_values, b.f64_values);
        maps("checkbox", a.bool_values, b.bool_values);
        maps("text", a.string_values, b.string_values);
        maps("popup", a.i32_values, b.i32_values);
        if (a.source_width != b.source_width || a.source_height != b.source_height) text += " source size;";
        if (a.keyframed_params != b.keyframed_params || a.video_speeds != b.video_speeds) text += " keyframes or speeds;";
        if (a.footage_path != b.footage_path || a.fps != b.fps) text += " footage or rate;";
        return text;
    }

    void check(const std::string& after) {
        SCOPED_TRACE("after " + after + ", history:" + history());
        const Frame frame = render(view);
        ASSERT_EQ(frame.pre_render, 0);
        ASSERT_EQ(frame.render, 0);
        EXPECT_TRUE(frame.whole) << "a successful render left output bytes unwritten";
        const InstanceParams own = *(*find_instance(instance_id()))->read()->params->read();
        const auto [copy, copy_params] = duplicate_and_delete(view);
        EXPECT_EQ(copy, frame) << copy.bytes_differing(frame) << " of " << frame.picture.size()
                               << " bytes differ between the duplicate (" << copy << ") and the instance (" << frame
                               << ")";
        // As the two are saved: byte for byte, so that a NaN the two hold alike counts as the same.
        EXPECT_TRUE(encode_instance(0, values_of(copy_params), std::nullopt) ==
                    encode_instance(0, values_of(own), std::nullopt))
            << "the duplicate holds other values:" << differences(values_of(copy_params), values_of(own));
        if (fresh_too) {
            const Frame fresh = fresh_instance_frame(view);
            EXPECT_EQ(fresh, frame) << fresh.bytes_differing(frame) << " bytes differ between a fresh instance of the "
                                    << "instance's saved values (" << fresh << ") and the instance (" << frame << ")";
        }
        save_and_reopen();
        const Frame reopened = render(view);
        EXPECT_EQ(reopened, frame) << reopened.bytes_differing(frame) << " bytes differ after a save and reopen";
    }

    std::vector<std::string> done_;
};

// The steps of a history.
Step change_slider(ParamId id, double value) {
    return {fmt::format("{} to {}", vantorix_plugin_base::param_id_name(id), value), [=](History& h) {
                h.set_slider(id, value);
                EXPECT_EQ(h.change(id), 0);
            }};
}
Step change_checkbox(ParamId id, bool on) {
    return {fmt::format("{} {}", vantorix_plugin_base::param_id_name(id), on ? "on" : "off"), [=](History& h) {
                h.set_checkbox(id, on);
                EXPECT_EQ(h.change(id), 0);
            }};
}
Step change_popup(ParamId id, std::int32_t host_value) {
    return {fmt::format("{} to entry {}", vantorix_plugin_base::param_id_name(id), host_value), [=](History& h) {
                h.set_popup(id, host_value);
                EXPECT_EQ(h.change(id), 0);
            }};
}
Step press(ParamId id, std::optional<std::string> dialog_answer = std::nullopt) {
    return {fmt::format("{} pressed{}", vantorix_plugin_base::param_id_name(id),
                        dialog_answer ? ", choosing " + *dialog_answer : ""),
            [=](History& h) {
                h.dialog_answers.assign(1, dialog_answer);
                EXPECT_EQ(h.change(id), 0);
                h.dialog_answers.clear();
            }};
}
// A text pasted into a parameter, reported as a change or not.
Step paste_text(ParamId id, std::string text, bool reported) {
    std::string shown = text.size() > 40 ? text.substr(0, 40) + fmt::format("... ({} bytes)", text.size()) : text;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    return {fmt::format("{} pasted \"{}\"{}", vantorix_plugin_base::param_id_name(id), shown, reported ? "" : " unreported"),
            [=](History& h) {
                EXPECT_EQ(h.paste(id, text), 0);
                if (reported) {
                    EXPECT_EQ(h.change(id), 0);
                }
            }};
}
// Keyframes on a slider: from `first` at frame 0, `slope` more each frame; none for slope NaN.
// A host reports a change made in its controls, not one made on its timeline.
Step keyframe(ParamId id, double first, double slope, bool reported = true) {
    return {(std::isnan(slope) ? fmt::format("{} keyframes removed", vantorix_plugin_base::param_id_name(id))
                               : fmt::format("{} keyframed from {} by {} a frame", vantorix_plugin_base::param_id_name(id),
                                             first, slope)) +
                (reported ? "" : " unreported"),
            [=](History& h) {
                auto& params = h.effect().host.params();
                const auto index = static_cast<std::int32_t>(History::index_of(id));
                params.set_keyframe_count(index, std::isnan(slope) ? 0 : 2);
                if (!std::isnan(slope)) {
                    for (std::int32_t frame = -2; frame < 64; ++frame) {
                        abi::ParamDef def = params.record(static_cast<std::size_t>(index));
                        def.u.float_slider.value = first + slope * frame;
                        params.set_at_time(index, frame, def);
                    }
                }
                if (reported) {
                    EXPECT_EQ(h.change(id), 0);
                }
            }};
}
// The same, as one edit of the host's timeline: a check-out sees all of it or none.
Step timeline_keyframes(ParamId id, double first, double slope, bool reported) {
    return {fmt::format("{} keyframed from {} by {} a frame on the timeline{}", vantorix_plugin_base::param_id_name(id),
                        first, slope, reported ? "" : ", unreported"),
            [=](History& h) {
                constexpr double kFps = 30.0;
                set_timeline_keys(h.effect().host.params(), static_cast<std::int32_t>(History::index_of(id)),
                                  {{-2 / kFps, first - 2 * slope}, {64 / kFps, first + 64 * slope}});
                if (reported) {
                    EXPECT_EQ(h.change(id), 0);
                }
            }};
}
Step look_at(View v) {
    return {fmt::format("frame {} of {} x {} rendered", v.time, v.width, v.height), [=](History& h) {
                h.view = v;
                (void)h.render(v);
            }};
}
// Events that reach the effect without a frame between them.
Step together(std::vector<Step> steps) {
    std::string what;
    for (const auto& step : steps) what += (what.empty() ? "" : ", then ") + step.what;
    return {what, [steps = std::move(steps)](History& h) {
                for (const auto& step : steps) step.run(h);
            }};
}
// A new effect applied to the layer with the host's values as they are; the history goes on
// with it, the one before deleted.
Step new_effect() {
    return {"a new effect applied to the layer", [](History& h) {
                h.delete_effect(h.effect().sequence);
                h.effect().new_instance();
            }};
}
// Frames rendered by three render threads of the host at once, while `edit` happens.
Step rendering_on_three_threads(Step edit) {
    return {"frames rendered on three threads while " + edit.what, [edit = std::move(edit)](History& h) {
                auto& host = h.effect().host;
                struct Worlds {
                    testhost::TestWorld* input;
                    testhost::TestWorld* output;
                };
                std::vector<Worlds> worlds;
                for (int t = 0; t < 3; ++t) {
                    auto& input = host.add_world({.width = kClipWidth, .height = kClipHeight, .bytes_per_pixel = 4,
                                                  .padding = 0, .bottom_up = false, .pixel_format = kArgb32.pixel_format});
                    History::fill_pattern(input);
                    worlds.push_back({&input, &host.add_world({.width = h.view.width, .height = h.view.height,
                                                               .bytes_per_pixel = 4, .padding = 0, .bottom_up = false,
                                                               .pixel_format = kArgb32.pixel_format})});
                }
                std::atomic<bool> rendering{true};
                std::atomic<int> failed{0};
                std::vector<std::thread> threads;
                for (std::size_t t = 0; t < worlds.size(); ++t) {
                    abi::InData in = host.in_data();
                    in.global_data = h.effect().global;
                    in.sequence_data = h.effect().sequence;
                    in.current_time = h.view.time + static_cast<std::int32_t>(t) * in.time_step;
                    threads.emplace_back([&, t, in] {
                        do {
                            failed += !render_on_this_thread(in, {0, 0, h.view.width, h.view.height},
                                                             {&worlds[t].input->world(), &worlds[t].output->world()});
                        } while (rendering.load());
                    });
                }
                // Under way on every thread first.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                edit.run(h);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                rendering = false;
                for (auto& thread : threads) thread.join();
                EXPECT_EQ(failed.load(), 0);
            }};
}

// Events of effects in slots (a host with several effects on the layer), host time in µs.
namespace slot_steps {
Step host_time_in_microseconds(View view) {
    return {"host time in microseconds, the history's effect deleted, others in slots from here on",
            [=](History& h) {
                auto& in = h.effect().host.in_data();
                in.time_scale = 1'000'000;
                in.time_step = 33'333;
                h.view = view;
                h.start_slots();
            }};
}
Step new_effect_in(std::size_t n) {
    return {fmt::format("new {}", n), [=](History& h) {
                const std::size_t got = h.new_slot(nullptr, nullptr);
                EXPECT_EQ(got, n);
                h.on_slot(got, [&] { h.effect().new_instance(); });
            }};
}
Step set_slider(std::size_t n, std::size_t index, double value) {
    return {fmt::format("setf {} {} {}", n, index, value), [=](History& h) {
                h.slot(n).values.at(index).u.float_slider.value = value;
                h.on_slot(n, [&] {
                    std::int32_t i = static_cast<std::int32_t>(index);
                    EXPECT_EQ(h.effect().call(RawCommand::UserChangedParam, &i), 0);
                });
            }};
}
Step press(std::size_t n, std::size_t index) {
    return {fmt::format("btn {} {}", n, index), [=](History& h) {
                h.on_slot(n, [&] {
                    std::int32_t i = static_cast<std::int32_t>(index);
                    EXPECT_EQ(h.effect().call(RawCommand::UserChangedParam, &i), 0);
                });
            }};
}
// A keyframe added on the host's timeline, which reports no change.
Step keyframe(std::size_t n, std::size_t index, std::int64_t time_us, double value) {
    return {fmt::format("key {} {} {} {}", n, index, time_us, value), [=](History& h) {
                h.slot(n).keys[static_cast<std::int32_t>(index)][static_cast<double>(time_us) / 1e6] = value;
            }};
}
Step set_down(std::size_t n) {
    return {fmt::format("setdown {}", n), [=](History& h) {
                h.on_slot(n, [&] { h.delete_effect(h.effect().sequence); });
                h.free_slot(n);
            }};
}
// Flattened, made again by SequenceResetup into the first free slot with a copy of the values,
// and both rendered at `time`: the same bytes.
Step duplicate(std::size_t n, std::int32_t time) {
    return {fmt::format("dup {} {}", n, time), [=](History& h) {
                const View view{time, h.view.width, h.view.height};
                Frame original, copy;
                std::size_t made = 0;
                h.on_slot(n, [&] {
                    (void)h.effect().values.duplicate();
                    const abi::Handle copy_sequence = h.effect().resetup(h.effect().flattened());
                    made = h.new_slot(copy_sequence, &h.slot(n));
                    original = h.render(view);
                });
                h.on_slot(made, [&] { copy = h.render(view); });
                EXPECT_EQ(copy, original) << copy.bytes_differing(original) << " bytes differ between the copy in slot "
                                          << made << " and its original in slot " << n;
                // The history goes on with the original.
                h.on_slot(n, [] {});
            }};
}
}  // namespace slot_steps

Step delete_and_undo() {
    return {"deleted and brought back by an undo", [](History& h) { h.delete_and_undo(); }};
}
Step reopen_in_new_session() {
    return {"saved, and opened in a new session", [](History& h) { h.reopen_in_new_session(); }};
}
Step continue_on_duplicate(bool delete_original) {
    return {delete_original ? "duplicated, the original deleted, and the copy edited from here on"
                            : "duplicated, and the copy edited from here on",
            [=](History& h) { h.continue_on_duplicate(delete_original); }};
}

// A copy of the sample project in a folder of the test's own, named `name`, which a history may
// change on disk.
std::string project_copy_path(const std::string& name) {
    static const TestFolder folder("edit-history");
    return (folder.path() / (name + ".vantorix")).string();
}
// The effect on a fresh copy of the sample project.
Step on_project_copy(const std::string& name) {
    const std::string path = project_copy_path(name);
    Step paste = paste_text(ParamId::ProjectPath, path, true);
    return {"ProjectPath pasted, a copy of the sample project", [=](History& h) {
                std::filesystem::copy_file(kSampleProject, path, std::filesystem::copy_options::overwrite_existing);
                paste.run(h);
            }};
}
// The file overwritten in place, as another program may, keeping its size and modification
// time: by bytes that do not parse, or by the project with a shorter focal length.
Step overwrite_on_disk(const std::string& name, bool valid = false) {
    const std::string path = project_copy_path(name);
    return {valid ? "the project file overwritten on disk by another lens, of its size and time"
                  : "the project file overwritten on disk by bytes that do not parse, of its size and time",
            [=](History&) {
                namespace fs = std::filesystem;
                const auto size = fs::file_size(path);
                const auto time = fs::last_write_time(path);
                std::string bytes = file_text(path);
                if (valid) {
                    for (auto at = bytes.find("190.0"); at != std::string::npos; at = bytes.find("190.0")) bytes.replace(at, 5, "150.0");
                } else {
                    bytes = "{\"not a project\": ";
                    bytes.resize(static_cast<std::size_t>(size), 'x');
                }
                ASSERT_EQ(bytes.size(), size);
                std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
                fs::last_write_time(path, time);
            }};
}

const std::string kBrokenText = "{\"broken\": [1,2" + std::string(5000, 'x');

// The sample project with a field of view and a version no project has.
std::string hostile_project() {
    std::string text = file_text(kSampleProject);
    text.replace(text.find("\"fov\": 1.0"), 10, "\"fov\": 1e308");
    text.replace(text.find("\"version\": 3"), 12, "\"version\": -99999999999999999999");
    return text;
}

// The sample's lens with a shorter focal length.
std::string other_lens() {
    std::string text = file_text(kSampleDir + "/lens.json");
    for (auto at = text.find("190.0"); at != std::string::npos; at = text.find("190.0")) text.replace(at, 5, "150.0");
    return text;
}

struct FixedHistory {
    const char* name;
    std::vector<Step> steps;
    // Among the few that run under ThreadSanitizer.
    bool thread_sanitizer = false;
};

std::vector<FixedHistory> fixed_histories() {
    return {
        // Text that imports without a clip in it, and text that does not import: a frame shows
        // the input either way.
        {"ProjectDataOfANumber", {change_checkbox(ParamId::IncludeProjectData, true),
                                  paste_text(ParamId::ProjectData, "12345678901234567890", true),
                                  change_slider(ParamId::Smoothness, 40)}},
        {"ProjectDataOfAnEmptyObject", {change_checkbox(ParamId::IncludeProjectData, true),
                                        paste_text(ParamId::ProjectData, "{}", true), change_slider(ParamId::Smoothness, 40)}},
        {"ProjectDataThatDoesNotParse", {change_checkbox(ParamId::IncludeProjectData, true),
                                         paste_text(ParamId::ProjectData, kBrokenText, true),
                                         change_slider(ParamId::Smoothness, 40)}},
        // After an undone deletion the change reaches the manager that renders.
        {"ChangeAfterAnUndoneDeletion", {look_at({7, 96, 72}),
                                         together({delete_and_undo(), change_popup(ParamId::IntegrationMethod, 7)})}},
        // The output size set through another reaches the same frame as set at once.
        {"OutputWidthThroughAWideOne", {change_slider(ParamId::Fov, 1.5), change_slider(ParamId::OutputWidth, 1000),
                                        change_slider(ParamId::OutputWidth, 1)}},
        // The duplicate keeps the text that the original keeps.
        {"ProjectDataKeptWithoutEmbedding", {look_at({7, 96, 72}), paste_text(ParamId::ProjectData, "some text", true)}},
        // A lens profile pasted for a clip loaded from a video file, the host reporting it or not.
        {"LensPastedForAVideo", {paste_text(ParamId::ProjectPath, kSampleVideo, true), look_at({7, 96, 72}),
                                 paste_text(ParamId::EmbeddedLensProfile, other_lens(), false),
                                 paste_text(ParamId::EmbeddedLensProfile, file_text(kSampleDir + "/lens.json"), true)}},
        // The project of a video embedded by a build and by the button: the same text.
        {"EmbeddedProjectOfAVideo", {paste_text(ParamId::ProjectPath, kSampleVideo, true),
                                     change_popup(ParamId::IntegrationMethod, 6),
                                     change_checkbox(ParamId::IncludeProjectData, true)}},
        // A fitted side of no pixels, reached through the caller's size of a video's build or not.
        {"AVideoSideFittedToNothing", {press(ParamId::Browse, kSampleVideo), change_slider(ParamId::OutputWidth, 65536)}},
        // The first frame after a load that writes the project's output size back has that size.
        {"FirstFrameAfterAWriteBack", {change_slider(ParamId::OutputHeight, 17), paste_text(ParamId::ProjectPath, "", true),
                                       paste_text(ParamId::ProjectPath, kSampleProject, false)}},
        // A zoom computed again alone starts from its own last limit passes.
        {"RotationOfAKeyframedRotation", {keyframe(ParamId::Rotation, -68, 1.8), change_slider(ParamId::Rotation, -87.44)}},
        // A copy renders like its original after the project file changed on disk.
        {"DuplicateAfterTheProjectFileChangedOnDisk",
         {on_project_copy("duplicate"), look_at({7, 96, 72}), overwrite_on_disk("duplicate")},
         true},
        {"DuplicateAfterTheProjectFileChangedOnDiskToAnotherLens",
         {on_project_copy("lens"), look_at({7, 96, 72}), overwrite_on_disk("lens", true)}},
        {"UndoAfterTheProjectFileChangedOnDisk",
         {on_project_copy("undo"), look_at({7, 96, 72}), together({overwrite_on_disk("undo"), delete_and_undo()})}},
        // Duplicates of duplicates, with keyframes, a deletion and a reload between them.
        {"KeyframedDuplicateChain",
         {change_slider(ParamId::Smoothness, 40), continue_on_duplicate(false), keyframe(ParamId::Fov, 1.0, 0.01),
          continue_on_duplicate(true), press(ParamId::ReloadProject), continue_on_duplicate(false)},
         true},
        // Keyframes changed on the host's timeline are read again once the frame shows them,
        // in the original as in a copy made afterwards (which reads them at its build).
        {"KeyframesChangedUnreported", {look_at({7, 96, 72}), keyframe(ParamId::Fov, 1.0, 0.01),
                                        keyframe(ParamId::Fov, 1.2, 0.01, false)}},
        {"KeyframedDuplicateChainUnreported",
         {change_slider(ParamId::Smoothness, 40), continue_on_duplicate(false), keyframe(ParamId::Smoothness, 30, 0.5),
          continue_on_duplicate(true), keyframe(ParamId::Smoothness, 30, 0.75, false), press(ParamId::ReloadProject),
          keyframe(ParamId::HorizonLockRoll, 5, 0.1, false), continue_on_duplicate(false)}},
        // Effects in slots, duplicated into the first free one, with keyframes and a reload.
        {"KeyframedChainOfDuplicatesInSlots",
         {together({slot_steps::host_time_in_microseconds({1345120, 96, 72}), slot_steps::new_effect_in(0), slot_steps::set_slider(0, 22, -180), slot_steps::new_effect_in(1),
                    slot_steps::duplicate(1, 1400000), slot_steps::duplicate(2, 100000),
                    slot_steps::keyframe(3, 16, 0, 186.008941), slot_steps::set_slider(0, 16, 191.744658),
                    slot_steps::set_down(3), slot_steps::keyframe(0, 16, 1133333, 248.310973),
                    slot_steps::duplicate(0, -551756), slot_steps::set_down(2), slot_steps::duplicate(3, 1400000),
                    slot_steps::set_down(1), slot_steps::press(2, 12), slot_steps::duplicate(2, 1345120)})},
         true},
        // A project whose values lie outside the controls' ranges, loaded by a new effect, then
        // keyframes reported: its values are those the controls hold.
        {"DuplicateAfterAHostileEmbeddedProject",
         {change_checkbox(ParamId::IncludeProjectData, true), paste_text(ParamId::ProjectData, hostile_project(), false),
          new_effect(), keyframe(ParamId::Smoothness, 30, 0.5)},
         true},
        {"DuplicateAfterAHostileEmbeddedProjectKeyframedUnreported",
         {change_checkbox(ParamId::IncludeProjectData, true), paste_text(ParamId::ProjectData, hostile_project(), false),
          new_effect(), keyframe(ParamId::Smoothness, 30, 0.5, false)}},
        // Keyframes changed on the host's timeline while render threads render.
        {"DuplicateAfterAnUnreportedKeyframeEditDuringRenders",
         {look_at({7, 96, 72}), timeline_keyframes(ParamId::Fov, 1.0, 0.01, true),
          rendering_on_three_threads(timeline_keyframes(ParamId::Fov, 1.2, 0.015, false))},
         true},
        {"SessionsAndDeletions", {change_slider(ParamId::Smoothness, 120), reopen_in_new_session(), delete_and_undo(),
                                  change_slider(ParamId::Fov, 0.7), keyframe(ParamId::AdditionalYaw, -5, 0.5),
                                  reopen_in_new_session(), change_popup(ParamId::Interpolation, 1)}},
    };
}

void PrintTo(const FixedHistory& history, std::ostream* out) { *out << history.name; }

class FixedHistories : public History, public ::testing::WithParamInterface<FixedHistory> {
    bool light_enough_for_thread_sanitizer() const override { return GetParam().thread_sanitizer; }
};

TEST_P(FixedHistories, LeaveTheFrameAFunctionOfTheValues) {
    fresh_too = true;
    run(GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(EditHistory, FixedHistories, ::testing::ValuesIn(fixed_histories()),
                         [](const auto& info) { return std::string(info.param.name); });

// The stated limit of keyframes changed on the host's timeline without a reported change: the
// instance reads them again once the frame it renders shows a changed value of its own. An
// edit confined to other frames (which reach this one through the smoothing) leaves its frame
// as it was, while a duplicate, which reads every frame at its build, shows the edit; a frame
// whose own value changed, or RecalculateKeyframes, brings the instance to it.
TEST_F(History, AnUnreportedEditOfOtherFramesIsReadAtAFrameOfItsOwnOrARecalculation) {
    const View at_7{7, 96, 72}, at_8{8, 96, 72};
    for (const bool recalculate : {false, true}) {
        SCOPED_TRACE(recalculate ? "RecalculateKeyframes pressed" : "frame 8 rendered");
        delete_effect(sequence());
        effect().new_instance();
        keyframe(ParamId::Smoothness, 30, 0.5).run(*this);
        const Frame before = render(at_7);
        // Every frame's value but frame 7's own.
        auto& params = effect().host.params();
        const auto index = static_cast<std::int32_t>(index_of(ParamId::Smoothness));
        for (std::int32_t frame = -2; frame < 64; ++frame) {
            if (frame == 7) continue;
            abi::ParamDef def = params.record(static_cast<std::size_t>(index));
            def.u.float_slider.value = 30 + 0.9 * frame;
            params.set_at_time(index, frame, def);
        }
        EXPECT_EQ(render(at_7), before);
        const Frame copy = duplicate_and_delete(at_7).first;
        EXPECT_NE(copy, before) << "the edit does not reach frame 7";
        if (recalculate) {
            EXPECT_EQ(change(ParamId::RecalculateKeyframes), 0);
        } else {
            (void)render(at_8);
        }
        EXPECT_EQ(render(at_7), copy);
    }
}

// Values as a user sets them, and as a damaged project or a careless script may.
double slider_value(std::mt19937_64& rng, double lo, double hi) {
    constexpr double kHostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.0, -1.0};
    std::uniform_int_distribution<int> pick(0, 9);
    const int kind = pick(rng);
    if (kind == 0) return kHostile[std::uniform_int_distribution<std::size_t>(0, std::size(kHostile) - 1)(rng)];
    if (kind == 1) return std::bernoulli_distribution(0.5)(rng) ? lo : hi;
    if (kind == 2) return hi * 4;
    const double v = std::uniform_real_distribution<double>(lo, hi)(rng);
    return std::round(v * 100.0) / 100.0;
}

struct SliderRange {
    ParamId id;
    double lo, hi;
};
constexpr SliderRange kSliders[] = {
    {ParamId::Fov, 0.1, 3},
    {ParamId::Smoothness, 1, 300},
    {ParamId::ZoomLimit, 51, 300},
    {ParamId::LensCorrectionStrength, 0, 100},
    {ParamId::HorizonLockAmount, 0, 100},
    {ParamId::HorizonLockRoll, -100, 100},
    {ParamId::AdditionalPitch, -180, 180},
    {ParamId::AdditionalYaw, -180, 180},
    {ParamId::Rotation, -360, 360},
    {ParamId::InputRotation, -360, 360},
};
constexpr double kOutputSizes[] = {1, 2, 17, 96, 100, 160, 240, 320, 641, 1000, 1920, 16384};
// The effect's controls in the host (the host shows no VideoSpeed, DontDrawOutside or LoadCurrent).
constexpr ParamId kCheckboxes[] = {ParamId::DisableStretch, ParamId::UseVantorixsKeyframes, ParamId::StabilizationSpeedRamp,
                                   ParamId::ToggleOverview, ParamId::IncludeProjectData};
constexpr ParamId kButtons[] = {ParamId::OpenVantorix,         ParamId::ReloadProject,        ParamId::OpenRecentProject,
                                ParamId::RecalculateKeyframes, ParamId::OutputSizeToTimeline, ParamId::OutputSizeSwap,
                                ParamId::CreateCamera};
constexpr View kViews[] = {{7, 96, 72}, {0, 64, 48}, {23, 160, 120}, {47, 96, 72}, {60, 33, 17}, {-3, 96, 72}, {12, 320, 240}};

template <typename T, std::size_t N>
const T& one_of(std::mt19937_64& rng, const T (&items)[N]) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

Step random_step(std::mt19937_64& rng) {
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    const std::string project_texts[] = {file_text(kSampleProject), "12345678901234567890", "{}", kBrokenText, ""};
    const std::string paths[] = {kSampleProject, kSampleVideo, kSampleDir + "/gyro.csv", kSampleDir + "/missing.vantorix", ""};
    const std::optional<std::string> choices[] = {kSampleProject, kSampleVideo, kSampleDir + "/lens.json",
                                                  kSampleDir + "/missing.mp4", std::nullopt};
    switch (std::uniform_int_distribution<int>(0, 15)(rng)) {
        case 0:
        case 1:
        case 2: {
            const auto& s = one_of(rng, kSliders);
            return change_slider(s.id, slider_value(rng, s.lo, s.hi));
        }
        case 3: {
            const ParamId id = chance(0.5) ? ParamId::OutputWidth : ParamId::OutputHeight;
            return change_slider(id, chance(0.8) ? one_of(rng, kOutputSizes) : slider_value(rng, 1, 16384));
        }
        case 4: return change_checkbox(one_of(rng, kCheckboxes), chance(0.5));
        case 5: {
            const ParamId id = chance(0.6) ? ParamId::IntegrationMethod : ParamId::Interpolation;
            constexpr std::int32_t kEntries[] = {1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 0, 8, -5, 1000};
            return change_popup(id, one_of(rng, kEntries));
        }
        case 6: {
            const auto& s = one_of(rng, kSliders);
            if (s.id == ParamId::InputRotation) return keyframe(ParamId::Fov, 1.0, 0.01);
            const double first = std::uniform_real_distribution<double>(s.lo, s.hi)(rng);
            return keyframe(s.id, std::round(first), chance(0.25) ? std::nan("") : (s.hi - s.lo) / 400.0);
        }
        case 7: return press(one_of(rng, kButtons));
        case 8: return press(chance(0.5) ? ParamId::Browse : ParamId::LoadLens, one_of(rng, choices));
        case 9: return paste_text(ParamId::ProjectData, one_of(rng, project_texts), chance(0.5));
        case 10: return paste_text(ParamId::ProjectPath, one_of(rng, paths), chance(0.7));
        case 11: {
            const std::string lenses[] = {file_text(kSampleDir + "/lens.json"), other_lens(), "garbage", ""};
            const std::string presets[] = {file_text(kSampleProject), "{broken", ""};
            return chance(0.5) ? paste_text(ParamId::EmbeddedLensProfile, one_of(rng, lenses), chance(0.5))
                               : paste_text(ParamId::EmbeddedPreset, one_of(rng, presets), chance(0.5));
        }
        case 12:
        case 13: return look_at(one_of(rng, kViews));
        case 14: return delete_and_undo();
        default: return chance(0.3) ? reopen_in_new_session() : delete_and_undo();
    }
}

class RandomHistories : public History, public ::testing::WithParamInterface<int> {};

// The steps of a seed's history that VANTORIX_HISTORY_ONLY lists ("3,7,12"), all without it:
// a failing history is shrunk by hand to the steps that show the fault.
std::vector<Step> chosen_steps(std::vector<Step> steps) {
    const char* only = std::getenv("VANTORIX_HISTORY_ONLY");
    if (only == nullptr || *only == '\0') return steps;
    std::vector<Step> kept;
    std::istringstream list(only);
    for (std::string number; std::getline(list, number, ',');) {
        const int n = std::atoi(number.c_str());
        if (n >= 1 && static_cast<std::size_t>(n) <= steps.size()) kept.push_back(steps[static_cast<std::size_t>(n) - 1]);
    }
    return kept;
}

TEST_P(RandomHistories, LeaveTheFrameAFunctionOfTheValues) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam()));
    std::vector<Step> steps;
    // The sanitizer's run looks for memory faults, at a tenth of the speed: a shorter day.
    const int count = env_count("VANTORIX_HISTORY_STEPS", testhost::HandleHeap::kAddressSanitizer ? 50 : 200);
    for (int i = 0; i < count; ++i) steps.push_back(random_step(rng));
    run(chosen_steps(std::move(steps)));
}

INSTANTIATE_TEST_SUITE_P(EditHistory, RandomHistories,
                         ::testing::Range(env_count("VANTORIX_HISTORY_FIRST_SEED", 1),
                                          env_count("VANTORIX_HISTORY_FIRST_SEED", 1) +
                                              env_count("VANTORIX_HISTORY_SEEDS", 3)),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
}  // namespace vantorix_adobe::testing
