// Frames of one instance rendered by several host threads at once, with and without parameter
// changes from the interface thread among them, as a host that renders many frames at a time
// drives the effect: every frame is the frame that one thread renders for the values it was
// asked with, and the instance keeps rendering that frame once the threads are done.
#include "render_threads.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace vantorix_adobe::testing {
namespace {

// The host asks for the middle of the clip's frame, which the effect renders at the clip's size:
// the zoom's limit then shapes the frames as it does for a user.
constexpr std::int32_t kOutWidth = 96, kOutHeight = 72;
constexpr std::int32_t kFrameTime = 7;

// The sanitizers slow every recomputation tenfold or more, and look for faults of memory and
// of threads, which two runs show as well as fifty: the counts are the release build's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
int runs(int wanted) { return kSanitized ? std::min(wanted, 2) : wanted; }

// An instance on the sample clip with small frames, driven as the host drives it from its
// interface thread and from render threads of its own.
class RenderRace : public SampleRender {
protected:
    // The layer shows the whole clip: 48 frames at 30 fps.
    RenderRace() { effect.host.scene().layers[static_cast<std::size_t>(layer)].duration = {48, 30}; }

    // One render thread's worlds: the host's picture of the layer, and an output.
    struct Worlds {
        testhost::TestWorld* input;
        testhost::TestWorld* output;
    };

    Worlds& worlds_for(std::size_t thread) {
        while (worlds_.size() <= thread) {
            auto& input = world(kArgb32);
            fill_pattern(input, kArgb32);
            worlds_.push_back({&input, &world(kArgb32, false, 0, kOutWidth, kOutHeight)});
        }
        return worlds_[thread];
    }

    // A new instance of the effect on the layer, rendering bilinear frames unless the host's
    // Interpolation is to decide, as the host's sequence data names it from now on.
    void new_instance(bool bilinear = true) {
        // The one before is deleted, which releases its clip.
        if (effect.sequence != nullptr) {
            EXPECT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
            effect.sequence = nullptr;
        }
        id = effect.new_instance();
        if (bilinear) (*find_instance(id))->read()->params->write()->i32_values[ParamId::Interpolation] = 2;
    }

    // The records of one call from another thread: the instance the host's sequence data names,
    // at a frame of the clip.
    abi::InData in_data(std::int32_t time = kFrameTime) {
        abi::InData in = effect.host.in_data();
        in.global_data = effect.global;
        in.sequence_data = effect.sequence;
        in.current_time = time;
        return in;
    }

    // SmartPreRender, SmartRender and the host's release of the pre-render data, on the calling
    // thread into its own output, with the host's values or with `values`; the picture, empty
    // when a call failed.
    std::vector<std::uint8_t> render_on(std::size_t thread, abi::InData in,
                                        const std::vector<abi::ParamDef>* values = nullptr) {
        const Worlds& w = worlds_.at(thread);
        std::fill(w.output->memory().begin(), w.output->memory().end(), std::uint8_t{0xCD});
        if (!render_on_this_thread(in, {0, 0, kOutWidth, kOutHeight}, {&w.input->world(), &w.output->world()}, values))
            return {};
        return picture(*w.output);
    }
    std::vector<std::uint8_t> render_here() {
        (void)worlds_for(0);
        return render_on(0, in_data());
    }

