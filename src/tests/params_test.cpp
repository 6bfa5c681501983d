/*
 * Checks the parameter table as each host receives it, and the adapter through which the plug-in
 * reads and writes parameters over a cache and the host. The table tests register the definitions
 * with a test host and look at the resulting index map and records. The adapter tests write
 * through the adapter, then compare the cache, the host's record and the value read back. They use
 * two backings: an After Effects parameter set held by the test host, and a fake Premiere source
 * that notes each read. The parameter index is shared by the whole process and must be filled by a
 * parameter setup before the Premiere adapter is used.
 */
#include "effect_fixture.hpp"
#include "fxhostkit/suite.hpp"
#include "vantorix_adobe/parameters/host_params_adapter.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <cstring>

namespace vantorix_adobe {
namespace {

using fxhostkit::pf::ParamMap;
namespace abi = fxhostkit::abi;

// 0 means that the map lacks the parameter; the first one registered, Logo, has index 1. Tests
// that must tell absence apart ask the map itself.
std::uint64_t index_in(const ParamMap& map, ParamId id) {
    const auto it = map.find(static_cast<std::uint8_t>(id));
    return it == map.end() ? 0 : it->second.index;
}

// Builds a new host for each call, so the two hosts' maps do not affect each other. The scope is
// declared after the host and so ends before the host whose suite it holds.
ParamMap setup_map(std::uint32_t appl) {
    testhost::AeHost host(appl);
    fxhostkit::BasicSuiteScope keep(host.in_data().basic_suite);
    fxhostkit::pf::Parameters params(&host.in_data());
    EXPECT_TRUE(add_all_params(params, appl).has_value());
    return params.map();
}

TEST(ParamTable, IndexesInBothHosts) {
    const auto ae = setup_map(abi::kApplIdAfterEffects);
    const auto pr = setup_map(abi::kApplIdPremiere);
    // The two sets differ by CreateCamera, which only After Effects gets, at index 33. What
    // follows it moves down by one in Premiere: KeyframesGroupEnd from 34 to 33,
    // IncludeProjectData from 43 to 42.
    EXPECT_EQ(ae.size(), 43u);
    EXPECT_EQ(pr.size(), 42u);
    EXPECT_EQ(index_in(ae, ParamId::Logo), 1u);
    EXPECT_EQ(index_in(ae, ParamId::InstanceId), 2u);
    EXPECT_EQ(index_in(ae, ParamId::Status), 8u);
    EXPECT_EQ(index_in(ae, ParamId::Fov), 25u);
    EXPECT_EQ(index_in(ae, ParamId::CreateCamera), 33u);
    EXPECT_EQ(index_in(ae, ParamId::KeyframesGroupEnd), 34u);
    EXPECT_EQ(index_in(pr, ParamId::KeyframesGroupEnd), 33u);
    EXPECT_EQ(index_in(ae, ParamId::IncludeProjectData), 43u);
    EXPECT_EQ(index_in(pr, ParamId::IncludeProjectData), 42u);
    // These ids exist for the plug-in but are not registered with the host, so an adapter cannot
    // find a host record for them.
    for (const auto skipped : {ParamId::LoadCurrent, ParamId::VideoSpeed, ParamId::DontDrawOutside, ParamId::InfoGroup,
                               ParamId::LoadedLens, ParamId::FusionStartFrame})
        EXPECT_FALSE(ae.contains(static_cast<std::uint8_t>(skipped))) << static_cast<int>(skipped);
    EXPECT_FALSE(pr.contains(static_cast<std::uint8_t>(ParamId::CreateCamera)));
}

TEST(ParamTable, DefinitionsAsTheHostReceivesThem) {
    testhost::AeHost host(abi::kApplIdAfterEffects);
    fxhostkit::BasicSuiteScope keep(host.in_data().basic_suite);
    fxhostkit::pf::Parameters params(&host.in_data());
    ASSERT_TRUE(add_all_params(params, abi::kApplIdAfterEffects).has_value());
    auto& store = host.params();
    // Records are addressed by their After Effects index, so a parameter inserted into the table
    // shifts the numbers after it in this test.
    const auto& logo = store.record(1);
    EXPECT_EQ(logo.param_type, 9);
    EXPECT_STREQ(logo.name, "");
    EXPECT_EQ(logo.ui_width, 250);
    EXPECT_EQ(logo.ui_height, 60);
    EXPECT_EQ(logo.flags, 2u);
    const auto& status = store.record(8);
    EXPECT_EQ(status.param_type, 11);
    EXPECT_EQ(status.ui_flags, 0x82u);
    EXPECT_EQ(status.ui_height, 60);
    EXPECT_EQ(store.record(2).ui_flags, 8u);  // hidden text
    EXPECT_STREQ(store.record(2).name, "InstanceId");
    EXPECT_EQ(store.record(7).flags, 0u);     // ProjectGroup starts open
    EXPECT_EQ(store.record(29).flags, 0x20u); // KeyframesGroup starts collapsed
    EXPECT_EQ(store.record(14).param_type, 14);
    EXPECT_STREQ(store.record(14).name, "");
    const auto& method = store.record(27);
    // Popup values count from 1, so 3 selects the third entry of the text below, VQF.
    EXPECT_EQ(method.u.popup.value, 3);
    EXPECT_EQ(method.u.popup.num_choices, 7);
    EXPECT_EQ(store.text_of(27), "None|Complementary|VQF|Simple gyro|Simple gyro + accel|Mahony|Madgwick");
    EXPECT_EQ(store.record(40).u.popup.value, 1);
    const auto& browse = store.record(9);
    EXPECT_EQ(browse.param_type, 15);
    EXPECT_STREQ(browse.name, "");
    EXPECT_EQ(store.text_of(9), "Browse");
    EXPECT_EQ(browse.flags, 0x42u);
    const auto& zoom = store.record(17);
    EXPECT_STREQ(zoom.name, "Zoom limit");
    EXPECT_FLOAT_EQ(zoom.u.float_slider.valid_min, 51.0f);
    EXPECT_DOUBLE_EQ(zoom.u.float_slider.value, 130.0);
    EXPECT_EQ(store.record(31).u.checkbox.value, 1);  // speed ramp on
    // The id is the low 16 bits of the hash of the parameter's name, as a signed number that can
    // be negative. It depends on the name, so renaming the parameter changes it.
    EXPECT_EQ(store.record(2).u.arbitrary.id,
              static_cast<std::int16_t>(fxhostkit::pf::param_id_hash("InstanceId") & 0xFFFF));
}

// The first setup in the process decides param_index(); a later one for another host leaves it
// alone. The test holds only if no Premiere effect was started earlier in the same process.
TEST(ParamTable, TheFirstParamsSetupOfTheProcessKeepsItsMap) {
    testing::HostedEffect ae(abi::kApplIdAfterEffects);
    ae.start();
    ASSERT_NE(param_index(), nullptr);
    EXPECT_EQ(param_index_of(ParamId::KeyframesGroupEnd), 34u);
    testing::HostedEffect pr(abi::kApplIdPremiere);
    pr.start();
    // The 42 Premiere parameters start at index 1, and index 0 is counted too.
    EXPECT_EQ(pr.num_params, 43);
    // Still the After Effects index; Premiere's own map would give 33.
    EXPECT_EQ(param_index_of(ParamId::KeyframesGroupEnd), 34u);
}

// The adapter over an After Effects parameter set whose definitions the test host holds.
class Adapter : public ::testing::Test {
protected:
    // The host and its suite scope are members and already exist when this body runs. The
    // definitions are registered first, then the map is taken, and the pointers last, when all
    // records are in place.
    Adapter() {
        fxhostkit::pf::Parameters setup(&host.in_data());
        EXPECT_TRUE(add_all_params(setup, abi::kApplIdAfterEffects).has_value());
        map = setup.map();
        pointers = host.params().pointers();
    }
    // The view refers to the fixture's map and pointers and must not outlive them. Tests keep it
    // in a local variable declared before the adapter built on it.
    fxhostkit::pf::Parameters view() { return {&host.in_data(), &map, pointers.data(), pointers.size()}; }
    abi::ParamDef& record(ParamId id) { return host.params().record(index_in(map, id)); }

