/*
 * Exercises a bundle of suites that are acquired on first use and given back when the bundle ends.
 * One test fixes the release order; the others call suite functions through the bundle and look at
 * their answers when the host succeeds, reports an error or lacks the suite. Where a suite is
 * taken away, a new bundle is made, because one that has used the suite already holds it.
 */
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "fxhostkit/pf/suites/effect.hpp"
#include "host_fixture.hpp"

namespace fxhostkit::pf {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

class Interact : public HostTest {};

TEST_F(Interact, TheBundleAcquiresOnUseAndReleasesInItsOrder) {
    {
        InteractSuites bundle;
        EXPECT_TRUE(host.registry().events().empty());
        // Used in another order than the bundle's.
        ASSERT_TRUE(bundle.path().force());
        ASSERT_TRUE(bundle.effect_ui().force());
        ASSERT_TRUE(bundle.pf_interface().force());
        ASSERT_TRUE(bundle.effect_sequence_data().force());
        // Drops the four acquisitions, leaving the releases made at the end of the scope.
        host.registry().clear_events();
    }
    std::vector<std::string> released;
    for (const auto& event : host.registry().events()) released.push_back(event.name);
    EXPECT_THAT(released, ElementsAre("AEGP PF Interface Suite", "PF Effect Sequence Data Suite", "PF Effect UI Suite",
                                      "PF Path Query Suite"));
}

TEST_F(Interact, TheReadOnlySequenceData) {
    const std::uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    host.const_sequence_data = host.heap().create_with(id);
    {
        // The inner scope ends this bundle, and with it the suite it acquired, before the suite is
        // made absent.
        InteractSuites bundle;
        EXPECT_EQ(suites::EffectSequenceDataSuite::const_sequence_data(bundle, host.in_data().effect_ref).value(),
                  host.const_sequence_data);
    }
    host.registry().set_absent("PF Effect Sequence Data Suite", 1);
    InteractSuites bundle;
    EXPECT_EQ(suites::EffectSequenceDataSuite::const_sequence_data(bundle, host.in_data().effect_ref).error(),
              Error::MissingSuite);
    // The suite function returned the host's handle without taking it over, so the test that
    // created it disposes it.
    host.heap().dispose(host.const_sequence_data);
}

TEST_F(Interact, TheOptionsButtonIsNamedAndItsErrorsIgnored) {
    {
        InteractSuites bundle;
        suites::EffectUiSuite::set_options_button_name(bundle, host.in_data().effect_ref);
        host.failures["EffectUi.set_options_button_name"] = 1;
        suites::EffectUiSuite::set_options_button_name(bundle, host.in_data().effect_ref);
        // Code 1 is a known error and is swallowed, but 7 has no Error value and still surfaces as
        // an internal failure. Ignoring errors covers known codes only.
        host.failures["EffectUi.set_options_button_name"] = 7;
        EXPECT_EQ(failure_text([&] { suites::EffectUiSuite::set_options_button_name(bundle, host.in_data().effect_ref); }),
                  "Unknown enum value Error: 7");
    }
    // Three calls were made and one name recorded, since the two failing calls leave no entry.
    EXPECT_THAT(host.options_button_names, ElementsAre("Open Vantorix"));
    host.registry().set_absent("PF Effect UI Suite", 1);
    InteractSuites bundle;
    // An absent suite is ignored as well: the call returns normally and the count stays at 1.
    suites::EffectUiSuite::set_options_button_name(bundle, host.in_data().effect_ref);
    EXPECT_EQ(host.options_button_names.size(), 1u);
}

TEST_F(Interact, TheEffectsOwnLayerThroughTheBundle) {
    InteractSuites bundle;
    // This error is the host's own answer, so the suite was found; MissingSuite below is what its
    // absence gives.
    EXPECT_EQ(aegp::suites::PfInterfaceSuite::effect_layer(bundle, host.in_data().effect_ref).error(), Error::Parameter);
    host.registry().set_absent("AEGP PF Interface Suite", 1);
    InteractSuites without;
    EXPECT_EQ(aegp::suites::PfInterfaceSuite::effect_layer(without, host.in_data().effect_ref).error(),
              Error::MissingSuite);
}

}  // namespace
}  // namespace fxhostkit::pf
