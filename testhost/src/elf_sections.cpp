/*
 * Finds a section by walking the section header table of an ELF file without loading it. The file
 * header gives the table's offset, entry size and count, and the index of the section that holds
 * the names; each entry names itself by an offset into that section. All reads go through
 * FileBytes, which refuses a range that leaves the file.
 */
#include "testhost/elf_sections.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace testhost {

namespace {

// The file read where asked, each read checked against its length.
class FileBytes {
public:
    // Opened at its end, so that the first position read is the file's size.
    explicit FileBytes(const std::string& path) : in_(path, std::ios::binary | std::ios::ate) {
        if (in_) size_ = static_cast<std::uint64_t>(in_.tellg());
    }
    bool ok() const { return static_cast<bool>(in_); }
    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t at, void* out, std::uint64_t n) {
        // Compared by subtraction because at + n could wrap: for 16 and 2^64 - 8 the sum would be
        // 8 and pass.
        if (at > size_ || n > size_ - at) return false;
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<bool>(in_);
    }
    template <typename T>
    bool read(std::uint64_t at, T& out) {
        return read(at, &out, sizeof(T));
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

struct Section {
    std::uint32_t name = 0;
    std::uint64_t offset = 0, size = 0;
};

bool read_section(FileBytes& file, std::uint64_t table, std::uint16_t entry_size, std::uint16_t index, Section& out) {
    // With the table at 1000 and entries of 64 bytes, entry 3 starts at 1192; its offset is read
    // at 1216 and its size at 1224.
    const std::uint64_t at = table + std::uint64_t{index} * entry_size;
    return file.read(at, out.name) && file.read(at + 24, out.offset) && file.read(at + 32, out.size);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_elf_section(const std::string& path, std::string_view name) {
    FileBytes file(path);
    if (!file.ok()) return std::nullopt;
    unsigned char ident[6] = {};
    // "\x7f" "ELF", 64-bit, little-endian.
    if (!file.read(0, ident, sizeof ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0 || ident[4] != 2 || ident[5] != 1)
        return std::nullopt;
    std::uint64_t table = 0;
    std::uint16_t entry_size = 0, count = 0, names_index = 0;
    // An entry needs 40 bytes because read_section() reads 8 bytes at 32. The index test also
    // refuses a table of no entries.
    if (!file.read(40, table) || !file.read(58, entry_size) || !file.read(60, count) || !file.read(62, names_index) ||
        entry_size < 40 || names_index >= count)
        return std::nullopt;
    Section names;
    if (!read_section(file, table, entry_size, names_index, names)) return std::nullopt;
    // The buffer is capped at the file's size; a larger stated size is then refused by the read
    // before anything is written.
    std::vector<char> texts(static_cast<std::size_t>(std::min<std::uint64_t>(names.size, file.size())));
    if (!file.read(names.offset, texts.data(), names.size)) return std::nullopt;
    for (std::uint16_t i = 0; i < count; ++i) {
        Section section;
        if (!read_section(file, table, entry_size, i, section)) return std::nullopt;
        if (section.name >= texts.size()) continue;
        const char* text = texts.data() + section.name;
        // The length is bounded by the rest of the buffer, so a name without a terminating zero
        // cannot run past it.
        if (std::string_view(text, strnlen(text, texts.size() - section.name)) != name) continue;
        if (section.size > file.size()) return std::nullopt;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(section.size));
        if (!file.read(section.offset, bytes.data(), section.size)) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

}  // namespace testhost
