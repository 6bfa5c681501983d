#pragma once
// The solver package's error: a kind and a free text.
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace solvara {

enum class SolverErrorKind {
    InvalidParameter,
    NotImplemented,
    NotInitialized,
    ConditionViolated,
    CheckpointNotFound,
    PotentialBug,
    ImpossibleError,
};

// Where the `PotentialBug` text sends the reader.
inline constexpr std::string_view kIssueTracker = "the Vantorix issue tracker";

struct SolverError {
    SolverErrorKind kind;
    std::string text;

    static SolverError invalid_parameter(std::string text) { return {SolverErrorKind::InvalidParameter, std::move(text)}; }
    static SolverError condition_violated(std::string text) { return {SolverErrorKind::ConditionViolated, std::move(text)}; }
    static SolverError potential_bug(std::string text) { return {SolverErrorKind::PotentialBug, std::move(text)}; }

    // "Invalid parameter: <text>" and the like.
    std::string display() const;
    // The kind's name and the text field: `InvalidParameter { text: "<text>" }`.
    std::string debug() const;

    friend bool operator==(const SolverError&, const SolverError&) = default;
};

std::string_view kind_name(SolverErrorKind kind);

}  // namespace solvara

// Formats as the display form, so callers can log an error with "{}".
template <>
struct fmt::formatter<solvara::SolverError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const solvara::SolverError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.display(), ctx);
    }
};