    // Declared first, because the suite scope below is initialised from it; on destruction the
    // scope ends before the host does.
    testhost::AeHost host{abi::kApplIdAfterEffects};
    fxhostkit::BasicSuiteScope keep{host.in_data().basic_suite};
    ParamMap map;
    std::vector<abi::ParamDef*> pointers;
    // Shared with the adapter, so a test can change the cache behind the adapter's back and see
    // the effect in the next read.
    SharedParams cache = vbase::make_shared_locked<InstanceParams>(new_instance_params());
};

// Status is stored as text and read as a flag: only the two capital letters alone count as true,
// without folding case or trimming.
TEST_F(Adapter, StatusIsOkOnlyForTheExactText) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{{"OK", true}, {"ok", false}, {"OK ", false}}) {
        ASSERT_TRUE(adapter.set_string(ParamId::Status, text).has_value());
        EXPECT_EQ(*adapter.get_bool(ParamId::Status), ok) << text;
    }
}

// With the ramp on, the frame number picks an entry of the list and is held to its ends: for {50,
// 75}, frame 40 gives 75 and frame -3 gives 50. With the ramp off the speed is 100, although the
// list is still there.
TEST_F(Adapter, VideoSpeedIsFixedAndFollowsTheSpeedListByFrame) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    // The write reports success but has no effect on the value read back.
    ASSERT_TRUE(adapter.set_f64(ParamId::VideoSpeed, 40.0).has_value());
    EXPECT_EQ(*adapter.get_f64(ParamId::VideoSpeed), 100.0);
    cache->write()->video_speeds = {50.0, 75.0};
    ASSERT_TRUE(adapter.set_bool(ParamId::StabilizationSpeedRamp, true).has_value());
    for (const auto& [frame, speed] : std::vector<std::pair<double, double>>{{0, 50}, {1, 75}, {40, 75}, {-3, 50}})
        EXPECT_EQ(*adapter.get_f64_at(ParamId::VideoSpeed, {frame, 0}), speed) << frame;
    EXPECT_TRUE(adapter.is_keyframed(ParamId::VideoSpeed));
    ASSERT_TRUE(adapter.set_bool(ParamId::StabilizationSpeedRamp, false).has_value());
    EXPECT_EQ(*adapter.get_f64_at(ParamId::VideoSpeed, {1, 0}), 100.0);
    EXPECT_FALSE(adapter.is_keyframed(ParamId::VideoSpeed));
}

