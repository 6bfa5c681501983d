#pragma once
// What the file-access layer offers its own tests beyond the public functions.
#include "motilog/filesystem.hpp"

#include <optional>

namespace motilog::filesystem::detail {

// Empties the process-wide cell, so that a test binary running many cases in one process can
// replace the functions once per case. The embedding code never calls it: while a parse may be
// reading the cell, clearing it is not safe.
void clear_functions();

// The functions set now, if any.
std::optional<FilesystemFunctions> current_functions();

}  // namespace motilog::filesystem::detail
