/*
 * Checks how suites are acquired from a host's basic suite and released again, against a test
 * registry that records acquisitions and releases as events. The fixture tests first make the
 * registry refuse, fail or blank an entry, then look at the error, the log lines and the counts.
 * The BasicSuiteSlot tests do without the fixture: they fill the slot for the current basic suite
 * with BasicSuiteScope themselves and expect to find it empty at the start. Where releases matter,
 * the suites live in an inner block or are reset, so that the release has run before the events
 * are read.
 */
#include "fxhostkit/suites.hpp"
#include "host_fixture.hpp"
#include "vbase/log.hpp"

namespace fxhostkit {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

class SuiteAccess : public HostTest {};

TEST_F(SuiteAccess, MissingSuiteLogsItsNamesOncePerAttempt) {
    host.registry().set_absent("AEGP Comp Suite", 25);
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    // acquire_suite remembers no refusal: two attempts give two log lines, where a LazySuite gives
    // one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto suite = acquire_suite(suites::kAegpComp);
        ASSERT_FALSE(suite);
        EXPECT_EQ(suite.error(), Error::MissingSuite);
    }
    const auto lines = capture.entries();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.message, "Suite not found: AEGP_CompSuite11 kAEGPCompSuite kAEGPCompSuiteVersion11");
        EXPECT_EQ(line.target, "fxhostkit::aegp::suites::comp");
        EXPECT_EQ(line.level, vbase::log::Level::Error);
    }
}

TEST_F(SuiteAccess, MissingSuiteLogsNothingWithErrorLoggingOff) {
    host.registry().set_absent("AEGP Comp Suite", 25);
    // The capture would keep an Error line, so an empty result shows that the maximum level held
    // it back.
    vbase::log::ScopedCapture capture(vbase::log::Level::Trace);
    vbase::log::set_max_level(vbase::log::Level::Off);
    EXPECT_EQ(acquire_suite(suites::kAegpComp).error(), Error::MissingSuite);
    // The level is put back by hand, since a level left at Off could silence tests that count log
    // lines.
    vbase::log::set_max_level(vbase::log::Level::Trace);
    EXPECT_THAT(capture.entries(), IsEmpty());
}

TEST_F(SuiteAccess, ReleasesWithTheVersionItAcquired) {
    {
        auto comp = acquire_suite(suites::kAegpComp);
        auto handle = acquire_suite(suites::kHandle);
        ASSERT_TRUE(comp && handle);
    }
    const auto events = host.registry().events();
    // Two acquisitions fill events 0 and 1, two releases 2 and 3. The size is asserted first
    // because the indexing below relies on it.
    ASSERT_EQ(events.size(), 4u);
    // Released in the reverse order of their acquisition here, each with its own version.
    EXPECT_FALSE(events[2].acquire);
    EXPECT_EQ(events[2].name, "PF Handle Suite");
    EXPECT_EQ(events[2].version, 2);
    EXPECT_EQ(events[3].name, "AEGP Comp Suite");
    EXPECT_EQ(events[3].version, 25);
}

TEST_F(SuiteAccess, AFailingAcquisitionIsMissingAndKeepsNoCount) {
    host.registry().set_failing("PF World Suite", 2, 7);
    // The caller sees the same error as for an absent suite.
    EXPECT_EQ(acquire_suite(suites::kWorld).error(), Error::MissingSuite);
    EXPECT_EQ(host.registry().acquisitions("PF World Suite", 2), 0);
}

TEST_F(SuiteAccess, NullEntriesAndNullAcquireFunctionsAreInternalFailures) {
    host.registry().set_null_entry("PF Handle Suite", 2, 1);
    {
        // The null entry at position 1 does not stop the acquisition; it is found when that
        // function is asked for.
        auto suite = acquire_suite(suites::kHandle);
        ASSERT_TRUE(suite);
        EXPECT_EQ(failure_text([&] { suite->function<void (*)()>(1); }),
                  "Suite PF Handle Suite 2 has no function at position 1");
    }
    // Value-initialised, so its function pointers are null. This is an internal failure, unlike
    // having no basic suite at all, which counts as missing.
    abi::BasicSuite broken{};
    BasicSuiteScope keep(&broken);
    EXPECT_EQ(failure_text([] { (void)try_acquire_suite("PF Handle Suite", 2); }),
              "The basic suite has no acquire function");
}

