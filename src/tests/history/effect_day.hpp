#pragma once
// One effect on the sample clip through a working day in the test host, as a user drives it:
// parameter values set in the host's controls and reported as changes, texts pasted, buttons
// pressed, frames rendered at any time and size, the effect saved and opened again, duplicated,
// deleted and brought back. Dialogs, message boxes and programs the buttons start are stand-ins.
#include "effect_fixture.hpp"
#include "render_fixture.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_plugin_base/services.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vantorix_adobe::testing {

inline const std::string kSampleDir = VANTORIX_SOURCE_DIR "/samples/synthetic";
inline const std::string kSampleProject = kSampleDir + "/clip.vantorix";
// A camera file of the sample clip: its motion data as the sample project holds it (the test
// host's stand-in video reader loads that).
inline const std::string kSampleVideo = kSampleDir + "/clip.mp4";

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The host's record of a text parameter's value as a paste gives it.
inline std::string pasted(const std::string& text) { return nlohmann::json{{"val", text}}.dump(); }

// What the host asks for: the frame at `time` (in frames at the host's 30 fps), of at most
// `width` × `height` pixels of the effect's output.
struct View {
    std::int32_t time = 7;
    std::int32_t width = 96;
    std::int32_t height = 72;
};

// One frame as the host got it.
struct Frame {
    std::int32_t pre_render = 0;
    std::int32_t render = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> picture;
    // The render, run into two outputs whose bytes all start different, left none of them as
    // it found them.
    bool whole = true;

    bool operator==(const Frame& other) const {
        return std::tie(pre_render, render, width, height, picture) ==
               std::tie(other.pre_render, other.render, other.width, other.height, other.picture);
    }
    std::size_t bytes_differing(const Frame& other) const {
        std::size_t n = picture.size() > other.picture.size() ? picture.size() - other.picture.size()
                                                              : other.picture.size() - picture.size();
        for (std::size_t i = 0; i < std::min(picture.size(), other.picture.size()); ++i) n += picture[i] != other.picture[i];
        return n;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Frame& f) {
    return out << "pre-render " << f.pre_render << ", render " << f.render << ", " << f.width << " x " << f.height
               << (f.whole ? "" : ", partly unwritten");
}

class EffectDay : public ::testing::Test {
public:
    EffectDay() : services_(stand_ins()) { effect_ = open_effect(); }
    void SetUp() override {
        if (kThreadSanitizer && !light_enough_for_thread_sanitizer())
            GTEST_SKIP() << "frames through the CPU path take seconds each here";
    }
    // A few histories run under ThreadSanitizer too, with frames of a quarter of the pixels.
    virtual bool light_enough_for_thread_sanitizer() const { return false; }

    HostedEffect& effect() { return *effect_; }
    abi::Handle sequence() const { return effect_->sequence; }
    std::uint64_t instance_id() const { return effect_->sequence_id(); }

    // The effect applied to the clip's layer in a new session of the host, rendering with
    // bilinear sampling (the tests' frames cost a sixteenth of the default's).
    static std::unique_ptr<HostedEffect> open_effect(bool with_instance = true) {
        auto effect = std::make_unique<HostedEffect>(abi::kApplIdAfterEffects);
        effect->start();
        auto& scene = effect->host.scene();
        const int item = scene.add_footage_item(utf16(kSampleFootage), kClipWidth, kClipHeight);
        const int comp = scene.add_comp_item(kClipWidth, kClipHeight);
        const int layer = scene.add_layer(comp, item);
        // The layer shows the whole clip: 48 frames at 30 fps.
        scene.layers[static_cast<std::size_t>(layer)].duration = {48, 30};
        scene.set_effect_layer(layer);
        if (with_instance) {
            // Before the set-up, which loads the project beside the footage with it.
            record_of(*effect, ParamId::Interpolation).u.popup.value = 3;
            effect->new_instance();
        }
        return effect;
    }
    static abi::ParamDef& record_of(HostedEffect& effect, ParamId id) {
        return effect.host.params().record(index_of(id));
    }
    abi::ParamDef& record(ParamId id) { return record_of(*effect_, id); }
    static std::size_t index_of(ParamId id) { return param_index_of(id).value(); }

    // The change of a parameter as the host reports it, on the effect whose sequence data is `on`.
    std::int32_t change(ParamId id, abi::Handle on = nullptr) {
        const auto kept = std::exchange(effect_->sequence, on != nullptr ? on : effect_->sequence);
        std::int32_t index = static_cast<std::int32_t>(index_of(id));
        const auto result = effect_->call(RawCommand::UserChangedParam, &index);
        if (on != nullptr) effect_->sequence = kept;
        return result;
    }
    void set_slider(ParamId id, double value) { record(id).u.float_slider.value = value; }
    void set_checkbox(ParamId id, bool on) { record(id).u.checkbox.value = on ? 1 : 0; }
    // The host's popups count from 1.
    void set_popup(ParamId id, std::int32_t host_value) { record(id).u.popup.value = host_value; }
    std::int32_t paste(ParamId id, const std::string& text) { return effect_->values.scan(index_of(id), pasted(text)); }