    // A slider set to `value` in the host's controls, and the change reported from the interface
    // thread with the host's records of its own; false when the effect refused it.
    bool change(ParamId id, double value, std::vector<abi::ParamDef>& records) {
        return change(id, [&](abi::ParamDef& record) { record.u.float_slider.value = value; }, records);
    }
    template <typename Set>
    bool change(ParamId id, Set set, std::vector<abi::ParamDef>& records) {
        auto& record = records.at(*param_index_of(id));
        set(record);
        effect.host.params().set_record(*param_index_of(id), record);
        std::vector<abi::ParamDef*> pointers;
        for (auto& record : records) pointers.push_back(&record);
        abi::InData in = in_data();
        std::int32_t index = static_cast<std::int32_t>(*param_index_of(id));
        abi::OutData out{};
        const bool done = effect_main(static_cast<std::uint32_t>(RawCommand::UserChangedParam), &in, &out,
                                      pointers.data(), nullptr, &index) == 0;
        // A change may give the effect a new identity, which the host's sequence data then holds.
        return done;
    }
    // The frame rendered by two threads at once, the `lagging` one `lag` after the other.
    std::array<std::vector<std::uint8_t>, 2> render_on_two_threads(std::size_t lagging, std::chrono::microseconds lag) {
        (void)worlds_for(2);
        std::array<std::vector<std::uint8_t>, 2> seen;
        std::barrier start(2);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 2; ++t) {
            threads.emplace_back([&, t, in = in_data()] {
                start.arrive_and_wait();
                if (t == lagging) std::this_thread::sleep_for(lag);
                seen[t] = render_on(t + 1, in);
            });
        }
        for (auto& thread : threads) thread.join();
        return seen;
    }
    // A different share of a recomputation of the sample (a few milliseconds here) in each run.
    static std::chrono::microseconds lag_of_run(int run) { return std::chrono::microseconds(run * 7919 % 6000); }
    // A new instance rendered once, and the host's records for its interface thread.
    std::vector<abi::ParamDef> start_instance(bool bilinear = true) {
        new_instance(bilinear);
        auto list = records();
        EXPECT_FALSE(render_here().empty());
        return list;
    }
    std::vector<abi::ParamDef> records() {
        std::vector<abi::ParamDef> list;
        for (std::size_t i = 0; i < effect.host.params().count(); ++i) list.push_back(effect.host.params().record(i));
        return list;
    }

    // The frame of a new instance that one thread renders after these changes, made one by one.
    std::vector<std::uint8_t> one_thread_frame(const std::vector<std::pair<ParamId, double>>& values) {
        auto list = start_instance();
        for (const auto& [param, value] : values) EXPECT_TRUE(change(param, value, list));
        return render_here();
    }