TEST_F(SuiteAccess, LazySuiteAcquiresOnceAndKeepsItsOutcome) {
    host.registry().set_absent("PF Path Query Suite", 1);
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    LazySuite present(suites::kHandle);
    LazySuite absent(suites::kPath);
    // Constructing a LazySuite asks the host for nothing; the first force() does.
    EXPECT_EQ(host.registry().acquisitions("PF Handle Suite", 2), 0);
    ASSERT_TRUE(present.force());
    ASSERT_TRUE(present.force());
    EXPECT_EQ(host.registry().acquisitions("PF Handle Suite", 2), 1);
    EXPECT_EQ(absent.force().error(), Error::MissingSuite);
    // The second force() returns the kept error without another lookup, hence the single log line.
    EXPECT_EQ(absent.force().error(), Error::MissingSuite);
    EXPECT_EQ(capture.find("Suite not found").size(), 1u);
}

TEST(BasicSuiteSlot, NestedEntryCallsRestoreTheOuterSuiteAndLeaveTheSlotEmpty) {
    testhost::SuiteRegistry outer;
    testhost::SuiteRegistry inner;
    // The lambda must convert to a plain function pointer and so cannot capture; it reaches the
    // inner registry and reports back through these statics.
    static testhost::SuiteRegistry* s_inner = nullptr;
    static const abi::BasicSuite* s_seen_inside = nullptr;
    s_inner = &inner;
    // A suite function of the outer host that calls the effect again with another basic suite.
    using ReenterFn = std::int32_t (*)();
    const ReenterFn reenter = [] {
        BasicSuiteScope nested(s_inner->basic_suite());
        s_seen_inside = current_basic_suite();
        // Declared after the nested scope, so it is released before that scope ends.
        auto suite = try_acquire_suite("Inner Suite", 1);
        return suite ? 0 : 1;
    };
    outer.provide("Reentering Suite", 1, {reinterpret_cast<abi::SuiteFunction>(reenter)});
    inner.provide("Inner Suite", 1, {nullptr});

    EXPECT_EQ(current_basic_suite(), nullptr);
    {
        BasicSuiteScope entry(outer.basic_suite());
        auto suite = try_acquire_suite("Reentering Suite", 1);
        ASSERT_TRUE(suite);
        // The stored pointer is cast back to the type it had before provide(). A result of 0 means
        // the inner suite was acquired.
        EXPECT_EQ(suite->function<ReenterFn>(0)(), 0);
        EXPECT_EQ(s_seen_inside, inner.basic_suite());
        EXPECT_EQ(current_basic_suite(), outer.basic_suite());
    }
    EXPECT_EQ(current_basic_suite(), nullptr);
    EXPECT_TRUE(outer.balanced());
    EXPECT_TRUE(inner.balanced());
    EXPECT_EQ(inner.acquisitions("Inner Suite", 1), 1);
    EXPECT_EQ(outer.acquisitions("Inner Suite", 1), 0);
}

TEST(BasicSuiteSlot, ASuiteIsReleasedThroughTheBasicSuiteItCameFrom) {
    testhost::SuiteRegistry first;
    testhost::SuiteRegistry second;
    first.provide("Some Suite", 1, {nullptr});
    // Declared outside the block so that the suite outlives the scope it was acquired under.
    std::optional<SuiteRef> suite;
    {
        BasicSuiteScope entry(first.basic_suite());
        suite = try_acquire_suite("Some Suite", 1);
    }
    BasicSuiteScope other(second.basic_suite());
    // The second basic suite is current now, yet the release reaches the first: a SuiteRef keeps
    // to its origin and does not consult the slot.
    suite.reset();
    EXPECT_TRUE(first.balanced());
    EXPECT_TRUE(second.events().empty());
}

TEST(BasicSuiteSlot, NoBasicSuiteKeptIsMissing) {
    EXPECT_EQ(current_basic_suite(), nullptr);
    // An empty slot gives an empty result here and MissingSuite below, not an internal failure.
    EXPECT_FALSE(try_acquire_suite("PF Handle Suite", 2));
    EXPECT_EQ(acquire_suite(suites::kHandle).error(), Error::MissingSuite);
}

}  // namespace
}  // namespace fxhostkit
