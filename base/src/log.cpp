/*
 * Delivers the records that pass one global level to a shared list of sinks. The level is an
 * atomic read without a lock, while the list sits behind a mutex and is replaced whole on each
 * change. The list starts with one sink that prints warnings and errors; a scoped capture adds its
 * own and takes it out again.
 */
#include "vbase/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace vbase::log {

namespace detail {
std::atomic<Level> g_max_level{Level::Info};
}

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
        case Level::Off: break;
    }
    return spdlog::level::off;
}

// Warnings and errors go to standard error until a program or the plug-in decides otherwise.
class StderrSink final : public Sink {
public:
    StderrSink() : logger_("stderr", std::make_shared<spdlog::sinks::stderr_color_sink_mt>()) {
        // This threshold comes on top of the global one: at the default level an info record
        // passes `enabled` but is dropped here.
        logger_.set_level(spdlog::level::warn);
        // The pattern opens the bracket that `write` closes after the target: "error [target]
        // message".
        logger_.set_pattern("%^%l%$ [%v");
    }
    void write(const Record& record) override {
        logger_.log(to_spdlog(record.level), "{}] {}", record.target, record.message);
    }

private:
    spdlog::logger logger_;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
        std::make_shared<const std::vector<std::shared_ptr<Sink>>>(
            std::vector<std::shared_ptr<Sink>>{std::make_shared<StderrSink>()});
};

Registry& registry() {
    // Built on first use, so a message logged while other statics are still being constructed
    // finds the list ready.
    static Registry instance;
    return instance;
}

// Copy-on-write list: writers replace the whole list, readers take a snapshot.
std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> snapshot() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.sinks;
}

// Copy, edit and swap share one lock, so that concurrent edits cannot lose each other's change.
// `edit` runs with the mutex held: logging or changing sinks from inside it would deadlock.
template <typename Edit>
void edit_sinks(Edit edit) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
    edit(*next);
    r.sinks = std::move(next);
}

}  // namespace

std::string bounded_quote(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    const auto continuation = [&](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // For 1000 ASCII bytes and a limit of 240, the head keeps 180 bytes and the tail starts at
    // 940, so 760 are reported as left out. A cut inside a character moves the head back or the
    // tail forward, so the kept parts only shrink.
    std::size_t head = limit * 3 / 4;
    while (head > 0 && continuation(head)) --head;
    std::size_t tail = text.size() - (limit - limit * 3 / 4);
    while (tail < text.size() && continuation(tail)) ++tail;
    return fmt::format("{}[... {} bytes ...]{}", text.substr(0, head), tail - head, text.substr(tail));
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Off: return "off";
        case Level::Error: return "error";
        case Level::Warn: return "warn";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    return "?";
}

void set_max_level(Level level) { detail::g_max_level.store(level, std::memory_order_relaxed); }

void add_sink(std::shared_ptr<Sink> sink) {
    edit_sinks([&](auto& sinks) { sinks.push_back(std::move(sink)); });
}

// Matches by pointer: a sink added twice loses both entries, and an unknown one changes nothing.
void remove_sink(const std::shared_ptr<Sink>& sink) {
    edit_sinks([&](auto& sinks) { std::erase(sinks, sink); });
}

void clear_sinks() {
    edit_sinks([](auto& sinks) { sinks.clear(); });
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    const Record record{level, target, message};
    for (const auto& sink : *snapshot()) sink->write(record);
}

void CaptureSink::write(const Record& record) {
    std::lock_guard lock(mutex_);
    // A record only views the caller's text, so the strings are copied to outlive the call.
    entries_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CaptureSink::Entry> CaptureSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<CaptureSink::Entry> CaptureSink::find(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> found;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found),
                 [&](const Entry& e) { return e.message.find(needle) != std::string::npos; });
    return found;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// The old level is read before the body replaces it. Nested captures must end in reverse order, or
// the last to end restores a level that another capture had set.
ScopedCapture::ScopedCapture(Level level) : sink_(std::make_shared<CaptureSink>()), previous_(max_level()) {
    set_max_level(level);
    add_sink(sink_);
}

ScopedCapture::~ScopedCapture() {
    remove_sink(sink_);
    set_max_level(previous_);
}

}  // namespace vbase::log