TEST_F(Adapter, PopupsAreOneBasedInTheHost) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    ASSERT_TRUE(adapter.set_i32(ParamId::Interpolation, 2).has_value());
    EXPECT_EQ(record(ParamId::Interpolation).u.popup.value, 3);
    // The write also marks the record as changed, which tells the host to take up the new value.
    EXPECT_EQ(record(ParamId::Interpolation).change_flags, 1);
    EXPECT_EQ(*adapter.get_i32(ParamId::Interpolation), 2);
    // Without a cached value the host's is read back, less one.
    cache->write()->i32_values.clear();
    record(ParamId::IntegrationMethod).u.popup.value = 5;
    EXPECT_EQ(*adapter.get_i32(ParamId::IntegrationMethod), 4);
    // The cache was cleared, so this is the host's 3 from the write above, less one.
    EXPECT_EQ(*adapter.get_i32(ParamId::Interpolation), 2);
}

// A cached or restored index outside the options never reaches the host's popup, and the
// conversion to its 1-based value cannot overflow.
TEST_F(Adapter, PopupIndicesStayAmongTheOptions) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    const auto choices = static_cast<std::int32_t>(record(ParamId::Interpolation).u.popup.num_choices);
    // With a single option both ends of the range would be the same value, and the cases could not
    // tell the two limits apart.
    ASSERT_GT(choices, 1);
    // The last valid index is choices - 1, so choices is the first one outside and ends at the
    // host value choices. The index must be limited before 1 is added, since the largest 32-bit
    // value plus one overflows.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {std::numeric_limits<std::int32_t>::max(), choices},
        {choices, choices},
        {-1, 1},
        {std::numeric_limits<std::int32_t>::min(), 1},
    };
    for (const auto& [index, host_value] : cases) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(adapter.set_i32(ParamId::Interpolation, index).has_value());
        EXPECT_EQ(record(ParamId::Interpolation).u.popup.value, host_value);
        // The read gives the limited index and not the one written, so the cache and the host
        // agree.
        EXPECT_EQ(*adapter.get_i32(ParamId::Interpolation), host_value - 1);
    }
}