    // Every value the host holds for the effect: each definition's value part and, for a text
    // parameter, the text in its handle.
    std::vector<std::string> host_values() {
        auto& params = effect.host.params();
        const auto texts = effect.values.indexes();
        std::vector<std::string> values;
        for (std::size_t i = 1; i < params.count(); ++i) {
            const abi::ParamDef& def = params.record(i);
            std::string value(reinterpret_cast<const char*>(&def.u), sizeof def.u);
            const abi::Handle handle = def.u.arbitrary.value;
            if (std::find(texts.begin(), texts.end(), i) != texts.end() && handle != nullptr) {
                const auto* text = static_cast<const fxhostkit::pf::ArbTextValue*>(effect.host.heap().lock(handle));
                value += fxhostkit::pf::text_of(*text);
                effect.host.heap().unlock(handle);
            }
            values.push_back(std::move(value));
        }
        return values;
    }
    // The state the instance shows.
    std::string status() {
        const auto params = (*find_instance(effect.sequence_id()))->read()->params->read();
        const auto it = params->string_values.find(ParamId::Status);
        return it == params->string_values.end() ? std::string() : it->second;
    }
    // A copy of the sample project in a folder of the test's own, named `name`, which a test
    // changes on disk; the instance on it.
    static std::string project_copy(const std::string& name, const std::string& text) {
        static const TestFolder folder("render-race");
        const std::string path = (folder.path() / (name + ".vantorix")).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    void on_project(const std::string& path) {
        (*find_instance(id))->read()->params->write()->string_values[ParamId::ProjectPath] = path;
    }
    // The file overwritten in place, as another program may, keeping its size and modification
    // time (its change time moves on).
    static void overwrite_in_place(const std::string& path, const std::string& bytes) {
        namespace fs = std::filesystem;
        ASSERT_EQ(fs::file_size(path), bytes.size());
        const auto time = fs::last_write_time(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        fs::last_write_time(path, time);
    }

private:
    std::vector<Worlds> worlds_;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
const std::string kSampleProject = VANTORIX_SOURCE_DIR "/samples/synthetic/clip.vantorix";

// The history of the fault: a new instance, one render, three slider changes, then two
// threads that render the same frame at once; the frame after them is the one-thread frame.
const std::vector<std::pair<ParamId, double>> kThreeChanges = {
    {ParamId::AdditionalPitch, -19.08}, {ParamId::AdditionalYaw, 65.88}, {ParamId::LensCorrectionStrength, 51.8}};

TEST_F(RenderRace, TwoThreadsAfterChangesLeaveTheOneThreadFrame) {
    const auto expected = one_thread_frame(kThreeChanges);
    ASSERT_FALSE(expected.empty());
    int wrong = 0;
    const int count = runs(50);
    for (int run = 0; run < count; ++run) {
        auto list = start_instance();
        for (const auto& [param, value] : kThreeChanges) ASSERT_TRUE(change(param, value, list));
        // The second thread starts later by a different share of the recomputation in each run
        // (it takes a few milliseconds here).
        const auto seen = render_on_two_threads(1, lag_of_run(run));
        const auto after = render_here();
        for (const auto& frame : seen) EXPECT_TRUE(frame == expected) << "a render thread's frame, run " << run;
        wrong += after != expected;
    }
    EXPECT_EQ(wrong, 0) << "of " << count << " runs ended on another frame than the one-thread frame";
}

// The same changes made from the interface thread while two threads render: once all are made,
// the instance renders the frame of their values.
TEST_F(RenderRace, ChangesRacingTwoRenderThreadsLeaveTheOneThreadFrame) {
    const auto expected = one_thread_frame(kThreeChanges);
    ASSERT_FALSE(expected.empty());
    (void)worlds_for(2);
    int wrong = 0;
    const int count = runs(50);
    for (int run = 0; run < count; ++run) {
        auto list = start_instance();
        // The instance's identity is claimed before the threads start, as a host's first
        // change does (it names a new instance in the sequence data).
        ASSERT_TRUE(change(ParamId::Fov, 1.0, list));
        std::atomic<bool> changing{true};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 2; ++t) {
            threads.emplace_back([&, t, in = in_data()] {
                do {
                    if (render_on(t + 1, in).empty()) ++failed;
                } while (changing.load());
            });
        }
        for (const auto& [param, value] : kThreeChanges) EXPECT_TRUE(change(param, value, list));
        changing = false;
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(failed.load(), 0);
        wrong += render_here() != expected;
    }
    EXPECT_EQ(wrong, 0) << "of " << count << " runs ended on another frame than the one-thread frame";
}

// A large embedded project, an integration method the host gives out of its list and an
// elliptical filter: two threads that render the same frame after the method is reported (the
// integration keeps the path it had, and the smoothing and the zoom's limit passes run again),
// and a duplicate, show the frame one thread renders. The text holds VANTORIX_LONG_PROJECT_MB
// megabytes of padding beside the project (4 by default, 1 under AddressSanitizer and a quarter
// under ThreadSanitizer, where the text takes long to read).
TEST_F(RenderRace, ALargeEmbeddedProjectRendersOneFrameWhateverTheThreads) {
    const char* mb_text = std::getenv("VANTORIX_LONG_PROJECT_MB");
    const std::size_t padding = mb_text != nullptr && std::atol(mb_text) > 0
                                    ? static_cast<std::size_t>(std::atol(mb_text)) << 20
                                    : (kThreadSanitizer ? std::size_t{1} << 18 : (kSanitized ? 1 : 4) << 20);
    std::string text;
    {
        std::ifstream in(VANTORIX_SOURCE_DIR "/samples/synthetic/clip.vantorix", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    text.insert(text.rfind('}'), ", \"padding\": \"" + std::string(padding, 'p') + "\"");
    auto& host = effect.host.params();
    const auto index = [](ParamId id) { return *param_index_of(id); };
    ASSERT_EQ(effect.values.scan(index(ParamId::ProjectData), nlohmann::json{{"val", text}}.dump()), 0);
    host.record(index(ParamId::IncludeProjectData)).u.checkbox.value = 1;
    host.record(index(ParamId::Interpolation)).u.popup.value = 6;
    const auto history = [&](std::size_t lagging_thread, std::chrono::microseconds lag) {
        auto list = start_instance(false);
        // Values whose zoom the limit passes take back.
        for (const auto& [param, value] : kThreeChanges) EXPECT_TRUE(change(param, value, list));
        // The host's popups count from 1: 0 is no entry of the list.
        EXPECT_TRUE(change(ParamId::IntegrationMethod, [](abi::ParamDef& r) { r.u.popup.value = 0; }, list));
        return render_on_two_threads(lagging_thread, lag);
    };
    // One thread alone: the other renders after it is done.
    const auto [expected, after] = history(1, std::chrono::microseconds(0));
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(after, expected);
    int wrong = 0;
    const int count = runs(12);
    for (int run = 0; run < count; ++run) {
        const auto [a, b] = history(static_cast<std::size_t>(run % 2), lag_of_run(run));
        const auto frame = render_here();
        wrong += a != expected || b != expected || frame != expected;
        // A duplicate, made as the host makes it, renders the same frame.
        const abi::Handle copy = effect.duplicate();
        abi::InData in = in_data();
        in.sequence_data = copy;
        EXPECT_EQ(render_on(0, in), expected) << "the duplicate, run " << run;
        const auto kept = std::exchange(effect.sequence, copy);
        EXPECT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
        effect.sequence = kept;
    }
    EXPECT_EQ(wrong, 0) << "of " << count << " runs rendered another frame than the one-thread frame";
}

// Changes of every stage (smoothing, zoom, the frame's own transform) one after another while
// three threads render two frames of the instance over and over: every frame is the frame that
// one thread renders for the values of one of the states the instance passed through while the
// frame was asked for and rendered.
TEST_F(RenderRace, EveryFrameAmongChangesIsTheOneThreadFrameOfItsValues) {
    std::vector<std::pair<ParamId, double>> changes = {
        {ParamId::Smoothness, 20.0},      {ParamId::Fov, 1.3},           {ParamId::AdditionalYaw, 30.0},
        {ParamId::LensCorrectionStrength, 40.0}, {ParamId::HorizonLockAmount, 80.0}, {ParamId::ZoomLimit, 110.0},
        {ParamId::AdditionalPitch, -12.5}, {ParamId::Fov, 0.9}};
    // One change of each stage under the sanitizers.
    if (kSanitized) changes.resize(3);
    constexpr std::int32_t kTimes[] = {7, 20};
    constexpr std::size_t kRenderThreads = 3;
    const auto start = [&](std::vector<abi::ParamDef>& list) {
        list = start_instance();
        // The identity claimed, as in the other histories.
        EXPECT_TRUE(change(ParamId::Fov, 1.0, list));
    };
    // frames[state][time]: state 0 before the first change, state i after the i-th.
    std::vector<std::vector<std::vector<std::uint8_t>>> frames;
    {
        std::vector<abi::ParamDef> list;
        start(list);
        for (std::size_t state = 0; state <= changes.size(); ++state) {
            if (state > 0) {
                ASSERT_TRUE(change(changes[state - 1].first, changes[state - 1].second, list));
            }
            auto& row = frames.emplace_back();
            for (const std::int32_t time : kTimes) row.push_back(render_on(0, in_data(time)));
        }
    }
    (void)worlds_for(kRenderThreads);
    const int rounds = runs(10);
    int checked = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<abi::ParamDef> list;
        start(list);
        // Changes begun and changes done: a frame asked for with `done` changes made and rendered
        // by the time `begun` were under way shows one of the states between.
        std::atomic<std::size_t> begun{0}, done{0};
        std::atomic<bool> changing{true};
        std::mutex failures_mutex;
        std::vector<std::string> failures;
        std::atomic<int> frames_checked{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kRenderThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t n = 0; changing.load() || n < 2; ++n) {
                    const std::size_t which = (t + n) % std::size(kTimes);
                    const std::size_t low = done.load();
                    const auto picture = render_on(t + 1, in_data(kTimes[which]));
                    const std::size_t high = begun.load();
                    bool known = false;
                    for (std::size_t state = low; state <= high && !known; ++state) known = picture == frames[state][which];
                    ++frames_checked;
                    if (!known) {
                        std::lock_guard lock(failures_mutex);
                        failures.push_back(fmt::format("round {}: a frame at time {} rendered with {} to {} changes made "
                                                       "is the one-thread frame of none of those states",
                                                       round, kTimes[which], low, high));
                    }
                }
            });
        }
        for (const auto& [param, value] : changes) {
            ++begun;
            EXPECT_TRUE(change(param, value, list));
            ++done;
            // Frames between the changes, too.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        changing = false;
        for (auto& thread : threads) thread.join();
        for (const auto& failure : failures) ADD_FAILURE() << failure;
        checked += frames_checked.load();
        for (std::size_t which = 0; which < std::size(kTimes); ++which)
            EXPECT_EQ(render_on(0, in_data(kTimes[which])), frames.back()[which]) << "after round " << round;
    }
    RecordProperty("frames_checked", checked);
}

// A render reads the host's values and writes none, whatever it learns: here a first load
// that embeds the project's text, then that the project file went away (its frames show the
// input and the instance says so) and came back. Every render of eight threads at once
// compares all the host's values before and after it, and the host gets no control change
// from a render; the instance keeps what it learned and shows it.
TEST_F(RenderRace, RendersWriteNoHostValueWhileTheProjectFileComesAndGoes) {
    namespace fs = std::filesystem;
    const std::string path = project_copy("comes-and-goes", file_text(kSampleProject));
    constexpr std::size_t kThreads = 8;
    (void)worlds_for(kThreads);
    int written = 0, wrong = 0, failed = 0, renders = 0;
    // Eight renders at once, each of them `expected`.
    const auto wave = [&](const std::vector<std::uint8_t>& expected) {
        const std::size_t ui_updates = effect.host.params().ui_updates().size();
        std::atomic<int> wave_written{0}, wave_wrong{0}, wave_failed{0};
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t, in = in_data()] {
                start.arrive_and_wait();
                const auto before = host_values();
                const auto frame = render_on(t + 1, in);
                wave_written += host_values() != before;
                wave_failed += frame.empty();
                wave_wrong += frame != expected;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(effect.host.params().ui_updates().size(), ui_updates) << "a render changed the host's controls";
        written += wave_written;
        wrong += wave_wrong;
        failed += wave_failed;
        renders += static_cast<int>(kThreads);
    };

    // The frames of the project and of the input, from one thread.
    new_instance();
    on_project(path);
    const auto stabilised = render_here();
    ASSERT_FALSE(stabilised.empty());
    ASSERT_EQ(status(), "OK");
    fs::remove(path);
    const auto input_shown = render_here();
    ASSERT_NE(input_shown, stabilised);
    fs::copy_file(kSampleProject, path);
    ASSERT_EQ(render_here(), stabilised);

    // A first load with the project to be embedded: its text stays in the instance.
    auto& include = effect.host.params().record(*param_index_of(ParamId::IncludeProjectData));
    include.u.checkbox.value = 1;
    new_instance();
    on_project(path);
    wave(stabilised);
    EXPECT_EQ((*find_instance(id))->read()->params->read()->string_values.at(ParamId::ProjectData), file_text(path));
    include.u.checkbox.value = 0;

    new_instance();
    on_project(path);
    ASSERT_EQ(render_here(), stabilised);
    const int rounds = runs(10);
    for (int round = 0; round < rounds; ++round) {
        for (const bool present : {false, true}) {
            if (present) {
                fs::copy_file(kSampleProject, path);
            } else {
                fs::remove(path);
            }
            wave(present ? stabilised : input_shown);
            EXPECT_EQ(status(), present ? "OK" : "Project not loaded") << "round " << round;
        }
    }
    EXPECT_EQ(written, 0) << "renders of " << renders << " saw the host's values change";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0) << "frames of " << renders << " are not their state's frame";
}

