/*
 * Pins the mapping between the host's integer result codes and the Error type. A table checks
 * number, name and text for every known code, a second test feeds in numbers next to the known
 * ones, and the last one shows how check() turns a code into a result.
 */
#include "fxhostkit/error.hpp"
#include "host_fixture.hpp"

namespace fxhostkit {
namespace {

using fxhostkit::testing::failure_text;

TEST(HostErrors, TheTwentyCodesWithTheirNamesAndTexts) {
    struct Row {
        std::int32_t raw;
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {0, "None", "No error"},
        {1, "Generic", "Generic error."},
        {2, "Struct", "Wrong struct."},
        {3, "Parameter", "Wrong parameter."},
        {4, "OutOfMemory", "Out of memory."},
        {5, "WrongThread", "Call made from wrong thread."},
        {6, "ConstProjectModification", "Project changes must originate in the UI/Main thread."},
        {11, "Reserved11", "Reserved11"},
        {13, "MissingSuite", "Could no aquire suite."},
        {512, "InternalStructDamaged", "Internal struct is damaged."},
        {513, "InvalidIndex", "Out of range, or action not allowed on this index."},
        {514, "UnrecogizedParameterType", "Unrecognized parameter type"},
        {515, "InvalidCallback", "Invalid callback."},
        {516, "BadCallbackParameter", "Bad callback parameter."},
        {517, "InterruptCancel", "Rendering interrupted."},
        {518, "CannotParseKeyframeText", "Keyframe data damaged."},
        {10007, "Unknown10007", "Unknown10007"},
        {static_cast<std::int32_t>(0x80000001), "InvalidParms", "InvalidParms"},
        {static_cast<std::int32_t>(0x800A0000), "StringNotFound", "StringNotFound"},
        {static_cast<std::int32_t>(0x800A0001), "StringBufferTooSmall", "StringBufferTooSmall"},
    };
    for (const auto& row : rows) {
        const Error error = error_from_raw(row.raw);
        // Converting back must give the same number, so that an error received from the host can
        // be returned to it unchanged.
        EXPECT_EQ(to_raw(error), row.raw);
        EXPECT_EQ(error_name(error), row.name);
        EXPECT_EQ(error_text(error), row.text);
        // Formatting gives the name and not the text: code 1 prints as "Generic", without the full
        // stop of "Generic error."
        EXPECT_EQ(fmt::format("{}", error), row.name);
    }
}

TEST(HostErrors, CodesOutsideTheTableAreRejected) {
    // The values sit beside known codes: 7, 12 and 14 around 6, 11 and 13, then 511 and 519 on
    // either side of 512 to 518, and 10006 just below 10007.
    for (const std::int32_t raw : {7, 12, 14, 511, 519, 10006, -1}) {
        EXPECT_EQ(failure_text([&] { (void)error_from_raw(raw); }), fmt::format("Unknown enum value Error: {}", raw));
    }
}

TEST(HostErrors, CheckPassesZeroAndMapsTheRest) {
    EXPECT_TRUE(check(0));
    EXPECT_EQ(check(10007).error(), Error::Unknown10007);
    // An unknown code does not come back as an error result; it raises an internal failure even
    // though the caller only asked for a check.
    EXPECT_EQ(failure_text([] { (void)check(7); }), "Unknown enum value Error: 7");
}

}  // namespace
}  // namespace fxhostkit