// A slider holds what the host would keep of a written value, so that the cache, the host and
// an instance restored from the saved values agree on it; the zoom limit's 0 stands for none.
TEST_F(Adapter, WrittenSliderValuesAreTheOnesTheSliderHolds) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    struct Case {
        ParamId id;
        double written;
        double held;
    };
    // The Fov limits are taken from slider_range(), so these cases follow the table. For the zoom
    // limit 10 is raised to the minimum of 51, while 0 lies below it too and is kept.
    const Case cases[] = {
        {ParamId::Fov, 1e308, slider_range(ParamId::Fov)->second},
        {ParamId::Fov, -1e308, slider_range(ParamId::Fov)->first},
        {ParamId::ZoomLimit, 0.0, 0.0},
        {ParamId::ZoomLimit, 10.0, 51.0},
        {ParamId::ZoomLimit, 150.0, 150.0},
        {ParamId::Smoothness, 1e300, 300.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << vantorix_plugin_base::param_id_name(c.id) << " " << c.written);
        ASSERT_TRUE(adapter.set_f64(c.id, c.written).has_value());
        EXPECT_EQ(*adapter.get_f64(c.id), c.held);
        EXPECT_EQ(record(c.id).u.float_slider.value, c.held);
    }
}

TEST_F(Adapter, LoadedTextsStayInTheCacheAndOtherTextsReachTheHost) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    ASSERT_TRUE(adapter.set_string(ParamId::LoadedLens, "lens x").has_value());
    EXPECT_EQ(*adapter.get_string(ParamId::LoadedLens), "lens x");
    // The host has no such parameter, so the cache is the one place this text can live.
    EXPECT_FALSE(map.contains(static_cast<std::uint8_t>(ParamId::LoadedLens)));
    // InstanceId is the instance's own text, never the host's.
    EXPECT_EQ(*adapter.get_string(ParamId::InstanceId), cache->read()->instance_id);
    // A text without a cached value comes from the host's handle (its default, here).
    auto& preset_def = record(ParamId::EmbeddedPreset).u.arbitrary;
    // Nothing is cached and the record has no value handle yet, so the read fails; pointing the
    // value at the default handle makes the same call succeed.
    EXPECT_EQ(adapter.get_string(ParamId::EmbeddedPreset).error(), ParamError::code(fxhostkit::to_raw(fxhostkit::Error::InvalidParms)));
    preset_def.value = preset_def.dephault;
    auto preset = adapter.get_string(ParamId::EmbeddedPreset);
    ASSERT_TRUE(preset.has_value()) << preset.error().to_string();
    EXPECT_EQ(*preset, "");
    // Labels: the button's text, or a parameter's name, pushed to the host.
    auto label = adapter.set_label(ParamId::OpenVantorix, "Open in Vantorix");
    ASSERT_TRUE(label.has_value()) << label.error().to_string();
    auto enabled = adapter.set_enabled(ParamId::Fov, false);
    ASSERT_TRUE(enabled.has_value()) << enabled.error().to_string();
    const auto& updates = host.params().ui_updates();
    // One update for the button label and one for disabling Fov, in that order; the cached text
    // written above caused none. Disabling sets bit 0x20 in the record sent with the second.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].second.ui_flags & 0x20u, 0x20u);
    // Unknown to the host: the binding's invalid index.
    cache->write()->f64_values.erase(ParamId::FusionStartFrame);
    // The cached value is erased first, because the adapter would otherwise answer from the cache
    // and never look for the host's parameter.
    EXPECT_EQ(adapter.get_f64(ParamId::FusionStartFrame).error(), ParamError::code(513));
}

