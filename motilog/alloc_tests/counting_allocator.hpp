#pragma once
// A count of the bytes that global operator new holds, and their peak since the last reset.
// Only this test binary replaces operator new and delete.
#include <cstdint>

namespace motilog::alloc_testing {

std::uint64_t bytes_held();
// Starts a new peak at the bytes held now.
void reset_peak();
std::uint64_t peak_bytes();
// The blocks allocated since the process started: a count of work that does not depend on
// how busy the machine is.
std::uint64_t allocations();

}  // namespace motilog::alloc_testing
