/*
 * Checks both text forms of SolverError for each kind, plus the escaping of special characters in
 * the debug form. A change to a prefix, a kind's name or the formatter shows up here as a literal
 * mismatch.
 */
#include "solvara/core/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using solvara::SolverError;
using solvara::SolverErrorKind;

// Every row uses the text "x", so the rows differ only in what the kind contributes. A new kind
// needs a row of its own, as nothing here walks the enum.
TEST(SolverError, DisplayAndDebugForms) {
    const struct {
        SolverErrorKind kind;
        const char* display;
        const char* debug;
    } cases[] = {
        {SolverErrorKind::InvalidParameter, "Invalid parameter: x", "InvalidParameter { text: \"x\" }"},
        {SolverErrorKind::NotImplemented, "Not implemented: x", "NotImplemented { text: \"x\" }"},
        {SolverErrorKind::NotInitialized, "Not initialized: x", "NotInitialized { text: \"x\" }"},
        {SolverErrorKind::ConditionViolated, "Condition violated: x", "ConditionViolated { text: \"x\" }"},
        {SolverErrorKind::CheckpointNotFound, "Checkpoint not found: x", "CheckpointNotFound { text: \"x\" }"},
        {SolverErrorKind::PotentialBug,
         "Potential bug: x. This is potentially a bug. Please file a report on the Vantorix issue tracker",
         "PotentialBug { text: \"x\" }"},
        {SolverErrorKind::ImpossibleError, "Impossible Error: x", "ImpossibleError { text: \"x\" }"},
    };
    for (const auto& c : cases) {
        const SolverError error{c.kind, "x"};
        EXPECT_EQ(error.display(), c.display);
        // Goes through the fmt::formatter specialisation, which must give the same text as calling
        // display directly.
        EXPECT_EQ(fmt::format("{}", error), c.display);
        EXPECT_EQ(error.debug(), c.debug);
    }
    // The debug form quotes the text, so quotes and line breaks inside it stay readable.
    EXPECT_EQ((SolverError{SolverErrorKind::NotImplemented, "a \"b\"\n"}).debug(),
              "NotImplemented { text: \"a \\\"b\\\"\\n\" }");
}

}  // namespace
