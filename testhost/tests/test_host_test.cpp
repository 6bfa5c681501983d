/*
 * Tests the host's building blocks on their own and then whole hosts, with the test code playing
 * the plug-in. Each test builds its own objects, so the counts it reads start from nothing. Leak
 * reports, misuse lists and call records are the usual evidence: a resource is left open on
 * purpose, the report is read, and it is read again after the release. The two threaded tests let
 * eight threads call one host and read the totals only after joining them.
 */
#include "testhost/ae_host.hpp"
#include "testhost/pr_host.hpp"
#include "testhost/undo_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace testhost {
namespace {

using namespace ::testing;

TEST(HandleHeap, TheLastUnlockMovesTheBlockAndLeaksAreReported) {
    HandleHeap heap;
    const auto first = heap.create(8);
    std::vector<fxhostkit::abi::Handle> others;
    for (int i = 0; i < 100; ++i) others.push_back(heap.create(16));
    std::memcpy(*first, "12345678", 8);
    void* locked = heap.lock(first);
    // The handle itself stays put and holds the block's current address, which is what a lock
    // returns.
    EXPECT_EQ(locked, *first);
    EXPECT_EQ(heap.lock(first), locked);
    // Two locks need two unlocks; this one leaves a lock in place, so the block may not move yet.
    heap.unlock(first);
    EXPECT_EQ(*first, locked) << "moved while still locked once";
    heap.unlock(first);
    EXPECT_NE(*first, locked);
    EXPECT_EQ(std::string(static_cast<const char*>(*first), 8), "12345678");
    for (const auto handle : others) heap.dispose(handle);
    ASSERT_EQ(heap.leak_report().size(), 1u);
    EXPECT_THAT(heap.leak_report()[0], HasSubstr("of 8 bytes, locked 0 times"));
    heap.dispose(first);
    // The second disposal is deliberate. It has to be recorded rather than crash, and as the only
    // misuse of the whole test.
    heap.dispose(first);
    EXPECT_TRUE(heap.leak_report().empty());
    EXPECT_THAT(heap.misuse(), ElementsAre(HasSubstr("dispose of unknown handle")));
}

TEST(SuiteRegistry, KnobsAndCounts) {
    SuiteRegistry registry;
    // A table of one null function is enough here, since only an empty table counts as missing.
    registry.provide("A Suite", 1, {nullptr});
    const auto* basic = registry.basic_suite();
    const void* table = nullptr;
    // The version is part of the key, so version 2 is missing although version 1 is served.
    EXPECT_EQ(basic->acquire_suite("A Suite", 2, &table), kSuiteMissingCode);
    EXPECT_EQ(basic->acquire_suite("A Suite", 1, &table), 0);
    EXPECT_NE(table, nullptr);
    EXPECT_FALSE(registry.balanced());
    basic->release_suite("A Suite", 1);
    EXPECT_TRUE(registry.balanced());
    registry.set_failing("A Suite", 1, 99);
    EXPECT_EQ(basic->acquire_suite("A Suite", 1, &table), 99);
    registry.set_failing("A Suite", 1, 0);
    registry.set_absent("A Suite", 1);
    EXPECT_EQ(basic->acquire_suite("A Suite", 1, &table), kSuiteMissingCode);
    // Four acquisitions were tried up to here: the wrong version, a good one, a failing one and an
    // absent one. Only the good one was granted.
    EXPECT_EQ(registry.acquisitions("A Suite", 1), 1);
    // A release with another version than the acquisition is unbalanced on both.
    registry.set_absent("A Suite", 1, false);
    ASSERT_EQ(basic->acquire_suite("A Suite", 1, &table), 0);
    basic->release_suite("A Suite", 2);
    // Version 1 stands at +1 and version 2 at -1; a sum over the name alone would have hidden
    // both.
    EXPECT_EQ(registry.unbalanced().size(), 2u);
}

TEST(SuiteRegistry, EachRegistryHasABasicSuiteOfItsOwn) {
    SuiteRegistry first, second;
    // Both registries are alive, so they hold different slots and with them different functions.
    EXPECT_NE(first.basic_suite()->acquire_suite, second.basic_suite()->acquire_suite);
    second.provide("B Suite", 1, {nullptr});
    const void* table = nullptr;
    EXPECT_EQ(first.basic_suite()->acquire_suite("B Suite", 1, &table), kSuiteMissingCode);
    EXPECT_EQ(second.basic_suite()->acquire_suite("B Suite", 1, &table), 0);
    second.basic_suite()->release_suite("B Suite", 1);
}

TEST(TestWorld, BottomUpWorldsPointAtTheirTopRow) {
    TestWorld world({.width = 3, .height = 4, .bytes_per_pixel = 4, .padding = 4, .bottom_up = true});
    // The stride is 3 * 4 + 4 = 16 bytes. Row 0 therefore starts at 3 * 16 = 48 and each further
    // row 16 bytes lower, down to row 3 at 0.
    EXPECT_EQ(world.world().row_bytes, -16);
    EXPECT_EQ(world.row(0), world.memory().data() + 48);
    EXPECT_EQ(world.row(3), world.memory().data());
    EXPECT_TRUE(world.untouched());
    // The byte has to differ from the sentinel 0xCD, or the write could not be told from untouched
    // memory.
    world.row(1)[0] = 0;
    EXPECT_FALSE(world.untouched());
}

// What the host keeps of the parameters through a save or an undo: the numbers and their
// keyframes come back, the names and enabled states the effect gave the controls stay; a new
// effect's numbers are the defaults, without keyframes.
TEST(ParamStore, TheValuesComeBackWithoutTheControlsNamesOrStates) {
    ParamStore params;
    fxhostkit::abi::ParamDef slider{};
    slider.param_type = 10;
    slider.u.float_slider.value = 1.0;
    slider.u.float_slider.dephault = 1.0f;
    fxhostkit::abi::ParamDef popup{};
    popup.param_type = 7;
    // The current value differs from the default, so that a restore, which gives 2, can be told
    // from a reset, which gives 1.
    popup.u.popup.value = 2;
    popup.u.popup.dephault = 1;
    ASSERT_EQ(params.add(-1, slider), 0);
    ASSERT_EQ(params.add(-1, popup), 0);
    params.set_keyframes(1, {{0.0, 1.5}, {1.0, 2.0}});
    const auto kept = params.values();

    // Changes both kinds of state: the two values and the keyframes, which restore brings back,
    // and the flags and the name, which it has to leave alone.
    params.record(1).u.float_slider.value = 3.0;
    params.record(1).ui_flags = 0x20;
    std::strcpy(params.record(2).name, "Renamed");
    params.record(2).u.popup.value = 4;
    params.set_keyframes(1, {});
    EXPECT_FALSE(ParamStore::same_values(kept, params.values()));
    params.restore(kept);
    EXPECT_TRUE(ParamStore::same_values(kept, params.values()));
    EXPECT_EQ(params.record(2).u.popup.value, 2);
    EXPECT_EQ(params.record(1).ui_flags, 0x20u);
    EXPECT_STREQ(params.record(2).name, "Renamed");
    EXPECT_EQ(params.keyframes(1).size(), 2u);

    params.reset_numbers();
    EXPECT_EQ(params.record(1).u.float_slider.value, 1.0);
    EXPECT_EQ(params.record(2).u.popup.value, 1);
    EXPECT_THAT(params.keyframes(1), IsEmpty());
}

TEST(UndoHistory, GoesBackAndForthAndANewStepDropsTheStepsUndone) {
    // The single sequence byte identifies a state, so each step below reads as a move from one
    // number to another.
    const auto state = [](std::uint8_t n) { return HostState{{}, {}, {n}}; };
    UndoHistory history;
    EXPECT_EQ(history.undo(), nullptr);
    history.record("first", state(0), state(1));
    history.record("second", state(1), state(2));
    ASSERT_NE(history.undo(), nullptr);
    EXPECT_EQ(history.done(), std::vector<std::string>{"first"});
    const auto* redone = history.redo();
    ASSERT_NE(redone, nullptr);
    // A redo answers with the state after the step, here 2 for "second".
    EXPECT_EQ(redone->sequence, std::vector<std::uint8_t>{2});
    EXPECT_EQ(history.redo(), nullptr);
    // An undo answers with the state before the step: 1 for "second", then 0 for "first".
    EXPECT_EQ(history.undo()->sequence, std::vector<std::uint8_t>{1});
    EXPECT_EQ(history.undo()->sequence, std::vector<std::uint8_t>{0});
    // Both steps are undone at this point, so recording drops both and "third" is the only one
    // left.
    history.record("third", state(0), state(3));
    EXPECT_EQ(history.redo(), nullptr);
    EXPECT_EQ(history.done(), std::vector<std::string>{"third"});
}

TEST(AeHost, TheActiveHostIsTheLatestAndHandsBack) {
    AeHost outer;
    EXPECT_EQ(&AeHost::active(), &outer);
    {
        AeHost inner;
        EXPECT_EQ(&AeHost::active(), &inner);
        // Each host brings its own basic suite, so suites acquired from one are not counted by the
        // other.
        EXPECT_NE(inner.in_data().basic_suite, outer.in_data().basic_suite);
    }
    // The inner host's destructor has made the outer one active again.
    EXPECT_EQ(&AeHost::active(), &outer);
    EXPECT_EQ(outer.in_data().effect_ref, &outer);
    EXPECT_EQ(outer.in_data().appl_id, fxhostkit::abi::kApplIdAfterEffects);
    EXPECT_THAT(outer.leak_report(), IsEmpty());
}

TEST(PrHost, SuitesRecordGivesTheBasicSuite) {
    PrHost host;
    // The records are packed: their fields are read by value, never bound by reference.
    auto* record = host.suites_record();
    // Copied into a local because the test macros take their arguments by reference, which a
    // packed field does not allow.
    cuthostkit::abi::UtilityFuncs* utility = record->utility_funcs;
    ASSERT_NE(utility, nullptr);
    const cuthostkit::abi::GetBasicSuiteFn get = utility->get_basic_suite;
    // The function takes no argument, so it can find its host only through shared state; with one
    // host alive the answer must be that host's registry.
    EXPECT_EQ(get(), host.registry().basic_suite());
    cuthostkit::abi::PrSuites* suites = host.instance().suites;
    EXPECT_EQ(suites, record);
}

}  // namespace
}  // namespace testhost