// Frames asked for on both sides of a change and rendered at once, half by threads started
// before it with the host's values of then, half by threads started after it returned with the
// new ones: each is the one-thread frame of the values it was asked with, whichever of them
// brings the manager they share to its own first, and the instance goes on with the new frame.
TEST_F(RenderRace, AWaveAcrossAChangeRendersEachFrameWithItsOwnValues) {
    constexpr double kNewFov = 0.2885;
    const auto old_frame = one_thread_frame({{ParamId::Fov, 1.0}});
    const auto new_frame = one_thread_frame({{ParamId::Fov, 1.0}, {ParamId::Fov, kNewFov}});
    ASSERT_FALSE(old_frame.empty());
    ASSERT_NE(old_frame, new_frame);
    constexpr std::size_t kHalf = 4;
    (void)worlds_for(2 * kHalf);
    const int rounds = runs(20);
    int wrong_old = 0, wrong_new = 0, wrong_after = 0;
    for (int round = 0; round < rounds; ++round) {
        auto list = start_instance();
        // The identity claimed before the threads start (the host's sequence data names it).
        ASSERT_TRUE(change(ParamId::Fov, 1.0, list));
        const auto old_values = records();
        std::atomic<int> round_old{0}, round_new{0};
        std::barrier start(kHalf + 1);
        std::vector<std::thread> threads;
        const auto wave = [&](std::size_t first, const std::vector<abi::ParamDef>* values,
                              const std::vector<std::uint8_t>& expected, std::atomic<int>& wrong, bool wait) {
            for (std::size_t t = first; t < first + kHalf; ++t) {
                threads.emplace_back([&, t, values, wait, in = in_data()] {
                    if (wait) start.arrive_and_wait();
                    if (t % 2 == 1) std::this_thread::sleep_for(lag_of_run(round));
                    wrong += render_on(t + 1, in, values) != expected;
                });
            }
        };
        wave(0, &old_values, old_frame, round_old, true);
        start.arrive_and_wait();
        std::this_thread::sleep_for(lag_of_run(round + 1) / 4);
        EXPECT_TRUE(change(ParamId::Fov, kNewFov, list));
        const auto new_values = records();
        wave(kHalf, &new_values, new_frame, round_new, false);
        for (auto& thread : threads) thread.join();
        wrong_old += round_old;
        wrong_new += round_new;
        wrong_after += render_here() != new_frame;
    }
    EXPECT_EQ(wrong_new, 0) << "of " << rounds * kHalf << " frames asked for after the change are not its frame";
    EXPECT_EQ(wrong_old, 0) << "of " << rounds * kHalf << " frames asked for before the change are not their values' frame";
    EXPECT_EQ(wrong_after, 0) << "of " << rounds << " rounds ended on another frame than the change's";
}