    // SmartPreRender, then SmartRender into two outputs of the size the host gives: the result
    // rectangle's, within the view's. Parameters are checked out, as for a host's render.
    Frame render(const View& asked, abi::Handle on = nullptr) {
        const View view = kThreadSanitizer ? View{asked.time, (asked.width + 1) / 2, (asked.height + 1) / 2} : asked;
        auto& host = effect_->host;
        const auto kept = std::exchange(effect_->sequence, on != nullptr ? on : effect_->sequence);
        if (input_ == nullptr) {
            input_ = &host.add_world({.width = kClipWidth, .height = kClipHeight, .bytes_per_pixel = 4, .padding = 0,
                                      .bottom_up = false, .pixel_format = kArgb32.pixel_format});
            fill_pattern(*input_);
        }
        host.in_data().current_time = view.time;
        auto& extra = host.pre_render_extra({0, 0, view.width, view.height}, input_);
        Frame frame;
        frame.pre_render = effect_->call(RawCommand::SmartPreRender, &extra, nullptr, false);
        if (frame.pre_render == 0) {
            const auto& r = extra.output->result_rect;
            frame.width = std::clamp(r.right - r.left, 0, view.width);
            frame.height = std::clamp(r.bottom - r.top, 0, view.height);
            void* data = extra.output->pre_render_data;
            testhost::TestWorld& a = output(frame.width, frame.height, 0xCD);
            testhost::TestWorld& b = output(frame.width, frame.height, 0x32);
            frame.render = smart_render(&a, data);
            const std::int32_t again = smart_render(&b, data);
            frame.picture.assign(a.memory().begin(), a.memory().end());
            frame.whole = frame.render != 0 ||
                          (again == 0 && std::equal(a.memory().begin(), a.memory().end(), b.memory().begin()));
        }
        host.release_pre_render_data();
        effect_->sequence = kept;
        return frame;
    }

    // A duplicate of the effect as the host makes it, rendered, then deleted.
    std::pair<Frame, InstanceParams> duplicate_and_delete(const View& view) {
        const auto copies = effect_->values.duplicate();
        const abi::Handle copy = effect_->resetup(effect_->flattened());
        Frame frame = render(view, copy);
        InstanceParams params = *(*find_instance(HostedEffect::id_in(copy)))->read()->params->read();
        delete_effect(copy);
        effect_->values.dispose_copies(copies);
        return {std::move(frame), std::move(params)};
    }
    // The instance's saved form restored under an id no instance has: a fresh instance of the
    // same values (as a project saved and opened again has it), rendered, then deleted.
    Frame fresh_instance_frame(const View& view) {
        auto bytes = effect_->flattened();
        std::uint64_t fresh_id = 0;
        do {
            fresh_id = std::mt19937_64(std::random_device{}())();
        } while (instance_is_live(fresh_id));
        std::memcpy(bytes.data() + 2, &fresh_id, sizeof fresh_id);
        const auto copies = effect_->values.duplicate();
        const abi::Handle fresh = effect_->resetup(bytes);
        const Frame frame = render(view, fresh);
        delete_effect(fresh);
        effect_->values.dispose_copies(copies);
        return frame;
    }
    // The day goes on with a duplicate of the effect, made as the host makes it; the original
    // stays on its layer, or is deleted.
    void continue_on_duplicate(bool delete_original) {
        (void)effect_->values.duplicate();  // the host disposes of the copies' texts at the end
        const abi::Handle original = effect_->sequence;
        effect_->sequence = effect_->resetup(effect_->flattened());
        if (delete_original) delete_effect(original);
    }
    // SequenceSetdown, which disposes of the handle.
    void delete_effect(abi::Handle on) {
        const auto kept = std::exchange(effect_->sequence, on);
        EXPECT_EQ(effect_->call(RawCommand::SequenceSetdown), 0);
        effect_->sequence = kept == on ? nullptr : kept;
    }
    // Saved (the live sequence data replaced by the flattened form, the texts flattened) and
    // opened again in the same session.
    void save_and_reopen() {
        const auto saved = effect_->values.save();
        ASSERT_EQ(effect_->call(RawCommand::SequenceFlatten), 0);
        const abi::Handle flattened = effect_->host.out_data().sequence_data;
        const auto bytes = effect_->host.heap().bytes_of(flattened);
        effect_->host.heap().dispose(flattened);
        effect_->sequence = nullptr;
        ASSERT_EQ(effect_->values.reopen(saved), 0);
        effect_->sequence = effect_->resetup(bytes);
    }
    // Deleted, then brought back by an undo from the flattened form the host kept.
    void delete_and_undo() {
        const auto saved = effect_->flattened();
        delete_effect(effect_->sequence);
        effect_->sequence = effect_->resetup(saved);
    }
    // Saved, the host quit, and the project opened in a new session: the host's values of every
    // control come back with the project, the effect's state from its flattened form.
    void reopen_in_new_session() {
        const auto texts = effect_->values.save();
        const auto flattened = effect_->flattened();
        const auto numbers = effect_->host.params().values();
        const std::u16string footage = effect_->host.scene().footage.at(0);
        delete_effect(effect_->sequence);
        effect_.reset();
        effect_ = open_effect(false);
        effect_->host.scene().footage.at(0) = footage;
        ASSERT_EQ(effect_->host.params().count(), numbers.records.size());
        effect_->host.params().restore(numbers);
        ASSERT_EQ(effect_->values.reopen(texts), 0);
        undo_ = {};
        input_ = nullptr;
        outputs_.clear();
        effect_->sequence = effect_->resetup(flattened);
    }

