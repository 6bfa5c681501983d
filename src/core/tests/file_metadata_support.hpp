#pragma once
// Shared helpers of the file metadata tests: CBOR payload builders, a rich record, random
// records, and a comparison that tells -0.0 from 0.0 and takes NaN as equal to NaN.
#include "vantorix_core/gyro_source/file_metadata.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace file_metadata_test {

using vantorix_core::TelemetryFileMetadata;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Payload builders: items as byte strings, joined with +.

inline std::string hex(std::string_view text) {
    std::string out;
    int nibble = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string head(int major, std::uint64_t n) {
    std::string out;
    const auto initial = static_cast<char>(major << 5);
    if (n < 24) return std::string(1, static_cast<char>(initial | static_cast<char>(n)));
    int width = 8;
    int info = 27;
    if (n <= 0xFF) {
        width = 1;
        info = 24;
    } else if (n <= 0xFFFF) {
        width = 2;
        info = 25;
    } else if (n <= 0xFFFFFFFF) {
        width = 4;
        info = 26;
    }
    out.push_back(static_cast<char>(initial | info));
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out;
}

inline std::string txt(std::string_view s) { return head(3, s.size()) + std::string(s); }
inline std::string arr(std::uint64_t n) { return head(4, n); }
inline std::string map(std::uint64_t n) { return head(5, n); }
inline std::string uint(std::uint64_t n) { return head(0, n); }
inline std::string nint(std::uint64_t n) { return head(1, n); }  // -1 - n
inline std::string f16(std::uint16_t bits) { return hex("F9") + static_cast<char>(bits >> 8) + static_cast<char>(bits & 0xFF); }
inline std::string f64(double v) {
    std::string out = hex("FB");
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return out;
}
inline const std::string kOne = f16(0x3C00);   // 1.0
inline const std::string kNull = hex("F6");

// A record map with the given entries (key, encoded value), in order.
inline std::string record(std::initializer_list<std::pair<std::string_view, std::string>> entries) {
    std::string out = map(entries.size());
    for (const auto& [key, value] : entries) out += txt(key) + value;
    return out;
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---------------------------------------------------------------------------------------------
// Records

TelemetryFileMetadata rich_record();
TelemetryFileMetadata random_record(std::mt19937_64& rng);

// Bitwise equality of every field (NaN equals NaN); failures name the field.
void expect_same_record(const TelemetryFileMetadata& actual, const TelemetryFileMetadata& expected);

// JSON equality with floats compared by bits and integers by value (a non-negative signed
// integer reads back unsigned); NaN and infinities in `expected` stand for null.
bool same_json(const vbase::Json& actual, const vbase::Json& expected);

}  // namespace file_metadata_test