// A project file broken and then written valid again (of the same size and modification time)
// while eight threads render: the instance follows the file, as a new instance on it does. The
// file is large, so that a read of the broken one and its failure take long enough for the
// valid one to be written in between.
TEST_F(RenderRace, AProjectFileWrittenValidDuringRendersIsFollowed) {
    std::string valid = file_text(kSampleProject);
    valid.insert(valid.rfind('}'), ", \"padding\": \"" + std::string((kSanitized ? 1 : 4) << 20, 'p') + "\"");
    // Of the valid one's size, and broken only at its end: read and parsed whole before it fails.
    std::string broken = valid;
    broken[broken.rfind('}')] = ' ';
    const std::string path = project_copy("written-valid", valid);
    new_instance();
    on_project(path);
    const auto expected = render_here();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(status(), "OK");

    constexpr std::size_t kThreads = 8;
    (void)worlds_for(kThreads);
    const int rounds = runs(12);
    int stuck = 0;
    for (int round = 0; round < rounds; ++round) {
        overwrite_in_place(path, broken);
        // The change time of the valid write falls in another tick of the file system's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::atomic<bool> written{false};
        std::atomic<int> done_after{0};
        std::barrier start(kThreads + 1);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t, in = in_data()] {
                start.arrive_and_wait();
                for (int after = 0; after < 3;) {
                    const bool valid_then = written.load();
                    (void)render_on(t + 1, in);
                    after += valid_then;
                }
                ++done_after;
            });
        }
        start.arrive_and_wait();
        std::this_thread::sleep_for(std::chrono::microseconds(round * 3001 % 40000));
        overwrite_in_place(path, valid);
        written = true;
        for (auto& thread : threads) thread.join();
        // Three renders after the file is valid and left alone.
        std::vector<std::uint8_t> frame;
        for (int i = 0; i < 3; ++i) frame = render_here();
        const bool followed = frame == expected && status() == "OK";
        stuck += !followed;
        EXPECT_TRUE(followed) << "round " << round << ": the instance shows \"" << status() << "\"";
    }
    EXPECT_EQ(stuck, 0) << "of " << rounds << " rounds left the instance on the broken file";
    // A new instance on the file renders the same frame.
    new_instance();
    on_project(path);
    EXPECT_EQ(render_here(), expected);
}

}  // namespace
}  // namespace vantorix_adobe::testing
