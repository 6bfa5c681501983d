#include "vantorix_adobe/lib/logging.hpp"

#include "vantorix_core/settings.hpp"
#include "vbase/failure.hpp"
#include "vbase/platform/private_folder.hpp"
#include "vbase/platform/user_folders.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace vantorix_adobe {

using vbase::log::Level;

namespace {

// Targets of libraries the program does not contain, and of the GPU layer's own logging.
constexpr std::string_view kDroppedPrefixes[] = {"isoboxer", "wgpu", "shader_translator", "opencv", "curl", "openssl",
                                                 "openfx"};

std::string_view upper_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        default: return "TRACE";
    }
}

class FdSink final : public vbase::log::Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override {
        if (fd_ > 2) ::close(fd_);
    }
    void write(const vbase::log::Record& record) override {
        if (log_dropped(record)) return;
        const auto line = format_log_line(record, std::time(nullptr), log_thread_number());
        std::lock_guard lock(mutex_);
        std::size_t done = 0;
        while (done < line.size()) {
            const auto n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    std::mutex mutex_;
    int fd_;
};

struct LoggerState {
    std::mutex mutex;
    std::atomic<bool> installed{false};
    std::optional<std::filesystem::path> path;
    std::shared_ptr<vbase::log::Sink> sink;
    Level level_before = Level::Off;
};

// Under the state's mutex.
void install_sink(LoggerState& state, Level level, std::shared_ptr<vbase::log::Sink> sink) {
    state.level_before = vbase::log::max_level();
    vbase::log::set_max_level(level);
    vbase::log::add_sink(sink);
    state.sink = std::move(sink);
    state.installed.store(true, std::memory_order_release);
}

LoggerState& logger_state() {
    static LoggerState state;
    return state;
}

thread_local bool t_setup_done = false;

void install_failure_hook() {
    vbase::set_failure_hook([](const vbase::FailureInfo& info) {
        std::string text = fmt::format("thread '{}' failed at '{}', {}:{}", info.thread_name,
                                       info.message.empty() ? "(no message)" : info.message, info.file, info.line);
        if (!info.stack_trace.empty()) text += "\n" + info.stack_trace;
        vbase::log::write(Level::Error, "vantorix_adobe::failure", text);
    });
}

// In the per-user data directory, which is the user's own: created, or emptied when it exists.
// Whatever else stands at the name, a link or a pipe (which an open for writing would wait on
// until a reader came), is refused, and the log goes to the fallback. The error says why, unless
// the folder is simply not there or cannot be opened.
vbase::Result<int, std::string> create_log_file(const std::filesystem::path& dir) {
    if (dir.empty()) return vbase::err(std::string());
    auto folder = vbase::platform::PrivateFolder::open(dir.string());
    if (!folder && folder.error() == vbase::platform::FolderRefusal::Unavailable) return vbase::err(std::string());
    if (!folder) return vbase::err(fmt::format("the folder is {}", vbase::platform::describe(folder.error())));
    auto file = folder->create_file(kLogFileName);
    if (!file) return vbase::err(file.error().message);
    return file->release();
}

// In the shared temporary directory a name may be planted by another user, so the file goes
// into the user's own folder, made with mode 0700 and closed to everyone else when it exists,
// never reached through a link; a file found there is replaced, never emptied: removing a name
// there cannot touch a file elsewhere, and the new file is one this process made.
int create_temp_log_file(const std::filesystem::path& temp_dir) {
    if (temp_dir.empty()) return -1;
    auto folder = vbase::platform::PrivateFolder::open((temp_dir / private_temp_folder_name()).string(),
                                                       {.create = true, .close_to_others = true});
    if (!folder) return -1;
    auto file = folder->replace_file(kLogFileName);
    return file ? file->release() : -1;
}

}  // namespace

std::string format_log_line(const vbase::log::Record& record, std::time_t utc_seconds, std::uint64_t thread_number) {
    std::tm parts{};
    gmtime_r(&utc_seconds, &parts);
    std::string line = fmt::format("{:02}:{:02}:{:02} [{}] ", parts.tm_hour, parts.tm_min, parts.tm_sec,
                                   upper_name(record.level));
    if (record.level == Level::Debug) line += fmt::format("({}) {}: ", thread_number, record.target);
    line += record.message;
    line += '\n';
    return line;
}

bool log_dropped(const vbase::log::Record& record) {
    if (record.level == Level::Trace || record.level == Level::Off) return true;
    for (const auto prefix : kDroppedPrefixes)
        if (record.target.starts_with(prefix)) return true;
    return false;
}

std::uint64_t log_thread_number() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

std::string private_temp_folder_name() { return vantorix_core::settings::private_temp_folder_name(); }

LogLocations default_log_locations() {
    return {std::filesystem::path(vantorix_core::settings::data_dir().value_or(std::string())),
            std::filesystem::path(vbase::platform::temp_folder())};
}

bool thread_setup() {
    if (t_setup_done) return true;
    install_failure_hook();
    if (logger_state().installed.load(std::memory_order_acquire)) {
        // Another logger may stand from before the first set-up.
        vantorix_core::settings::log_data_dir_choice();
        return t_setup_done = true;
    }
    return thread_setup(default_log_locations());
}

bool thread_setup(const LogLocations& locations) {
    if (t_setup_done) return true;
    install_failure_hook();
    auto& state = logger_state();
    std::lock_guard lock(state.mutex);
    if (!state.installed.load(std::memory_order_acquire)) {
        auto in_data_dir = create_log_file(locations.data_dir);
        int fd = in_data_dir ? *in_data_dir : -1;
        std::filesystem::path dir = locations.data_dir;
        if (fd < 0) {
            fd = create_temp_log_file(locations.temp_dir);
            dir = locations.temp_dir / private_temp_folder_name();
        }
        if (fd < 0) return false;
        install_sink(state, Level::Debug, std::make_shared<FdSink>(fd));
        state.path = dir / std::string(kLogFileName);
        // What set-up could not log before the log stood.
        vantorix_core::settings::log_data_dir_choice();
        if (!in_data_dir && !in_data_dir.error().empty()) {
            VLOG_WARN("vantorix_adobe", "Cannot write the log file {}: {}; writing {} instead",
                      (locations.data_dir / std::string(kLogFileName)).string(), in_data_dir.error(),
                      state.path->string());
        }
    }
    t_setup_done = true;
    return true;
}

std::optional<std::filesystem::path> log_file_path() {
    auto& state = logger_state();
    std::lock_guard lock(state.mutex);
    return state.path;
}

void install_debug_output_logger(Level level) {
    auto& state = logger_state();
    std::lock_guard lock(state.mutex);
    if (state.installed.load(std::memory_order_acquire)) return;
    install_sink(state, level, std::make_shared<FdSink>(STDERR_FILENO));
}

void reset_logging_for_tests() {
    auto& state = logger_state();
    std::lock_guard lock(state.mutex);
    if (state.sink) vbase::log::remove_sink(state.sink);
    if (state.installed.load(std::memory_order_acquire)) vbase::log::set_max_level(state.level_before);
    state.sink.reset();
    state.path.reset();
    state.installed.store(false, std::memory_order_release);
    t_setup_done = false;
}

}  // namespace vantorix_adobe
