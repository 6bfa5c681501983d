/*
 * Turns a CoreError into text: a display sentence, a one-line or multi-line debug form, and the
 * texts of the errors it wraps. The index of the active alternative picks an entry from one of two
 * constant tables, and a visitor supplies the payload values that go with it. Both debug forms
 * draw on one payload helper, so they differ only in layout. The display text formats its payload
 * separately, which means that a change to a variant's fields has to be made in both visitors.
 */
#include "vantorix_core/core_error.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "vbase/overloaded.hpp"

#include <array>

namespace vantorix_core {

namespace {

// Taken from the variant itself, so a table with too many entries does not compile. One with too
// few does compile: its last entries are empty strings, so a new variant needs a line in both
// tables, at the position it has in the variant.
constexpr std::size_t kVariants = std::variant_size_v<CoreError::Variant>;

// Display texts by variant, in declaration order. Each "{}" takes one payload value; the
// size mismatch opens one parenthesis more than it closes, as stored logs show it.
constexpr std::array<std::string_view, kVariants> kDisplayTexts = {
    "No stabilization data at {}. Make sure you called `ensure_ready_for_processing`",
    "Buffer too small",
    "Size too small",
    "Size mismatch (({}, {}) != (({}, {}))",
    "Invalid stride: {} must be greater than width ({})",
    "Input buffer is empty",
    "Output buffer is empty",
    "Failed to find cached wgpu in process_pixels. Key: {}",
    "Unsupported file format {}",
    "Invalid data",
    "JSON error {}",
    "Filesystem error {}",
    "IO error {}",
    "Unknown error",
};

constexpr std::array<std::string_view, kVariants> kVariantNames = {
    "NoStabilizationData", "BufferTooSmall",    "SizeTooSmall",         "SizeMismatch",      "InvalidStride",
    "InputBufferEmpty",    "OutputBufferEmpty", "NoCachedWgpuInstance", "UnsupportedFormat", "InvalidData",
    "JSONError",           "FilesystemError",   "IOError",              "Unknown",
};

std::string debug_quoted(std::string_view text) {
    std::string out;
    motilog::tags_impl::append_debug_text(out, text);
    return out;
}

// The position is optional; without one, line and column are left out rather than shown as zeros.
// Doubled braces are fmt's escape for a literal brace.
std::string json_error_debug_text(const lens_profile::JsonError& error) {
    if (!error.position) return fmt::format("JsonError {{ message: {} }}", debug_quoted(error.message));
    return fmt::format("JsonError {{ message: {}, line: {}, column: {} }}", debug_quoted(error.message),
                       error.position->line, error.position->column);
}

std::string pair_text(const CoreError::SizePair& size) { return fmt::format("({}, {})", size.first, size.second); }

// The payload's values in their debug forms, one entry per value.
std::vector<std::string> debug_payload(const CoreError::Variant& value) {
    using E = CoreError;
    // An exact overload wins over the generic one at the end, which returns an empty list for
    // variants without a payload. A new variant with fields but no overload of its own also lands
    // there, and its debug forms then show the bare name.
    return std::visit(vbase::Overloaded{
                          [](const E::NoStabilizationData& e) { return std::vector{std::to_string(e.timestamp)}; },
                          [](const E::SizeMismatch& e) { return std::vector{pair_text(e.first), pair_text(e.second)}; },
                          [](const E::InvalidStride& e) {
                              return std::vector{std::to_string(e.stride), std::to_string(e.width)};
                          },
                          [](const E::NoCachedWgpuInstance& e) { return std::vector{debug_quoted(e.key)}; },
                          [](const E::UnsupportedFormat& e) { return std::vector{debug_quoted(e.name)}; },
                          [](const E::JSONError& e) { return std::vector{json_error_debug_text(e.error)}; },
                          [](const E::FilesystemError& e) { return std::vector{e.error.debug_text()}; },
                          [](const E::IOError& e) { return std::vector{e.error.debug_text()}; },
                          [](const auto&) { return std::vector<std::string>{}; },
                      },
                      value);
}

}  // namespace

std::string CoreError::to_string() const {
    // The text is chosen at run time, so fmt cannot check its placeholders during compilation. A
    // text with more placeholders than its visitor passes values throws fmt::format_error when
    // formatted.
    const auto text = fmt::runtime(kDisplayTexts[value.index()]);
    return std::visit(vbase::Overloaded{
                          [&](const NoStabilizationData& e) { return fmt::format(text, e.timestamp); },
                          [&](const SizeMismatch& e) {
                              // Four separate numbers fill the four placeholders, because the
                              // parentheses are part of the table's text here; the debug forms
                              // build theirs in `pair_text`.
                              return fmt::format(text, e.first.first, e.first.second, e.second.first, e.second.second);
                          },
                          [&](const InvalidStride& e) { return fmt::format(text, e.stride, e.width); },
                          [&](const NoCachedWgpuInstance& e) { return fmt::format(text, e.key); },
                          [&](const UnsupportedFormat& e) { return fmt::format(text, e.name); },
                          // The wrapped errors show their debug forms: position, variant, OS code.
                          [&](const JSONError& e) { return fmt::format(text, json_error_debug_text(e.error)); },
                          [&](const FilesystemError& e) { return fmt::format(text, e.error.debug_text()); },
                          [&](const IOError& e) { return fmt::format(text, e.error.debug_text()); },
                          [&](const auto&) { return fmt::format(text); },
                      },
                      value);
}

// A stride of 100 against a width of 200 gives "InvalidStride(100, 200)"; a variant without
// payload gives its name alone, with no parentheses.
std::string CoreError::debug_text() const {
    const std::vector<std::string> payload = debug_payload(value);
    std::string out(kVariantNames[value.index()]);
    if (payload.empty()) return out;
    out += '(';
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i > 0) out += ", ";
        out += payload[i];
    }
    out += ')';
    return out;
}

std::string CoreError::pretty_debug_text() const {
    const std::vector<std::string> payload = debug_payload(value);
    std::string out(kVariantNames[value.index()]);
    if (payload.empty()) return out;
    out += "(\n";
    // Each value, the last included, ends with a comma and a line break, so the closing
    // parenthesis starts its own line. Only the start of a value is indented; a size pair stays
    // together on one line.
    for (const std::string& item : payload) out += fmt::format("    {},\n", item);
    out += ')';
    return out;
}

std::optional<std::string> CoreError::source() const {
    if (const auto* json = std::get_if<JSONError>(&value)) return json->error.to_string();
    if (const auto* file = std::get_if<FilesystemError>(&value)) return file->error.to_string();
    if (const auto* io = std::get_if<IOError>(&value)) return io->error.message;
    return std::nullopt;
}

// Empty for variants that wrap nothing. Only a file access error is asked for a cause of its own,
// so the list holds two entries at most.
std::vector<std::string> CoreError::causes() const {
    std::vector<std::string> out;
    if (auto cause = source()) out.push_back(std::move(*cause));
    if (const auto* file = std::get_if<FilesystemError>(&value)) {
        if (auto inner = file->error.source()) out.push_back(std::move(*inner));
    }
    return out;
}

}  // namespace vantorix_core
