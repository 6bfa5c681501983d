#pragma once
// The basic suite a test host hands out: a registry of suite tables by name and version that
// counts acquisitions and releases, records each one, and can make any suite absent, failing
// or with a null entry.
#include "fxhostkit/abi/basic_suite.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testhost {

class SuiteRegistry {
public:
    SuiteRegistry();
    ~SuiteRegistry();
    SuiteRegistry(const SuiteRegistry&) = delete;
    SuiteRegistry& operator=(const SuiteRegistry&) = delete;

    // The basic suite whose acquire and release functions reach this registry.
    const fxhostkit::abi::BasicSuite* basic_suite() const { return &basic_; }

    // Serves `table` (function pointers by position) under the name and version.
    void provide(const std::string& name, std::int32_t version, std::vector<fxhostkit::abi::SuiteFunction> table);
    // Knobs: a suite the host does not have, one whose acquisition returns `code`, and a null
    // entry at a position.
    void set_absent(const std::string& name, std::int32_t version, bool absent = true);
    void set_failing(const std::string& name, std::int32_t version, std::int32_t code);
    void set_null_entry(const std::string& name, std::int32_t version, int position);

    struct Event {
        bool acquire;  // false for a release
        std::string name;
        std::int32_t version;
        bool granted;  // an acquisition the host answered with a table
    };
    std::vector<Event> events() const;
    void clear_events();
    // Acquisitions that were granted, by suite.
    int acquisitions(const std::string& name, std::int32_t version) const;
    // Suites acquired more often than released (or released without acquisition), with the
    // difference; empty when every acquisition was released with its own version.
    std::map<std::pair<std::string, std::int32_t>, int> unbalanced() const;
    bool balanced() const { return unbalanced().empty(); }

    // Called through the basic suite.
    std::int32_t acquire(const char* name, std::int32_t version, const void** suite);
    std::int32_t release(const char* name, std::int32_t version);

private:
    struct Entry {
        std::vector<fxhostkit::abi::SuiteFunction> table;
        bool absent = false;
        std::int32_t failing = 0;
        int outstanding = 0;
    };

    mutable std::mutex mutex_;
    fxhostkit::abi::BasicSuite basic_{};
    int slot_ = -1;
    std::map<std::pair<std::string, std::int32_t>, Entry> entries_;
    std::map<std::pair<std::string, std::int32_t>, int> outstanding_;
    std::map<std::pair<std::string, std::int32_t>, int> granted_;
    std::vector<Event> events_;
};

// The host's result for a suite it does not have.
inline constexpr std::int32_t kSuiteMissingCode = 13;

}  // namespace testhost
