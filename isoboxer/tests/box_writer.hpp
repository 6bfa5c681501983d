/*
 * Assembles MP4 boxes as byte vectors for tests to feed to the reader. The put_ helpers append
 * big-endian fields to a caller's vector, box and full_box put a header in front of finished
 * content, and the named builders fill in the fields of one box type. Trees grow from the inside
 * out: a child is complete before its parent measures it, so no size is patched afterwards. Values
 * are written as given, without validation, so a test can also write malformed boxes.
 */
#pragma once
// Builds box trees for the tests: box("trak", {box("tkhd", bytes...)}).
#include "isoboxer/isoboxer.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace isoboxer::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_u8(Bytes& b, std::uint8_t v) { b.push_back(v); }
inline void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_u64(Bytes& b, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// at throws std::out_of_range for a code under four characters; characters after the fourth are
// ignored.
inline void put_code(Bytes& b, const std::string& code) {
    // "\xA9nam" style codes are passed with the 0xA9 byte already in place.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(code.at(i)));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) append(out, p);
    return out;
}

// A box with a 32-bit size over its content.
inline Bytes box(const std::string& type, const Bytes& content = {}) {
    Bytes b;
    // The size counts the 8 header bytes too, so an empty box writes 8 and the 12 content bytes of
    // ftyp give 20. The cast keeps the low 32 bits.
    put_u32(b, static_cast<std::uint32_t>(8 + content.size()));
    put_code(b, type);
    append(b, content);
    return b;
}
inline Bytes box(const std::string& type, std::initializer_list<Bytes> children) { return box(type, cat(children)); }

// A full box: version, flags, then content.
inline Bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags, const Bytes& content = {}) {
    // The four extra bytes go into the content first, so box counts them: a full box without
    // content has size 12.
    Bytes c;
    put_u8(c, version);
    put_u8(c, static_cast<std::uint8_t>(flags >> 16));
    put_u8(c, static_cast<std::uint8_t>(flags >> 8));
    put_u8(c, static_cast<std::uint8_t>(flags));
    append(c, content);
    return box(type, c);
}

// A box with the 64-bit size form.
inline Bytes wide_box(const std::string& type, const Bytes& content = {}) {
    Bytes b;
    // A 32-bit size of 1 announces the 64-bit size after the type, which makes the header 16 bytes
    // long.
    put_u32(b, 1);
    put_code(b, type);
    put_u64(b, 16 + content.size());
    append(b, content);
    return b;
}

inline Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put_u32(b, v);
    return b;
}

inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// ---- common boxes ----

inline Bytes mvhd(std::uint32_t timescale = 1000, std::uint32_t duration = 0) {
    // The 8 zeros are the version 0 creation and modification times, 32 bits each.
    Bytes c = zeros(8);
    put_u32(c, timescale);
    put_u32(c, duration);
    append(c, zeros(80));
    return full_box("mvhd", 0, 0, c);
}

inline Bytes tkhd(std::uint32_t track_id, std::uint32_t flags = 3, std::uint32_t width = 0, std::uint32_t height = 0) {
    Bytes c = zeros(8);
    put_u32(c, track_id);
    append(c, zeros(4));
    put_u32(c, 0);  // duration
    append(c, zeros(16));
    // Unity matrix: 0x10000 is 1.0 in 16.16 fixed point, and the last entry, 0x40000000, is 1.0 in
    // 2.30.
    append(c, u32s({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}));
    // Width and height are 16.16 fields written raw, so a caller wanting 64 pixels passes 64 <<
    // 16.
    put_u32(c, width);
    put_u32(c, height);
    return full_box("tkhd", 0, flags, c);
}

inline Bytes mdhd(std::uint32_t timescale, std::uint32_t duration = 0) {
    Bytes c = zeros(8);
    put_u32(c, timescale);
    put_u32(c, duration);
    append(c, zeros(4));
    return full_box("mdhd", 0, 0, c);
}

inline Bytes hdlr(const std::string& handler, const std::string& name = "handler") {
    Bytes c = zeros(4);
    put_code(c, handler);
    append(c, zeros(12));
    c.insert(c.end(), name.begin(), name.end());
    c.push_back(0);
    return full_box("hdlr", 0, 0, c);
}

struct StscEntry {
    std::uint32_t first_chunk, samples_per_chunk, description;
};

inline Bytes stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
    Bytes c;
    put_u32(c, static_cast<std::uint32_t>(entries.size()));
    for (auto [n, d] : entries) append(c, u32s({n, d}));
    return full_box("stts", 0, 0, c);
}
inline Bytes stsc(std::initializer_list<StscEntry> entries) {
    Bytes c;
    put_u32(c, static_cast<std::uint32_t>(entries.size()));
    for (auto e : entries) append(c, u32s({e.first_chunk, e.samples_per_chunk, e.description}));
    return full_box("stsc", 0, 0, c);
}
inline Bytes stsz(std::uint32_t sample_size, const std::vector<std::uint32_t>& sizes, std::uint32_t count = 0) {
    Bytes c;
    put_u32(c, sample_size);
    // A nonzero sample_size applies to all samples, so the count comes from the argument; with 0
    // it is the length of the table that follows.
    put_u32(c, sample_size ? count : static_cast<std::uint32_t>(sizes.size()));
    for (auto s : sizes) put_u32(c, s);
    return full_box("stsz", 0, 0, c);
}
inline Bytes stco(const std::vector<std::uint32_t>& offsets) {
    Bytes c;
    put_u32(c, static_cast<std::uint32_t>(offsets.size()));
    for (auto o : offsets) put_u32(c, o);
    return full_box("stco", 0, 0, c);
}
inline Bytes stsd(std::uint32_t count, const Bytes& entries, std::uint32_t flags = 0) {
    Bytes c;
    put_u32(c, count);
    append(c, entries);
    return full_box("stsd", 0, flags, c);
}

// A track: tkhd, mdia(mdhd, hdlr, minf(stbl(...))).
inline Bytes trak(std::uint32_t id, const std::string& handler, std::uint32_t timescale, const Bytes& stbl_children,
                  const Bytes& extra = {}) {
    // extra lands between tkhd and mdia as raw bytes and may hold several boxes; when empty it
    // adds nothing.
    return box("trak", {tkhd(id), extra,
                        box("mdia", {mdhd(timescale), hdlr(handler), box("minf", {box("stbl", stbl_children)})})});
}

inline Bytes moov(std::initializer_list<Bytes> children) { return box("moov", children); }
inline Bytes ftyp() { return box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0x200}), Bytes{'i', 's', 'o', 'm'}})); }

}  // namespace isoboxer::testing
