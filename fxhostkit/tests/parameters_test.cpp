/*
 * Registers parameters with the test host and reads them back by the plugin's own ids. Adding
 * yields a map from id to host index and type, and later Parameters objects use that map to find a
 * definition, either in the list the host passed or by checking it out. The tests cover ids, time
 * defaults, refused checkouts, typed views, UI updates and the ownership of texts.
 */
#include "fxhostkit/pf/parameters.hpp"
#include "host_fixture.hpp"
#include "vbase/log.hpp"

namespace fxhostkit::pf {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

// The expected numbers are fixed because a host id is derived from the name alone: renaming a
// parameter gives it another id.
TEST(ParamIds, HostIdsAreTheMurmurHashOfTheNameAndOneByte) {
    EXPECT_EQ(static_cast<std::uint32_t>(param_id_hash("Logo")), 0x028CA3BEu);
    EXPECT_EQ(static_cast<std::uint32_t>(param_id_hash("Fov")), 0x5DA52608u);
    EXPECT_EQ(static_cast<std::uint32_t>(param_id_hash("Smoothness")), 0x53C474DCu);
    EXPECT_EQ(param_id_hash("InstanceId"), -841602741);
    // The low 16 bits are checked separately because an arbitrary parameter also stores them as
    // its own short id; the setup test below finds 0x294B there.
    EXPECT_EQ(static_cast<std::uint32_t>(param_id_hash("InstanceId")) & 0xFFFF, 0x294Bu);
}

class Params : public HostTest {
protected:
    // Adds a float slider, a popup, a checkbox and an arbitrary parameter, as ParamsSetup does.
    ParamMap set_up() {
        Parameters setup(&host.in_data());
        const std::pair<ParamKind, ParamKey> defs[] = {
            {ParamKind::FloatSlider, {1, "Fov"}},
            {ParamKind::Popup, {2, "Interpolation"}},
            {ParamKind::CheckBox, {3, "HorizonLock"}},
            {ParamKind::Arbitrary, {4, "InstanceId"}},
        };
        for (const auto& [kind, key] : defs) {
            ParamDef def;
            def.set_kind(kind);
            def.set_name(key.name);
            // The choices must be set before the definition is added, since adding is what passes
            // it to the host.
            if (kind == ParamKind::Popup) def.set_value_string("a|b|c");
            EXPECT_TRUE(setup.add(def, key));
        }
        return setup.map();
    }
};

TEST_F(Params, AddingWritesHostIdsAndMapsTheRunningIndex) {
    const ParamMap map = set_up();
    // An entry pairs the host index with the raw type, so "Fov" is at index 1 with type 10.
    // Indices run in the order of adding, starting at 1.
    EXPECT_EQ(map.at(1), (ParamIndexEntry{1, 10}));
    EXPECT_EQ(map.at(2), (ParamIndexEntry{2, 7}));
    EXPECT_EQ(map.at(4), (ParamIndexEntry{4, 11}));
    // Four parameters were added; the fifth record is the one at index 0, ahead of them.
    ASSERT_EQ(host.params().count(), 5u);
    EXPECT_EQ(static_cast<std::uint32_t>(host.params().record(1).id), 0x5DA52608u);
    EXPECT_EQ(std::string(host.params().record(1).name), "Fov");
    EXPECT_EQ(host.params().record(4).u.arbitrary.id, static_cast<std::int16_t>(0x294B));
    EXPECT_EQ(host.params().text_of(2), "a|b|c");
    // The definition and the Parameters object that set this text ended inside set_up(), so the
    // pointer has to lead to text that outlives both.
    EXPECT_STREQ(host.params().record(2).u.popup.names, "a|b|c");
}

TEST_F(Params, CheckoutTakesMissingTimesFromTheInputRecordAndChecksIn) {
    const ParamMap map = set_up();
    host.in_data().current_time = 1001;
    host.in_data().time_step = 1001;
    host.in_data().time_scale = 30000;
    // With no list from the host, each lookup has to be a checkout.
    Parameters params(&host.in_data(), &map, nullptr, 0);
    {
        auto def = params.get(1);
        ASSERT_TRUE(def);
        EXPECT_TRUE(def->checked_out());
        EXPECT_EQ(def->index(), 1);
        // Only the missing value is filled in: time 50 and scale 600 are kept, and the step
        // becomes the 1001 of the input record.
        auto checked = params.checkout(2, 50, std::nullopt, 600);
        ASSERT_TRUE(checked);
        EXPECT_EQ(host.params().outstanding(), 2);
    }
    // Both definitions check themselves in when they go out of scope, taking the count from 2 to
    // 0.
    EXPECT_EQ(host.params().outstanding(), 0);
    const auto& checkouts = host.params().checkouts();
    ASSERT_EQ(checkouts.size(), 2u);
    EXPECT_EQ(checkouts[0].time, 1001);
    EXPECT_EQ(checkouts[0].time_step, 1001);
    EXPECT_EQ(checkouts[0].time_scale, 30000u);
    EXPECT_EQ(checkouts[1].time, 50);
    EXPECT_EQ(checkouts[1].time_step, 1001);
    EXPECT_EQ(checkouts[1].time_scale, 600u);
}

TEST_F(Params, CheckoutRefusesUnknownIdsEmptyAnswersAndReservedTypes) {
    const ParamMap map = set_up();
    Parameters params(&host.in_data(), &map, nullptr, 0);
    // Id 9 is not in the map, so there is no host index to ask for.
    EXPECT_EQ(params.get(9).error(), Error::InvalidIndex);

    // An answer that leaves the definition unfilled counts as an error, with the same code as an
    // unknown id.
    host.params().set_checkout_untouched(true);
    EXPECT_EQ(params.get(1).error(), Error::InvalidIndex);
    host.params().set_checkout_untouched(false);

    // A failing checkout passes the host's code through: 518 is CannotParseKeyframeText.
    host.params().set_checkout_result(518);
    EXPECT_EQ(params.get(1).error(), Error::CannotParseKeyframeText);
    host.params().set_checkout_result(0);

    for (const std::int32_t type : {8, 16, 17}) {
        ParamMap reserved = map;
        // The type is taken from the map, so changing a copy of the map is enough to provoke the
        // refusal.
        reserved[1].raw_type = type;
        Parameters with_type(&host.in_data(), &reserved, nullptr, 0);
        const int checkins = host.params().checkins();
        EXPECT_EQ(with_type.get(1).error(), Error::InvalidParms) << type;
        // The refusal comes after the host has handed the definition out, so it must be checked in
        // on this path too, or it would stay outstanding.
        EXPECT_EQ(host.params().checkins(), checkins + 1) << type;
    }
}

TEST_F(Params, DefinitionsOfTheHostsListAreUsedInPlace) {
    const ParamMap map = set_up();
    auto list = host.params().pointers();
    Parameters params(&host.in_data(), &map, list.data(), list.size());
    auto def = params.get_mut(1);
    ASSERT_TRUE(def);
    EXPECT_FALSE(def->checked_out());
    auto slider = Parameters::float_slider(*def);
    ASSERT_TRUE(slider);
    (*slider)->value = 2.5;
    // The view points into the host's own record, so a write through it is visible at once and
    // nothing has to be copied back.
    EXPECT_EQ(host.params().record(1).u.float_slider.value, 2.5);
    EXPECT_TRUE(host.params().checkouts().empty());

    // A list of 2 covers indices 0 and 1. Parameter 2 sits at index 2, and it is refused instead
    // of being read past the end.
    Parameters short_list(&host.in_data(), &map, list.data(), 2);
    EXPECT_EQ(short_list.get(2).error(), Error::InvalidIndex);
}

TEST_F(Params, TypedViewsOfAnotherKindLogAndFail) {
    const ParamMap map = set_up();
    auto list = host.params().pointers();
    Parameters params(&host.in_data(), &map, list.data(), list.size());
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    auto def = params.get(2);
    ASSERT_TRUE(def);
    EXPECT_TRUE(Parameters::popup(*def));
    // Asking for the wrong kind is an ordinary error plus one log line naming both kinds; the
    // definition itself stays usable, as the next call shows.
    EXPECT_EQ(Parameters::checkbox(*def).error(), Error::InvalidParms);
    EXPECT_EQ(Parameters::button(*def).error(), Error::InvalidParms);
    const auto lines = capture.entries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Invalid param type! Requested \"checkbox\", but the param is Popup");
    EXPECT_EQ(lines[0].target, "fxhostkit::pf::parameters");
    EXPECT_EQ(lines[1].message, "Invalid param type! Requested \"button\", but the param is Popup");

