/*
 * Gathers the thread name, message, source position and stack trace of a broken invariant, hands
 * them to the installed hook or else to the logger, and then throws. The hook is the one piece of
 * shared state, guarded by a mutex that is held only while it is copied or replaced.
 */
#include "vbase/failure.hpp"

#include "vbase/log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vbase {

namespace {

std::mutex g_hook_mutex;
FailureHook g_hook;

// "binary(_Z3foov+0x1f)" becomes "binary(foo()+0x1f)"; a frame with no name before the plus, or
// with one the demangler rejects, comes back unchanged.
std::string demangle_frame(const char* frame) {
    // glibc frames look like "binary(mangled+0x1f) [0xaddr]".
    std::string text(frame);
    const auto open = text.find('(');
    const auto plus = text.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !name) return text;
    return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

}  // namespace

std::string current_thread_name() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
    return name;
}

std::string current_stack_trace(int skip_frames) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    // The array and its strings are one allocation, so only the array is freed.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    if (!symbols) return {};
    std::string trace;
    // Index 0 is this function: `fail` passes 1 to drop its own frame too, so its trace starts at
    // index 2, printed as 0.
    for (int i = skip_frames + 1; i < count; ++i) {
        trace += fmt::format("  {:>2}: {}\n", i - skip_frames - 1, demangle_frame(symbols.get()[i]));
    }
    return trace;
}

void default_failure_hook(const FailureInfo& info) {
    VLOG_ERROR("vbase::failure", "thread '{}' failed at '{}', {}:{}\nstack backtrace:\n{}", info.thread_name,
               info.message, info.file, info.line, info.stack_trace);
}

void set_failure_hook(FailureHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

void fail(const std::string& message, SourceLocation where) {
    FailureInfo info{current_thread_name(), message, where.file_name(), static_cast<unsigned>(where.line()),
                     current_stack_trace(1)};
    FailureHook hook;
    {
        // The hook is called on a copy, outside the lock, so that it may itself call
        // `set_failure_hook` without a deadlock.
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    try {
        if (hook)
            hook(info);
        else
            default_failure_hook(info);
    } catch (...) {
        // A failing hook must not replace the failure it reports.
    }
    throw InternalFailure(info.message, info.file, info.line);
}

}  // namespace vbase