    // A new effect on the layer, whose footage is now at `footage_path`: its parameters at their
    // defaults (rendering with bilinear sampling, as the day's effects do), set up by the host.
    void apply_new_effect(const std::string& footage_path) {
        delete_effect(sequence());
        auto& params = effect_->host.params();
        params.reset_numbers();
        ASSERT_EQ(effect_->values.reset_to_defaults(), 0);
        record(ParamId::Interpolation).u.popup.value = 3;
        effect_->host.scene().footage.at(0) = utf16(footage_path);
        effect_->new_instance();
        undo_ = {};
    }

    // A user's action as the host's undo records it: one step, with what the effect changed in
    // answer to it.
    template <typename Act>
    void as_user_step(const std::string& what, Act&& act) {
        auto before = effect_->state();
        act();
        undo_.record(what, std::move(before), effect_->state());
    }
    // A call the host makes of its own accord (a draw of the control panel, an update of the
    // controls): what the effect changed of the host's values in it is a step of its own.
    std::int32_t host_call(const std::string& what, RawCommand command, void* extra) {
        auto before = effect_->state();
        const std::int32_t result = effect_->call(command, extra);
        auto after = effect_->state();
        if (!testhost::ParamStore::same_values(before.params, after.params) || before.texts != after.texts)
            undo_.record(what, std::move(before), std::move(after));
        return result;
    }
    // The host's undo and redo of its latest step; false when there is none.
    bool undo() { return go_back_to(undo_.undo()); }
    bool redo() { return go_back_to(undo_.redo()); }
    // What an undo would take back, the latest last.
    std::vector<std::string> undo_steps() const { return undo_.done(); }

    // A picture whose every channel varies over the frame.
    static void fill_pattern(testhost::TestWorld& w) {
        for (std::int32_t y = 0; y < w.spec().height; ++y) {
            std::uint8_t* row = w.row(y);
            for (std::int32_t x = 0; x < w.spec().width * 4; ++x)
                row[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + (x ^ y) * 3) % 256);
        }
    }

    // Whatever a button opens answers with these, in turn; none is a cancelled dialog.
    std::deque<std::optional<std::string>> dialog_answers;
    int messages_shown = 0;
    int programs_started = 0;

private:
    vantorix_plugin_base::BaseServices stand_ins() {
        vantorix_plugin_base::BaseServices s;
        s.pick_file = [this](const vbase::platform::FileDialogRequest&) -> std::optional<std::string> {
            if (dialog_answers.empty()) return std::nullopt;
            auto answer = dialog_answers.front();
            dialog_answers.pop_front();
            return answer;
        };
        s.show_message = [this](std::string_view) { ++messages_shown; };
        s.start_process = [this](const vbase::platform::ProcessStart&) -> vbase::Result<void, vbase::platform::OsError> {
            ++programs_started;
            return {};
        };
        s.load_video_file = [](vantorix_core::CoreManager& manager, std::string_view url)
            -> vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError> {
            if (!url.ends_with("/clip.mp4")) return manager.load_video_file(url, std::nullopt);
            bool is_preset = false;
            auto imported = vantorix_core::project::import_project_file(
                manager, file_text(kSampleProject), std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
            if (!imported) return vbase::err(std::move(imported).error());
            return vantorix_core::VideoMetadata{0};
        };
        return s;
    }
    testhost::TestWorld& output(std::int32_t width, std::int32_t height, std::uint8_t sentinel) {
        auto& slot = outputs_[{width, height, sentinel}];
        if (slot == nullptr)
            slot = &effect_->host.add_world({.width = width, .height = height, .bytes_per_pixel = 4, .padding = 0,
                                             .bottom_up = false, .pixel_format = kArgb32.pixel_format,
                                             .sentinel = sentinel});
        std::fill(slot->memory().begin(), slot->memory().end(), sentinel);
        return *slot;
    }
    std::int32_t smart_render(testhost::TestWorld* out, void* pre_render_data) {
        auto& extra = effect_->host.smart_render_extra(input_, out, pre_render_data);
        return effect_->call(RawCommand::SmartRender, &extra, nullptr, false);
    }

    bool go_back_to(const testhost::HostState* state) {
        if (state == nullptr) return false;
        effect_->return_to(*state);
        return true;
    }

    vantorix_plugin_base::ScopedServices services_;
    std::unique_ptr<HostedEffect> effect_;
    testhost::UndoHistory undo_;
    testhost::TestWorld* input_ = nullptr;
    std::map<std::tuple<std::int32_t, std::int32_t, std::uint8_t>, testhost::TestWorld*> outputs_;
};

}  // namespace vantorix_adobe::testing
