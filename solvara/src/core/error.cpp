/*
 * Turns a SolverError into text in two forms. The display form puts a fixed prefix for the kind
 * before the text; the debug form combines the kind's name from kind_name with the quoted text.
 * Neither switch has a default, so a value outside the enumerators drops to the return below it
 * and reads as an impossible error.
 */
#include "solvara/core/error.hpp"

namespace solvara {

std::string_view kind_name(SolverErrorKind kind) {
    switch (kind) {
        case SolverErrorKind::InvalidParameter: return "InvalidParameter";
        case SolverErrorKind::NotImplemented: return "NotImplemented";
        case SolverErrorKind::NotInitialized: return "NotInitialized";
        case SolverErrorKind::ConditionViolated: return "ConditionViolated";
        case SolverErrorKind::CheckpointNotFound: return "CheckpointNotFound";
        case SolverErrorKind::PotentialBug: return "PotentialBug";
        case SolverErrorKind::ImpossibleError: return "ImpossibleError";
    }
    return "ImpossibleError";
}

std::string SolverError::display() const {
    switch (kind) {
        case SolverErrorKind::InvalidParameter: return "Invalid parameter: " + text;
        case SolverErrorKind::NotImplemented: return "Not implemented: " + text;
        case SolverErrorKind::NotInitialized: return "Not initialized: " + text;
        case SolverErrorKind::ConditionViolated: return "Condition violated: " + text;
        case SolverErrorKind::CheckpointNotFound: return "Checkpoint not found: " + text;
        case SolverErrorKind::PotentialBug:
            // The period after the text is added here, so a text that ends in its own period shows
            // two.
            return fmt::format("Potential bug: {}. This is potentially a bug. Please file a report on {}", text,
                               kIssueTracker);
        case SolverErrorKind::ImpossibleError: return "Impossible Error: " + text;
    }
    return "Impossible Error: " + text;
}

// Doubled braces print as single ones, and {:?} quotes and escapes the text, so a line break in it
// prints as \n.
std::string SolverError::debug() const { return fmt::format("{} {{ text: {:?} }}", kind_name(kind), text); }

}  // namespace solvara
