// Every log and every frame of arbitrary bytes, with and without resynchronisation.
#include "avionlog/lib.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

void decode_all(std::span<const std::uint8_t> bytes, bool resync) {
    avionlog::BlackboxLogCursor cursor{bytes, resync};
    std::size_t logs = 0;
    while (true) {
        const auto before = cursor.remaining.size();
        auto found = avionlog::parse_blackbox_log_header(cursor);
        if (std::holds_alternative<avionlog::NoFurtherLog>(found)) {
            // The search must leave the cursor untouched when it finds nothing.
            if (cursor.remaining.size() != before) std::abort();
            break;
        }
        // Every call moves the cursor forward.
        if (cursor.remaining.size() >= before) std::abort();
        // Each search consumes at least one byte, so there can't be more results than bytes.
        if (++logs > bytes.size()) std::abort();
        auto* log = std::get_if<avionlog::BlackboxLog>(&found);
        // A rejected log still moved the cursor, so the search simply goes on behind it.
        if (!log) continue;
        std::size_t frames = 0;
        while (auto frame = avionlog::next_blackbox_frame(*log)) {
            if (const auto* main = std::get_if<avionlog::BlackboxFrame::Main>(&frame->kind))
                if (main->values.size() != log->header.i_fields.size()) std::abort();
            // A frame takes up at least its marker byte, which bounds the count by the body's
            // size.
            if (++frames > log->body.size()) std::abort();
        }
        // A finished stream has to stay finished when it is asked again.
        if (avionlog::next_blackbox_frame(*log)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    decode_all(bytes, true);
    decode_all(bytes, false);
    return 0;
}
