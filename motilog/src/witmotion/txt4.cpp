#include "motilog/witmotion/txt4.hpp"

#include "motilog/witmotion/txt_common.hpp"

#include <fmt/format.h>

namespace motilog::witmotion::txt4 {

namespace {

const txt_common::LineLayout kLayout{
    .split_at_tabs = true,
    .skip_start_time = false,
    .time_column = "Chip Time()",
    .date_column = {},
    .parse_time = txt_common::parse_colon_millis,
    .names =
        {
            .accel = {"Acceleration X(g)", "Acceleration Y(g)", "Acceleration Z(g)"},
            .gyro = {"Angular velocity X(\u00B0/s)", "Angular velocity Y(\u00B0/s)", "Angular velocity Z(\u00B0/s)"},
            .angle = {"Angle X(\u00B0)", "Angle Y(\u00B0)", "Angle Z(\u00B0)"},
            .magn = {"Magnetic field X(uT)", "Magnetic field Y(uT)", "Magnetic field Z(uT)"},
            .quat = {"Quaternions 0()", "Quaternions 1()", "Quaternions 2()", "Quaternions 3()"},
        },
};

// GB2312 degree (A1 E3) and degree Celsius (A1 E6) signs become the UTF-8 degree sign, and
// the unit "?t" becomes "uT". No rewrite makes or breaks another pair, so one pass from the
// left replaces every occurrence.
void repair(std::string& bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        if (a == 0xA1 && (b == 0xE3 || b == 0xE6)) {
            bytes[i] = '\xC2';
            bytes[i + 1] = '\xB0';
            ++i;
        } else if (a == '?' && b == 't') {
            bytes[i] = 'u';
            bytes[i + 1] = 'T';
            ++i;
        }
    }
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first invalid UTF-8 sequence, named by the length of its longest valid-looking start
// and its offset, or by its offset alone when the text ends inside it.
std::optional<std::string> utf8_error(std::string_view text) {
    std::size_t i = 0;
    const auto n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) width = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            width = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            width = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        const auto invalid = [&](std::size_t length) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, i);
        };
        if (width == 0) return invalid(1);
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            const auto d = static_cast<unsigned char>(text[i + k]);
            const bool ok = k == 1 ? (d >= lo && d <= hi) : continuation(d);
            if (!ok) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::uint64_t size, const ParseOptions& options) {
    auto bytes = txt_common::read_all(stream, size);
    if (!bytes) return vbase::err(std::move(bytes.error()));
    repair(*bytes);
    if (auto error = utf8_error(*bytes)) return vbase::err(IoError{IoErrorKind::InvalidData, std::move(*error), {}});
    return txt_common::read_lines(*bytes, kLayout, options);
}

}  // namespace motilog::witmotion::txt4