namespace testhost {
namespace {

TEST(AeHost, SmartRenderRecordsAndTheirCallbacks) {
    AeHost host;
    auto& input = host.add_world({.width = 8, .height = 6});
    auto& output = host.add_world({.width = 8, .height = 6});
    auto& pre = host.pre_render_extra({0, 0, 8, 6}, &input, 1);
    EXPECT_EQ(pre.input->what_gpu, 1u);
    // The request asks for layer 0 at time 10 with a step of 1 and a scale of 30, which is a third
    // of a second.
    fxhostkit::abi::CheckoutResult result{};
    ASSERT_EQ(pre.callbacks->checkout_layer(host.in_data().effect_ref, 0, 0, &pre.input->output_request, 10, 1, 30,
                                            &result),
              0);
    EXPECT_EQ(result.ref_width, 8);
    ASSERT_EQ(host.layer_checkouts.size(), 1u);
    EXPECT_EQ(host.layer_checkouts[0].time, 10);

    // Static, because the deleter below has to be a plain function pointer and so its lambda
    // cannot capture anything.
    static int deleted = 0;
    static int box = 0;
    pre.output->pre_render_data = &box;
    // Counts only a call that receives the pointer stored above; any other pointer would leave the
    // count at 0.
    pre.output->delete_pre_render_data = [](void* data) { deleted += data == &box; };
    EXPECT_THAT(host.leak_report(), ElementsAre("pre-render data never released"));
    host.release_pre_render_data();
    EXPECT_EQ(deleted, 1);

    // The data was released above, but only its address is compared here, so it can be handed in
    // again.
    auto& smart = host.smart_render_extra(&input, &output, &box);
    EXPECT_EQ(smart.input->pre_render_data, &box);
    fxhostkit::abi::World* in_world = nullptr;
    fxhostkit::abi::World* out_world = nullptr;
    ASSERT_EQ(smart.callbacks->checkout_layer_pixels(host.in_data().effect_ref, 0, &in_world), 0);
    ASSERT_EQ(smart.callbacks->checkout_output(host.in_data().effect_ref, &out_world), 0);
    EXPECT_EQ(in_world, &input.world());
    EXPECT_EQ(out_world, &output.world());
    // Both worlds are checked out, yet only the input's pixels are reported: the output has no
    // check-in to wait for.
    EXPECT_THAT(host.leak_report(), ElementsAre(HasSubstr("input pixels checked out 1 times")));
    ASSERT_EQ(smart.callbacks->checkin_layer_pixels(host.in_data().effect_ref, 0), 0);
    EXPECT_THAT(host.leak_report(), IsEmpty());
}

// Render threads call back at once, as a host that renders several frames at a time lets
// them: the copies and check-outs of all of them are recorded, and each copy lands.
TEST(AeHost, CallbacksFromManyThreadsAtOnceAreAllRecorded) {
    AeHost host;
    constexpr int kThreads = 8, kCalls = 300;
    auto& input = host.add_world({.width = 8, .height = 6});
    std::vector<TestWorld*> outputs;
    // One output for each thread, so no two threads write the same memory; the input is only read.
    // The pointers are kept while more worlds are added, so add_world must not move the earlier
    // ones.
    for (int t = 0; t < kThreads; ++t) outputs.push_back(&host.add_world({.width = 8, .height = 6}));
    // Differs from the sentinel that fills the outputs, so a copy that never landed shows in the
    // comparison at the end.
    std::memset(input.memory().data(), 0x5A, input.memory().size());
    auto& smart = host.smart_render_extra(&input, nullptr, nullptr);
    const auto* in = &host.in_data();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it; everything else is
        // shared by reference and outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                fxhostkit::abi::World* world = nullptr;
                EXPECT_EQ(smart.callbacks->checkout_layer_pixels(in->effect_ref, 0, &world), 0);
                // The two null rectangles ask for the whole image, which the final comparison of
                // all bytes relies on.
                EXPECT_EQ(in->utils->copy(in->effect_ref, world, &outputs[static_cast<std::size_t>(t)]->world(), nullptr,
                                          nullptr),
                          0);
                EXPECT_EQ(smart.callbacks->checkin_layer_pixels(in->effect_ref, 0), 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads with 300 rounds each make 2400 records; an update lost between threads would leave
    // fewer.
    EXPECT_EQ(host.copies.size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(host.pixel_checkouts, kThreads * kCalls);
    EXPECT_EQ(host.pixel_checkins, kThreads * kCalls);
    for (auto* output : outputs)
        EXPECT_TRUE(std::equal(output->memory().begin(), output->memory().end(), input.memory().begin(), input.memory().end()));
}

// Every render reads the layer's time remapping through the AEGP suites, and the host's footage
// path comes as a memory handle: threads that do both at once each read their own values, and
// every reference, value and handle they made is ended once.
TEST(AegpScene, StreamsValuesAndMemoryFromManyThreadsAtOnce) {
    namespace abi = fxhostkit::abi;
    AeHost host;
    auto& scene = host.scene();
    const std::u16string path = u"/footage/a clip.mov";
    const int item = scene.add_footage_item(path, 8, 6);
    const int layer = scene.add_layer(scene.add_comp_item(8, 6), item);
    // The layer runs at half speed: 3 seconds on the time line read 1.5 seconds of the footage.
    const std::vector<TimeKey> half_speed{{0.0, 0.0}, {10.0, 5.0}};
    scene.remap_layer(layer, half_speed);
    std::vector<std::pair<const char*, std::int32_t>> acquired;
    // Acquires a suite and remembers its name and version, so that the end of the test can release
    // exactly what was taken.
    const auto suite = [&](const char* name, std::int32_t version) {
        const void* table = nullptr;
        EXPECT_EQ(host.registry().basic_suite()->acquire_suite(name, version, &table), 0);
        acquired.emplace_back(name, version);
        return static_cast<const abi::SuiteFunction*>(table);
    };
    const auto* footage = suite("AEGP Footage Suite", 11);
    const auto* memory = suite("AEGP Memory Suite", 1);
    const auto* stream = suite("AEGP Stream Suite", 11);
    // The table holds untyped functions by position, so each has to be cast back to its own
    // signature before it is called.
    const auto path_of = reinterpret_cast<abi::aegp_footage_suite::Path>(footage[abi::aegp_footage_suite::kPath]);
    const auto lock = reinterpret_cast<abi::aegp_memory_suite::Lock>(memory[abi::aegp_memory_suite::kLock]);
    const auto unlock = reinterpret_cast<abi::aegp_memory_suite::Unlock>(memory[abi::aegp_memory_suite::kUnlock]);
    const auto free_memory = reinterpret_cast<abi::aegp_memory_suite::Free>(memory[abi::aegp_memory_suite::kFree]);
    const auto new_stream =
        reinterpret_cast<abi::aegp_stream_suite::NewLayerStream>(stream[abi::aegp_stream_suite::kNewLayerStream]);
    const auto stream_value =
        reinterpret_cast<abi::aegp_stream_suite::NewStreamValue>(stream[abi::aegp_stream_suite::kNewStreamValue]);
    const auto dispose_value =
        reinterpret_cast<abi::aegp_stream_suite::DisposeStreamValue>(stream[abi::aegp_stream_suite::kDisposeStreamValue]);
    const auto dispose_stream =
        reinterpret_cast<abi::aegp_stream_suite::DisposeStream>(stream[abi::aegp_stream_suite::kDisposeStream]);
    const auto footage_handle = reinterpret_cast<abi::AegpFootageH>(static_cast<std::uintptr_t>(1));
    // The handle is the layer's index plus one, which keeps layer 0 from looking like a null
    // handle.
    const auto layer_handle = reinterpret_cast<abi::AegpLayerH>(static_cast<std::uintptr_t>(layer + 1));

    constexpr int kThreads = 8, kCalls = 400;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                abi::AegpMemHandle text = nullptr;
                void* chars = nullptr;
                // The lock is tried only when the path call succeeded. After a failure the round
                // is counted as wrong and given up, since there is no text to read or free.
                if (path_of(footage_handle, 0, 0, &text) != 0 || lock(text, &chars) != 0) {
                    ++wrong;
                    continue;
                }
                // The characters are copied and compared while the handle is locked, because the
                // pointer is good only until the unlock.
                wrong += std::u16string(static_cast<const char16_t*>(chars)) != path;
                wrong += unlock(text) != 0 || free_memory(text) != 0;
                abi::AegpStreamRefH ref = nullptr;
                if (new_stream(42, layer_handle, abi::kAegpStreamTimeRemap, &ref) != 0) {
                    ++wrong;
                    continue;
                }
                // No two rounds share a time: thread 2 in round 5 asks for 805 thousandths and
                // expects 0.4025. The largest time, 3.199 seconds, is still between the two keys,
                // so a value meant for another round is always noticed.
                const abi::AegpTime time{t * kCalls + i, 1000};
                abi::AegpStreamValue value{};
                // The value is read only if the call succeeded, and compared without tolerance, so
                // the host has to arrive at exactly the same number.
                wrong += stream_value(42, ref, 0, &time, 0, &value) != 0 ||
                         value.val.values[0] != testhost::value_at(half_speed, time.value / 1000.0);
                wrong += dispose_value(&value) != 0 || dispose_stream(ref) != 0;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kCalls << " rounds read another's values or failed";
    // The scene keeps its records after the handles and references are freed, so the sizes count
    // all 3200 ever made, while the leak report tells whether each was ended.
    EXPECT_EQ(scene.memory.size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(scene.stream_refs.size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_THAT(scene.leak_report(), IsEmpty());
    // Released with the version each was acquired with, since the registry balances every version
    // separately.
    for (const auto& [name, version] : acquired) host.registry().basic_suite()->release_suite(name, version);
}

}  // namespace
}  // namespace testhost
