/*
 * A log is made by declaring a message type with an FMT record and then appending data records of
 * that type, in the order of the calls. Column widths and column writing are two separate switches
 * over the same format letters; they must agree, because the declared record length is summed from
 * the widths. The writer remembers no formats, so the caller passes the same format string for the
 * declaration and for each record.
 */
#pragma once
// DataFlash logs from a message table: FMT records and typed records with their columns
// packed little-endian, and the text dump of the same messages.
#include "byte_writer.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace motilog::testing {

using DataFlashValue = std::variant<std::int64_t, std::uint64_t, double, std::string>;

inline std::size_t dataflash_column_bytes(char c) {
    switch (c) {
        case 'b': case 'B': case 'M': return 1;
        case 'h': case 'H': case 'c': case 'C': return 2;
        case 'i': case 'I': case 'L': case 'e': case 'E': case 'f': case 'n': return 4;
        case 'q': case 'Q': case 'd': return 8;
        case 'N': return 16;
        case 'Z': case 'a': return 64;
        // An unknown letter adds no length here and column() writes nothing for it, so the two
        // stay in step.
        default: return 0;
    }
}

// Starts at 3 for the two marker bytes and the type byte that open a record: "Bf" gives 3 + 1 + 4
// = 8.
inline std::size_t dataflash_length(std::string_view format) {
    std::size_t n = 3;
    for (char c : format) n += dataflash_column_bytes(c);
    return n;
}

class DataFlashWriter {
public:
    // An FMT record; `length` 0 means the length of the format's columns.
    DataFlashWriter& fmt(std::uint8_t typ, std::string_view name, std::string_view format, std::string_view labels,
                         std::size_t length = 0) {
        // 0x80 is the type of the FMT record itself; the byte after it is the type being declared.
        out_.u8(0xA3).u8(0x95).u8(0x80).u8(typ);
        // The length field is one byte, so a larger sum wraps: four 'Z' columns make 259, written
        // as 3. A nonzero `length` is written as given, even if it disagrees with the format.
        out_.u8(static_cast<std::uint8_t>(length ? length : dataflash_length(format)));
        padded(name, 4);
        padded(format, 16);
        padded(labels, 64);
        return *this;
    }
    // A record of `typ` whose columns follow `format`.
    DataFlashWriter& record(std::uint8_t typ, std::string_view format, const std::vector<DataFlashValue>& values) {
        out_.u8(0xA3).u8(0x95).u8(typ);
        // Stops at the shorter of the two: missing values leave the record cut short, and surplus
        // values are ignored.
        for (std::size_t i = 0; i < format.size() && i < values.size(); ++i) column(format[i], values[i]);
        return *this;
    }
    DataFlashWriter& raw(const Bytes& bytes) {
        out_.append(bytes);
        return *this;
    }
    Bytes bytes() const { return out_.bytes(); }

private:
    // Cuts or zero-fills to exactly n bytes. "GPS" in 4 bytes ends in one zero, while a text of n
    // characters gets no terminator.
    void padded(std::string_view text, std::size_t n) {
        std::string s(text.substr(0, n));
        s.resize(n, '\0');
        out_.text(s);
    }
    // Doubles lose their fraction, and no letter applies a scale, so callers pass the stored
    // integer. A string here throws std::bad_variant_access.
    static std::int64_t as_int(const DataFlashValue& v) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
        if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
        return static_cast<std::int64_t>(std::get<double>(v));
    }
    void column(char c, const DataFlashValue& v) {
        switch (c) {
            case 'b': case 'B': case 'M': out_.u8(static_cast<std::uint8_t>(as_int(v))); break;
            case 'h': case 'H': case 'c': case 'C': out_.u16_le(static_cast<std::uint16_t>(as_int(v))); break;
            case 'i': case 'I': case 'L': case 'e': case 'E': out_.u32_le(static_cast<std::uint32_t>(as_int(v))); break;
            case 'q': case 'Q': out_.u64_le(static_cast<std::uint64_t>(as_int(v))); break;
            // The floating letters accept only a double: an integer value throws, so pass 1.0 and
            // not 1.
            case 'f': out_.f32_le(static_cast<float>(std::get<double>(v))); break;
            case 'd': out_.f64_le(std::get<double>(v)); break;
            case 'n': padded(std::get<std::string>(v), 4); break;
            case 'N': padded(std::get<std::string>(v), 16); break;
            case 'Z': padded(std::get<std::string>(v), 64); break;
            case 'a':
                // One value fills all 32 elements with a rising run: 100 gives 100 to 131.
                for (int i = 0; i < 32; ++i) out_.i16_le(static_cast<std::int16_t>(as_int(v) + i));
                break;
            default: break;
        }
    }
    ByteWriter out_;
};

}  // namespace motilog::testing
