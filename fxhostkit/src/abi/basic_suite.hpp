#pragma once
// The host's basic suite: the function table through which both hosts hand out every other
// suite by name and version. Plain records only; the layouts are the hosts' 64-bit ones.
#include <cstddef>
#include <cstdint>

namespace fxhostkit::abi {

// A suite's function table is an array of function pointers; a wrapper reads the entry at
// its fixed position and casts it to the entry's signature.
using SuiteFunction = void (*)();
struct SuiteTable {
    SuiteFunction functions[1];  // the real length is the suite's own
};

using AcquireSuiteFn = std::int32_t (*)(const char* name, std::int32_t version, const void** suite);
using ReleaseSuiteFn = std::int32_t (*)(const char* name, std::int32_t version);

struct BasicSuite {
    AcquireSuiteFn acquire_suite;  // 0 on success
    ReleaseSuiteFn release_suite;
    SuiteFunction reserved[6];  // further host services the binding does not use
};
static_assert(offsetof(BasicSuite, acquire_suite) == 0);
static_assert(offsetof(BasicSuite, release_suite) == 8);
static_assert(sizeof(BasicSuite) == 64);

}  // namespace fxhostkit::abi