TEST_F(Adapter, OutputSizeIsTheSourceSizeWhileOneIsKnown) {
    auto params = view();
    HostParamsAdapter adapter(params, cache);
    // With no source size known, the parameter's own value of 3840 is returned; once the cache
    // holds a source size, that takes its place.
    EXPECT_EQ(*adapter.get_f64(ParamId::OutputWidth), 3840.0);
    cache->write()->source_width = 1920;
    cache->write()->source_height = 1080;
    EXPECT_EQ(*adapter.get_f64(ParamId::OutputWidth), 1920.0);
    EXPECT_EQ(*adapter.get_f64(ParamId::OutputHeight), 1080.0);
}

// Stands in for Premiere's parameter access: it answers 2.5 for any parameter and time, and keeps
// the index and time of each read, so that a test can tell whether the adapter went to the host or
// stayed in the cache.
class FakePremiere final : public PremiereParamSource {
public:
    cuthostkit::Result<cuthostkit::ParamValue> read(std::int32_t index, std::int64_t time) override {
        reads.emplace_back(index, time);
        return cuthostkit::ParamValue{2.5};
    }
    // Reporting no further keyframe is what makes is_keyframed() answer false in the test below.
    cuthostkit::Result<void> next_keyframe(std::int32_t) override {
        return vbase::err(cuthostkit::Error::NoKeyframeAfterInTime);
    }
    std::optional<std::string> memory_text(const cuthostkit::ParamMemory&) override { return std::nullopt; }
    std::vector<std::pair<std::int32_t, std::int64_t>> reads;
};

TEST(PremiereAdapter, SettersOnlyTouchTheCache) {
    testing::HostedEffect effect(abi::kApplIdAfterEffects);
    effect.start();  // fills the process's parameter index
    FakePremiere source;
    // The factor from the adapter's frame numbers to the host's time: frame 2 becomes 2000.
    source.ticks_per_frame = 1000;
    auto cache = vbase::make_shared_locked<InstanceParams>(new_instance_params());
    HostParamsAdapter adapter(source, cache);
    ASSERT_TRUE(adapter.set_f64(ParamId::Fov, 1.5).has_value());
    ASSERT_TRUE(adapter.set_enabled(ParamId::Fov, false).has_value());
    ASSERT_TRUE(adapter.set_label(ParamId::Status, "OK").has_value());
    ASSERT_TRUE(adapter.set_label(ParamId::OpenVantorix, "x").has_value());
    EXPECT_EQ(*adapter.get_f64(ParamId::Fov), 1.5);
    // The label set on Status serves as its text here, so "OK" reads back as true without asking
    // the source.
    EXPECT_TRUE(*adapter.get_bool(ParamId::Status));
    // Checked before the timed read below, which is the first one that has to reach the source.
    EXPECT_TRUE(source.reads.empty());
    EXPECT_EQ(*adapter.get_f64_at(ParamId::Smoothness, {2.0, 0}), 2.5);
    ASSERT_EQ(source.reads.size(), 1u);
    EXPECT_EQ(source.reads[0].second, 2000);
    EXPECT_FALSE(adapter.is_keyframed(ParamId::Smoothness));
    EXPECT_EQ(*adapter.get_string(ParamId::LoadedProject), "");
}

}  // namespace
}  // namespace vantorix_adobe
