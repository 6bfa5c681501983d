/*
 * Drives the suite wrappers and the static parameter helpers of GpuFilterInstance against an
 * in-process test host. A test usually opens a FilterCallScope on the host instance's suites
 * record first, because the wrappers acquire through the basic suite that the scope makes current.
 * It then places data in the host, reads it back through a wrapper and compares the value or the
 * error. The fixture ends by asking the host for leaks, so anything acquired or handed out must be
 * back by then. The ticks-per-second tests run in fresh processes instead, because that value is
 * kept once it has been read.
 */
#include "cuthostkit/gpu_filter.hpp"
#include "cuthostkit/suites/suites.hpp"
#include "testhost/pr_host.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase_test/fresh_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace cuthostkit {
namespace {

using namespace ::testing;
using suites::VideoSegmentSuite;

class PrSuites : public Test {
protected:
    // Runs after the test body, when the scopes and wrappers local to it are already destroyed, so
    // whatever the report still lists was not given back.
    void TearDown() override { EXPECT_THAT(host.leak_report(), IsEmpty()); }

    testhost::PrHost host;
};

TEST_F(PrSuites, OutsideAFilterCallNothingIsAcquired) {
    EXPECT_EQ(fxhostkit::current_basic_suite(), nullptr);
    // Without a scope the error is the same one an absent suite gives; the empty event list below
    // shows that the host was not even asked.
    EXPECT_EQ(VideoSegmentSuite::acquire().error(), Error::NotImplemented);
    EXPECT_TRUE(host.registry().events().empty());
}

TEST_F(PrSuites, AFilterCallKeepsTheBasicSuiteOfItsSuitesRecord) {
    {
        // The inner block ends the scope before the test goes on, so the current suite can be seen
        // to return to null.
        FilterCallScope call(host.instance().suites);
        EXPECT_EQ(fxhostkit::current_basic_suite(), host.registry().basic_suite());
        EXPECT_TRUE(VideoSegmentSuite::acquire());
        // Absence is set by name and version, so it affects this one suite while the segment suite
        // above could still be acquired.
        host.registry().set_absent("Premiere PPix Suite", 1);
        EXPECT_EQ(suites::PPixSuite::acquire().error(), Error::NotImplemented);
    }
    EXPECT_EQ(fxhostkit::current_basic_suite(), nullptr);
    // A suites record that cannot supply a basic suite makes the scope's constructor throw;
    // ADD_FAILURE is reached only if it does not.
    host.utility_funcs_for_test().get_basic_suite = nullptr;
    try {
        FilterCallScope call(host.instance().suites);
        ADD_FAILURE() << "no failure";
    } catch (const vbase::InternalFailure&) {
    }
}

TEST_F(PrSuites, NodePropertiesAreParsedAndTheirTextDisposed) {
    FilterCallScope call(host.instance().suites);
    const auto node = host.add_node();
    host.set_property(node, "MediaNode::StreamFrameWidth", "1920");
    // The capital T matters: the parser takes only lower-case "true" and "false", so this text
    // comes back as UnparsedText.
    host.set_property(node, "MediaNode::MediaIsDraft", "True");
    host.set_property(node, "EffectNode::FilterOpaqueData", "AQBhYmM=");
    auto segment = VideoSegmentSuite::acquire();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->get_node_property(node, NodePropertyKey::StreamFrameWidth), NodePropertyValue(std::int32_t{1920}));
    EXPECT_EQ(segment->get_node_property(node, NodePropertyKey::MediaIsDraft), NodePropertyValue(UnparsedText{"True"}));
    EXPECT_EQ(segment->get_node_property(node, NodePropertyKey::FilterOpaqueData),
              NodePropertyValue(std::vector<std::uint8_t>{1, 0, 'a', 'b', 'c'}));
    // Three reads, three disposals: the text that did not parse is given back to the host like the
    // other two.
    EXPECT_EQ(host.disposed_pointers(), 3);
    // A property the node lacks is the host's error, as a value.
    EXPECT_EQ(segment->get_node_property(node, NodePropertyKey::MediaInstanceString), NodePropertyValue(Error::InvalidParms));
}

