#pragma once
// The plug-in's log: one file, "vantorix-adobe.log", in the per-user data directory (else the
// temporary directory), installed once per process by the first host thread that gets
// through its set-up, and the failure hook that every thread installs.
#include "vbase/log.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_adobe {

inline constexpr std::string_view kLogFileName = "vantorix-adobe.log";

// "HH:MM:SS [LEVEL] text\n"; debug lines carry "(thread) target: " before the text.
std::string format_log_line(const vbase::log::Record& record, std::time_t utc_seconds, std::uint64_t thread_number);
// Trace, the box parser's messages and those of libraries this program does not contain.
bool log_dropped(const vbase::log::Record& record);
// The small number of the calling thread, unique in the process.
std::uint64_t log_thread_number();

// The user's own folder in the temporary directory that holds the fallback log file.
std::string private_temp_folder_name();

// What the per-thread set-up tries, in order: the data directory, then the user's own
// folder in the temporary one.
struct LogLocations {
    std::filesystem::path data_dir;
    std::filesystem::path temp_dir;
};
LogLocations default_log_locations();

// Runs the set-up on this thread unless it succeeded here before; true when a logger stands.
bool thread_setup();
bool thread_setup(const LogLocations& locations);
// The file of the installed file logger, if any.
std::optional<std::filesystem::path> log_file_path();

// Installs the debugger-output logger (standard error here) at a maximum level, unless a
// logger stands already.
void install_debug_output_logger(vbase::log::Level level);

// Tests only: removes the installed logger, closing its file, and clears the calling thread's
// set-up, so that the next set-up runs as in a new process.
void reset_logging_for_tests();

}  // namespace vantorix_adobe
