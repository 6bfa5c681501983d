#pragma once
// Building a suite's function table from (position, function) entries.
#include "fxhostkit/abi/basic_suite.hpp"

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace testhost::detail {

// Only functions fit a suite table.
template <typename R, typename... Args>
std::pair<int, fxhostkit::abi::SuiteFunction> at(int position, R (*fn)(Args...)) {
    return {position, reinterpret_cast<fxhostkit::abi::SuiteFunction>(fn)};
}

inline std::vector<fxhostkit::abi::SuiteFunction> table(
    std::size_t size, std::initializer_list<std::pair<int, fxhostkit::abi::SuiteFunction>> entries) {
    std::vector<fxhostkit::abi::SuiteFunction> functions(size, nullptr);
    for (const auto& [position, fn] : entries) functions.at(static_cast<std::size_t>(position)) = fn;
    return functions;
}

}  // namespace testhost::detail
