/*
 * Both calls only write a log line, one info and one warning, and return without user input; the
 * request's extensions and start folder go unread.
 */
#include "vbase/platform/dialogs.hpp"

#include "vbase/log.hpp"

namespace vbase::platform {

namespace {
constexpr const char* kTarget = "vbase::platform";
}

std::optional<std::string> pick_file_to_open(const FileDialogRequest& request) {
    VLOG_INFO(kTarget, "No file dialog on this system; \"{}\" counts as cancelled", request.filter_name);
    return std::nullopt;
}

void show_message(std::string_view text) { VLOG_WARN(kTarget, "{}", text); }

}  // namespace vbase::platform