TEST_F(PrSuites, WithoutTheMemorySuiteThePropertyTextIsLeftAndLogged) {
    FilterCallScope call(host.instance().suites);
    const auto node = host.add_node();
    host.set_property(node, "MediaNode::StreamFrameHeight", "1080");
    auto segment = VideoSegmentSuite::acquire();
    ASSERT_TRUE(segment);
    // Marked absent only after the segment suite is acquired, so the read itself works and just
    // the disposal of its text fails.
    host.registry().set_absent("Premiere Memory Manager Suite", 4);
    // The capture has to be open before the read, as the error is logged during it.
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    EXPECT_EQ(segment->get_node_property(node, NodePropertyKey::StreamFrameHeight), NodePropertyValue(std::int32_t{1080}));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message,
              "Failed to dispose pointer in get_node_property. Failed to acquire memory suite: NotImplemented");
    EXPECT_EQ(capture.entries()[0].target, "cuthostkit::suites::video_segment");
    EXPECT_THAT(host.leak_report(), Contains("property text \"1080\" not disposed"));
    // The undisposed text would make TearDown's leak check fail, so the test clears it by hand
    // once it has been verified.
    host.dispose_all_for_test();
}

TEST_F(PrSuites, ParametersAndKeyframesOfTheEffectNode) {
    FilterCallScope call(host.instance().suites);
    host.instance().node_id = host.add_node();
    // The host counts this parameter as 4 while the helper below is asked for 5: the helper's
    // index is one higher. Index 6 therefore looks for host parameter 5, which was not set, and
    // gives InvalidParms.
    host.set_param(4, 1000, testhost::PrHost::param_f64(0.25));
    // Set without a time, this value answers for times that have none of their own: time 1000
    // gives 0.25, time 0 gives 1.0.
    host.set_param(4, testhost::PrHost::param_f64(1.0));
    // The raw mode -1 becomes KeyframeInterpolationMode::None. Index 1 below has no keyframe set
    // and gets NoKeyframeAfterInTime.
    host.set_next_keyframe(4, 254'016'000'000, -1);
    auto segment = VideoSegmentSuite::acquire();
    ASSERT_TRUE(segment);
    EXPECT_EQ(GpuFilterInstance::get_param(*segment, &host.instance(), 5, 1000).value(), ParamValue(0.25));
    EXPECT_EQ(GpuFilterInstance::get_param(*segment, &host.instance(), 5, 0).value(), ParamValue(1.0));
    EXPECT_EQ(GpuFilterInstance::get_param(*segment, &host.instance(), 6, 0).error(), Error::InvalidParms);
    const auto next = GpuFilterInstance::next_keyframe_time(*segment, &host.instance(), 5);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first, 254'016'000'000);
    EXPECT_EQ(next->second, KeyframeInterpolationMode::None);
    EXPECT_EQ(GpuFilterInstance::next_keyframe_time(*segment, &host.instance(), 1).error(), Error::NoKeyframeAfterInTime);
    // A null instance is treated as a caller's mistake and thrown, unlike the host's errors above,
    // which come back as values.
    try {
        (void)GpuFilterInstance::get_param(*segment, nullptr, 5, 0);
        ADD_FAILURE() << "no failure";
    } catch (const vbase::InternalFailure& failure) {
        EXPECT_STREQ(failure.what(), "assertion failed: !self.instance_ptr.is_null()");
    }
}

TEST_F(PrSuites, TheSixSuitesOfAFilterAreReleasedInTheirOrder) {
    FilterCallScope call(host.instance().suites);
    {
        auto device = suites::GpuDeviceSuite::acquire();
        ASSERT_TRUE(device);
        host.device_info.device_framework = 1;
        EXPECT_EQ(device->device_info(0).value().device_framework, 1u);
        // The device suite is moved into the bundle, which acquires the other five itself.
        auto bundle = suites::GpuFilterSuites::complete(std::move(*device));
        ASSERT_TRUE(bundle);
        // Drops the acquisitions from the record, so that the events left after the closing brace
        // are just the bundle's releases.
        host.registry().clear_events();
    }
    EXPECT_THAT(host.device_info_versions, ElementsAre(2u));
    std::vector<std::string> released;
    for (const auto& event : host.registry().events()) released.push_back(event.name);
    // ElementsAre compares the order too: the device suite goes first and the video segment suite
    // last.
    EXPECT_THAT(released, ElementsAre("MediaCore GPU Device Suite", "MediaCore GPU Image Processing Suite",
                                      "Premiere Memory Manager Suite", "Premiere PPix Suite", "Premiere PPix 2 Suite",
                                      "MediaCore Video Segment Suite"));

    // Makes the bundle fail part-way. The count must balance even so, while the moved-from device
    // object is still alive, so that object may not hold a suite any more.
    host.registry().set_absent("Premiere PPix 2 Suite", 3);
    auto device = suites::GpuDeviceSuite::acquire();
    ASSERT_TRUE(device);
    EXPECT_EQ(suites::GpuFilterSuites::complete(std::move(*device)).error(), Error::NotImplemented);
    EXPECT_TRUE(host.registry().balanced());
}

TEST_F(PrSuites, FramesThroughThePPixAndDeviceSuites) {
    FilterCallScope call(host.instance().suites);
    int memory = 0;
    // The negative row size must come through with its sign, and the data pointer must be the very
    // address given here.
    const auto frame = host.add_frame({{0, 0, 1920, 1080}, -7680, 0x41444340, &memory});
    auto ppix = suites::PPixSuite::acquire();
    auto device = suites::GpuDeviceSuite::acquire();
    ASSERT_TRUE(ppix && device);
    EXPECT_EQ(ppix->bounds(frame).value().right, 1920);
    EXPECT_EQ(ppix->row_bytes(frame).value(), -7680);
    EXPECT_EQ(ppix->pixel_format(frame).value(), PixelFormat::GpuBgra4444_32f);
    EXPECT_EQ(device->gpu_ppix_data(frame).value(), &memory);
}

TEST(PrTime, TicksPerSecondWithoutTheTimeSuite) {
    // A value read by an earlier test in the same process would hide the fallback of
    // 254,016,000,000.
    vbase_test::in_fresh_process([] {
        testhost::PrHost host;
        host.registry().set_absent("Premiere Time Suite", 1);
        FilterCallScope call(host.instance().suites);
        EXPECT_EQ(suites::TimeSuite::ticks_per_second(), 254'016'000'000.0);
    });
}

TEST(PrTime, TicksPerSecondFromTheHostReadOnce) {
    vbase_test::in_fresh_process([] {
        testhost::PrHost host;
        host.ticks_per_second = 90'000;
        FilterCallScope call(host.instance().suites);
        EXPECT_EQ(suites::TimeSuite::ticks_per_second(), 90'000.0);
        // Changing the host's answer shows that the second call does not ask again: it still gives
        // 90,000, with one acquisition in all.
        host.ticks_per_second = 1;
        EXPECT_EQ(suites::TimeSuite::ticks_per_second(), 90'000.0);
        EXPECT_EQ(host.registry().acquisitions("Premiere Time Suite", 1), 1);
        EXPECT_TRUE(host.registry().balanced());
    });
}

// Neither a scope nor a host exists here, and the result is the same fallback as with an absent
// time suite.
TEST(PrTime, TicksPerSecondOutsideAFilterCall) {
    vbase_test::in_fresh_process([] {
        EXPECT_EQ(suites::TimeSuite::ticks_per_second(), 254'016'000'000.0);
    });
}

}  // namespace
}  // namespace cuthostkit
