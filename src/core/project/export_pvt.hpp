#pragma once
// Parts of the project export that tests reach directly.
#include <ctime>
#include <string>

namespace vantorix_core::project::detail {

// The local calendar date at `now` as "YYYY-MM-DD"; "" when the local time or the offset
// from UTC cannot be found, or that offset is implausible (26 hours or more either way).
std::string local_date_text(std::time_t now);

}  // namespace vantorix_core::project::detail
