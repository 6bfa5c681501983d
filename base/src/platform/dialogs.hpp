#pragma once
// The operating system's modal dialogs: picking one file to open, and a message with one OK
// button. Where the system has no such dialog (here), the file dialog answers "cancelled"
// and the message goes to the log.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbase::platform {

struct FileDialogRequest {
    std::string filter_name;              // "Project and video files"
    std::vector<std::string> extensions;  // without the dot: "mp4", "vantorix"
    std::optional<std::string> start_folder;
};

// The chosen file's path; none when the user cancelled.
std::optional<std::string> pick_file_to_open(const FileDialogRequest& request);

// An informational message with an empty title and one OK button; returns when it closes.
void show_message(std::string_view text);

}  // namespace vbase::platform
