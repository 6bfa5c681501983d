#pragma once
// Broken internal invariants. `VCHECK` / `vbase::fail` report through the failure hook
// (which logs thread, message, file, line and a stack trace) and then throw
// `InternalFailure`, so the failure ends the current call but never the process: every
// exported entry point catches it and turns it into an error code.
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace vbase {

// Where a failure was raised. The compiler builtins serve both g++ and clang 14, whose
// <source_location> is empty with libstdc++ 12.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept {
        return SourceLocation{file, line};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }

    const char* file_ = "";
    std::uint_least32_t line_ = 0;
};

struct FailureInfo {
    std::string thread_name;
    std::string message;
    std::string file;
    unsigned line = 0;
    std::string stack_trace;  // empty where the platform gives none
};

class InternalFailure : public std::runtime_error {
public:
    InternalFailure(const std::string& message, std::string file, unsigned line)
        : std::runtime_error(message), file_(std::move(file)), line_(line) {}
    const std::string& file() const { return file_; }
    unsigned line() const { return line_; }

private:
    std::string file_;
    unsigned line_;
};

using FailureHook = std::function<void(const FailureInfo&)>;

// Replaces the process-wide hook; an empty function restores the default, which logs the
// failure at error level under the target "vbase::failure".
void set_failure_hook(FailureHook hook);
void default_failure_hook(const FailureInfo& info);

[[noreturn]] void fail(const std::string& message, SourceLocation where = SourceLocation::current());

std::string current_thread_name();
std::string current_stack_trace(int skip_frames = 0);

}  // namespace vbase

#define VCHECK(condition, ...)                                               \
    do {                                                                     \
        if (!(condition)) ::vbase::fail(::fmt::format(__VA_ARGS__));         \
    } while (false)
