#pragma once
// Suite access shared by both hosts: the basic suite kept for the running entry call, one
// acquired suite (`SuiteRef`) and a cell that acquires one on first use (`LazySuite`).
//
//   fxhostkit::BasicSuiteScope keep(in_data->basic_suite);   // at every exported entry
//   VTRY(auto suite, fxhostkit::acquire_suite(fxhostkit::suites::kHandle));
//   auto lock = suite.function<abi::handle_suite::Lock>(abi::handle_suite::kLock);
#include "fxhostkit/abi/basic_suite.hpp"
#include "fxhostkit/error.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace fxhostkit {

// A suite the program uses: host name and version, the three names that the not-found
// message prints, and the module that logs it.
struct SuiteSpec {
    const char* name;
    std::int32_t version;
    const char* sdk_names;
    const char* log_target;
};

// The basic suite of the entry call running on this thread, or null.
const abi::BasicSuite* current_basic_suite();

// Keeps `suite` as the thread's basic suite for the lifetime of the scope and restores the
// previous one on every way out, so nested entry calls each see their own.
class BasicSuiteScope {
public:
    explicit BasicSuiteScope(const abi::BasicSuite* suite);
    ~BasicSuiteScope();
    BasicSuiteScope(const BasicSuiteScope&) = delete;
    BasicSuiteScope& operator=(const BasicSuiteScope&) = delete;

private:
    const abi::BasicSuite* previous_;
};

// One acquisition of a suite. Ending it releases the suite with the same name and version,
// through the basic suite it was acquired through.
class SuiteRef {
public:
    SuiteRef(const abi::BasicSuite* basic, const void* table, const char* name, std::int32_t version)
        : basic_(basic), table_(table), name_(name), version_(version) {}
    SuiteRef(SuiteRef&& other) noexcept;
    SuiteRef& operator=(SuiteRef&& other) noexcept;
    SuiteRef(const SuiteRef&) = delete;
    SuiteRef& operator=(const SuiteRef&) = delete;
    ~SuiteRef();

    const void* table() const { return table_; }
    const char* name() const { return name_; }
    std::int32_t version() const { return version_; }

    // The entry at `position` of the suite's table; a null entry is an internal failure.
    template <typename Fn>
    Fn function(int position) const {
        return reinterpret_cast<Fn>(entry(position));
    }

private:
    abi::SuiteFunction entry(int position) const;
    void release();

    const abi::BasicSuite* basic_;
    const void* table_;
    const char* name_;
    std::int32_t version_;
};

// Acquires through the current basic suite without logging: none when no basic suite is kept
// or the host refuses. A null acquire function is an internal failure.
std::optional<SuiteRef> try_acquire_suite(const char* name, std::int32_t version);

// The effect host's acquisition: a refusal logs "Suite not found: <names>" at error level
// under the suite's module and gives `MissingSuite`.
Result<SuiteRef> acquire_suite(const SuiteSpec& spec);

// Calls a suite function that reports through a host error code.
template <typename Fn, typename... Args>
Result<void> call_suite(const SuiteRef& suite, int position, Args&&... args) {
    return check(suite.function<Fn>(position)(std::forward<Args>(args)...));
}

// A suite acquired on first use; the outcome, suite or error, is kept for the cell's life.
class LazySuite {
public:
    explicit LazySuite(const SuiteSpec& spec) : state_(&spec) {}
    LazySuite(LazySuite&&) noexcept = default;
    LazySuite& operator=(LazySuite&&) noexcept = default;

    // The suite, or `MissingSuite` when the acquisition failed.
    Result<const SuiteRef*> force();
    bool acquired() const { return std::holds_alternative<SuiteRef>(state_); }
    // Releases an acquired suite now; bundles use it to release in their table order.
    void reset();

private:
    struct Taken {};
    std::variant<const SuiteSpec*, SuiteRef, Error, Taken> state_;
};

}  // namespace fxhostkit
