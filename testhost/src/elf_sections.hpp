#pragma once
// A named section of an ELF file, read from the file as a host reads a plug-in's resources
// before it runs any of its code: the library is never loaded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testhost {

// The bytes of the section `name` of the 64-bit little-endian ELF file at `path`; none when
// the file cannot be read, is no such file, or has no such section. Every offset and size
// is checked against the file.
std::optional<std::vector<std::uint8_t>> read_elf_section(const std::string& path, std::string_view name);

}  // namespace testhost