    // Empties the capture so that entry 0 is the next message.
    capture.sink().clear();
    // `def` refers to the host's record in place and so sees the changed type. Type 13 is a known
    // number without a typed view and gives an error, whereas 19 is no ParamType at all and raises
    // an internal failure.
    host.params().record(2).param_type = 13;
    EXPECT_EQ(def->as_param().error(), Error::InvalidParms);
    EXPECT_EQ(capture.entries().at(0).message, "Invalid parameter type: 13");
    host.params().record(2).param_type = 19;
    EXPECT_EQ(failure_text([&] { (void)def->as_param(); }), "Unknown enum value ParamType: 19");
}

TEST_F(Params, UiUpdatesAndKeyframeCountsNeedAHostIndexAndTheSuite) {
    const ParamMap map = set_up();
    Parameters params(&host.in_data(), &map, nullptr, 0);
    host.params().set_keyframe_count(1, 3);
    {
        auto def = params.get(1);
        ASSERT_TRUE(def);
        def->record().ui_flags |= abi::kParamUiDisabled;
        EXPECT_TRUE(Parameters::update_param_ui(*def));
        EXPECT_EQ(Parameters::keyframe_count(*def).value(), 3);
        // Removing the suite after a successful count shows that it is looked up again for each
        // count.
        host.registry().set_absent("PF Param Utils Suite", 3);
        EXPECT_EQ(Parameters::keyframe_count(*def).error(), Error::MissingSuite);
    }
    ASSERT_EQ(host.params().ui_updates().size(), 1u);
    EXPECT_EQ(host.params().ui_updates()[0].first, 1);
    EXPECT_EQ(host.params().ui_updates()[0].second.ui_flags & abi::kParamUiDisabled, abi::kParamUiDisabled);

    // A definition built by hand has no host index, so both calls are refused before the suite
    // matters.
    ParamDef unplaced;
    EXPECT_EQ(Parameters::update_param_ui(unplaced).error(), Error::InvalidIndex);
    EXPECT_EQ(Parameters::keyframe_count(unplaced).error(), Error::InvalidIndex);
}

