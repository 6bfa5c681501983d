#pragma once
// The project document of a core manager's current state: what the effect embeds so that a
// saved host project can rebuild the manager without the clip's own files.
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vbase/result.hpp"

#include <string>

namespace vantorix_core::project {

// The document as pretty-printed UTF-8 text, members in the order the desktop application
// writes them. Reads the manager and changes nothing; takes only read locks, one part at a
// time or nested in the core's lock order, never one twice. The only error is the writer's
// (a text of the manager that is not UTF-8), as a JSONError.
vbase::Result<std::string, CoreError> export_project_data(const CoreManager& manager);

}  // namespace vantorix_core::project
