#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace motilog::util {

// The text between the first `marker` in `data` and the next `end` byte after it, starting
// `offset` bytes after the marker (the negative marker length includes the marker itself).
// Nothing when the marker or the end byte is missing.
std::optional<std::string> find_between(std::span<const std::uint8_t> data, std::string_view marker, std::uint8_t end,
                                        std::int32_t offset);

// A file as the readers' warnings name it: its path, or "The file" where none is known.
inline std::string_view file_label(std::string_view path) { return path.empty() ? std::string_view("The file") : path; }

// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// The byte offset of the first sequence of `text` that is not valid UTF-8, if any.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);

}  // namespace motilog::util
