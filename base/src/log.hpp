#pragma once
// Leveled logging with a target on every message (the module path that wrote it).
//
//   VLOG_WARN("vantorix_core::gyro_source", "Invalid orientation {}", text);
//
// The arguments are formatted only when the level passes the global maximum, so a
// disabled trace line in a per-pixel loop costs one relaxed atomic load.
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vbase::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// A message that quotes input (a file's text, a host's value) holds at most about this many
// characters of it, so that a large or hostile input makes no line, and no remembered error,
// of its own size.
inline constexpr std::size_t kMaxQuotedChars = 240;
// `text` as such a message quotes it: whole when it is short, else its start and its end, cut
// where no UTF-8 character is split, around the count of bytes left out.
std::string bounded_quote(std::string_view text, std::size_t limit = kMaxQuotedChars);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
};

namespace detail {
extern std::atomic<Level> g_max_level;
}

// Messages above this level are neither formatted nor delivered.
inline Level max_level() { return detail::g_max_level.load(std::memory_order_relaxed); }
void set_max_level(Level level);
inline bool enabled(Level level) { return level != Level::Off && level <= max_level(); }

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
// Drops every sink, the default standard-error sink included.
void clear_sinks();

// Delivers an already formatted message to every sink.
void write(Level level, std::string_view target, std::string_view message);

// Collects records in memory; tests install it to check what was logged.
class CaptureSink final : public Sink {
public:
    struct Entry {
        Level level;
        std::string target;
        std::string message;
    };
    void write(const Record& record) override;
    std::vector<Entry> entries() const;
    // Entries whose message contains `needle`.
    std::vector<Entry> find(std::string_view needle) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a capture sink for the lifetime of the object and, optionally, raises the
// global level so that nothing the test looks for is gated away.
class ScopedCapture {
public:
    explicit ScopedCapture(Level level = Level::Trace);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CaptureSink& sink() { return *sink_; }
    std::vector<CaptureSink::Entry> entries() const { return sink_->entries(); }
    std::vector<CaptureSink::Entry> find(std::string_view needle) const { return sink_->find(needle); }

private:
    std::shared_ptr<CaptureSink> sink_;
    Level previous_;
};

}  // namespace vbase::log

#define VLOG_AT(level, target, ...)                                                 \
    do {                                                                            \
        if (::vbase::log::enabled(level))                                           \
            ::vbase::log::write(level, target, ::fmt::format(__VA_ARGS__));         \
    } while (false)

#define VLOG_ERROR(target, ...) VLOG_AT(::vbase::log::Level::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_AT(::vbase::log::Level::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_AT(::vbase::log::Level::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_AT(::vbase::log::Level::Debug, target, __VA_ARGS__)
#define VLOG_TRACE(target, ...) VLOG_AT(::vbase::log::Level::Trace, target, __VA_ARGS__)