TEST(ParamDefs, NamesAndTextsAreCheckedAndOwned) {
    ParamDef def;
    def.set_kind(ParamKind::Button);
    // 31 characters is the longest accepted name; one more is an internal failure and is not cut
    // short.
    def.set_name(std::string(31, 'n'));
    EXPECT_EQ(failure_text([&] { def.set_name(std::string(32, 'n')); }).substr(0, 23), "Parameter name too long");
    // A C string would end at the inner zero byte, so such a name is rejected.
    EXPECT_NE(failure_text([&] { def.set_name(std::string("a\0b", 3)); }), "<no failure>");
    def.set_value_string("Open");
    // Points into text that `def` owns, so it is read before the next set_value_string replaces
    // that text.
    const char* first = def.record().u.button.text;
    EXPECT_STREQ(first, "Open");
    def.set_value_string("Close");
    EXPECT_STREQ(def.record().u.button.text, "Close");
    EXPECT_NE(failure_text([&] { def.set_value_string(std::string("a\0b", 3)); }), "<no failure>");
    const ParamDef copy = def.own_copy();
    // Also shows that the rejected text above left "Close" in place.
    EXPECT_STREQ(copy.record().u.button.text, "Close");
    // The copy needs its own text: with a shared pointer, changing or ending `def` would leave the
    // copy pointing at text it does not own.
    EXPECT_NE(copy.record().u.button.text, def.record().u.button.text);
}

}  // namespace
}  // namespace fxhostkit::pf
