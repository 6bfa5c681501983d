/*
 * Decodes a binary log in one forward pass, in which the log's own FMT records define the layout
 * of the records after them. read_messages keeps tables of formats, units and multipliers for that
 * pass; it looks each record up by type, reads it column by column and hands it to the visitor.
 * UNIT, MULT and FMTU records also change those tables, but only for later records. A bad column
 * is logged and passed over, while a failing FMT read or seek ends the pass with an error.
 * SensorLists::add sorts the motion readings by message name, and its getters then pick one list
 * per sensor.
 */
#include "motilog/ardupilot/bin.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

namespace motilog::ardupilot::bin {

namespace {

using tags_impl::TimeVector3;

constexpr std::string_view kLogTarget = "motilog::ardupilot::bin";
constexpr std::size_t kReadBuffer = 16 * 1024 * 1024;
constexpr std::uint8_t kHead0 = 0xA3;
constexpr std::uint8_t kHead1 = 0x95;
constexpr std::uint8_t kFormatType = 0x80;
// Also the smallest step past a record and the fewest bytes left for which another record is
// tried.
constexpr std::uint64_t kRecordHead = 3;  // two head bytes and the type

// Unit and multiplier characters are looked up by their text (one code point).
using UnitTable = std::map<std::string, std::string, std::less<>>;
using MultiplierTable = std::map<std::string, double, std::less<>>;

// Built anew for each pass, because UNIT records overwrite and extend the table and one log's
// units must not carry over to the next. The transparent std::less<> lets a string_view be looked
// up without making a string.
UnitTable builtin_units() {
    return {{"-", ""},           {"?", "UNKNOWN"},     {"A", "A"},        {"a", "Ah"},      {"d", "deg"},
            {"b", "B"},          {"k", "deg/s"},       {"D", "deglatitude"}, {"e", "deg/s/s"}, {"E", "rad/s"},
            {"G", "Gauss"},      {"h", "degheading"},  {"i", "A.s"},      {"J", "W.s"},     {"l", "l"},
            {"L", "rad/s/s"},    {"m", "m"},           {"n", "m/s"},      {"o", "m/s/s"},   {"O", "degC"},
            {"%", "%"},          {"S", "satellites"},  {"s", "s"},        {"q", "rpm"},     {"r", "rad"},
            {"U", "deglongitude"}, {"u", "ppm"},       {"v", "V"},        {"P", "Pa"},      {"w", "Ohm"},
            {"W", "Watt"},       {"X", "W.h"},         {"y", "l/s"},      {"Y", "us"},      {"z", "Hz"},
            {"#", "instance"}};
}

// The values are only recorded beside a field, so the 0.0 of "-" does not wipe out a reading.
MultiplierTable builtin_multipliers() {
    return {{"-", 0.0},   {"?", 1.0},    {"2", 100.0},  {"1", 10.0},  {"0", 1.0},
            {"A", 0.1},   {"B", 0.01},   {"C", 0.001},  {"D", 0.0001}, {"E", 0.00001},
            {"F", 1e-6},  {"G", 1e-7},   {"I", 1e-9},   {"!", 3.6},   {"/", 3600.0}};
}

// The code point that starts at `at` in valid UTF-8 (the texts are decoded lossily first).
std::size_t char_length(std::string_view text, std::size_t at) {
    // The lead byte alone gives the length: C2 lies below E0, so C2 B0 is one character of 2
    // bytes. `at` must be the start of a character, as a continuation byte would be taken for a
    // lead.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(n, text.size() - at);
}

// The views point into `text`, so the string behind it must outlive the result and stay unchanged.
std::vector<std::string_view> chars_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = char_length(text, i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The character whose code point is `byte`, in UTF-8.
std::string char_of_byte(std::uint8_t byte) {
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    // Code points 80 to FF take two bytes: for B5 the top two bits give C0 | 02 = C2 and the low
    // six give 80 | 35 = B5.
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

// Strips the NUL padding at both ends but keeps any NUL between other characters. Text that is all
// NULs, or has no bytes, comes back empty.
std::string decode_text(std::span<const std::uint8_t> bytes) {
    std::string text = util::utf8_lossy(bytes);
    const auto first = text.find_first_not_of('\0');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of('\0') - first + 1);
}

// Empty pieces are kept, so the count is one more than the number of commas: "TimeUS,,GyrX" gives
// three labels. Empty text still gives one label, which is why an empty format string can never
// match its labels.
std::vector<std::string> split_labels(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto comma = text.find(',');
        out.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

class Reader {
public:
    explicit Reader(util::BufferedReader& in) : in_(in) {}

    // Copying through a byte array avoids reading a T from an address that may not be aligned for
    // it. A short read returns the stream's error and no value.
    template <typename T>
    IoResult<T> number() {
        std::array<std::uint8_t, sizeof(T)> bytes{};
        VTRY_VOID(in_.read_exact(bytes));
        T value;
        std::memcpy(&value, bytes.data(), sizeof(T));  // the log and the machine are little-endian
        return value;
    }
    // `n` may be at most 64, the size of the local array; the columns and FMT fields use 4, 16 and
    // 64.
    IoResult<std::string> text(std::size_t n) {
        std::array<std::uint8_t, 64> bytes{};
        VTRY_VOID(in_.read_exact(std::span(bytes).first(n)));
        return decode_text(std::span(bytes).first(n));
    }

private:
    util::BufferedReader& in_;
};

static_assert(std::endian::native == std::endian::little, "the records are read as stored");

// One column by its format character: nothing for an invalid character, else the value or
// the read's error.
std::optional<IoResult<FieldValue>> read_column(Reader& r, char c) {
    const auto as = [](auto result) -> IoResult<FieldValue> {
        if (!result) return vbase::err(std::move(result).error());
        return FieldValue(std::move(result).value());
    };
    // Converts the stored integer to the type of `wide`, whose value is ignored. It makes c and C
    // columns 32-bit alternatives of FieldValue, so field_as<std::int16_t> does not find a c
    // column.
    const auto widened = [](auto result, auto wide) -> IoResult<FieldValue> {
        if (!result) return vbase::err(std::move(result).error());
        return FieldValue(static_cast<decltype(wide)>(result.value()));
    };
    // The C++ type picked here is part of the contract: field_as matches it exactly, so a UNIT
    // record's Id must be a b column and a sensor axis an f column to be found.
    switch (c) {
        case 'b': return as(r.number<std::int8_t>());
        case 'B':
        case 'M': return as(r.number<std::uint8_t>());
        case 'h': return as(r.number<std::int16_t>());
        case 'H': return as(r.number<std::uint16_t>());
        case 'i':
        case 'L':
        case 'e': return as(r.number<std::int32_t>());
        case 'I':
        case 'E': return as(r.number<std::uint32_t>());
        case 'q': return as(r.number<std::int64_t>());
        case 'Q': return as(r.number<std::uint64_t>());
        case 'f': return as(r.number<float>());
        case 'd': return as(r.number<double>());
        case 'c': return widened(r.number<std::int16_t>(), std::int32_t{});
        case 'C': return widened(r.number<std::uint16_t>(), std::uint32_t{});
        case 'n': return as(r.text(4));
        case 'N': return as(r.text(16));
        case 'Z': return as(r.text(64));
        case 'a': {
            // An element whose read fails is left out, so this column always yields a value,
            // possibly with fewer than 32 elements.
            std::vector<std::int16_t> values;
            for (int i = 0; i < 32; ++i)
                if (auto v = r.number<std::int16_t>()) values.push_back(v.value());
            return IoResult<FieldValue>(FieldValue(std::move(values)));
        }
        // No bytes have been read at this point, so the next column starts where this one would
        // have.
        default: return std::nullopt;
    }
}

// Gives null both for a missing label and for a value of another type; nothing is converted. The
// pointer leads into `message` and must not be used once the message has been moved away.
template <typename T>
const T* field_as(const LogMessage& message, std::string_view label) {
    const auto found = message.fields.find(std::string(label));
    return found == message.fields.end() ? nullptr : std::get_if<T>(&found->second.value);
}

// An FMTU record's content, held as copies because the message it came from is moved into the
// visitor before the units are attached.
struct PendingUnits {
    std::uint8_t typ;
    std::string multipliers;
    std::string units;
};

}  // namespace

std::string Format::fmt_debug() const {
    std::string out = "Format { typ: " + std::to_string(typ) + ", length: " + std::to_string(length) + ", name: ";
    tags_impl::append_debug_text(out, name);
    out += ", format: ";
    tags_impl::append_debug_text(out, format);
    const auto optional_text = [&](std::string_view field, const std::optional<std::string>& text) {
        out += field;
        if (!text) {
            out += "None";
            return;
        }
        out += "Some(";
        tags_impl::append_debug_text(out, *text);
        out += ")";
    };
    optional_text(", multipliers: ", multipliers);
    optional_text(", units: ", units);
    out += ", labels: [";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += ", ";
        tags_impl::append_debug_text(out, labels[i]);
    }
    out += "] }";
    return out;
}

// All tables live for this one call, so a record that stands before its FMT record is reported as
// unknown, and a second call learns the layouts afresh.
IoResult<void> read_messages(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                             const CancelFlag& cancel, const MessageVisitor& visit) {
    // The optional lets the reader be constructed inside the try block yet live on after it, so a
    // failed buffer allocation becomes an ordinary error instead of an exception.
    std::optional<util::BufferedReader> buffered;
    try {
        buffered.emplace(stream, kReadBuffer);
    } catch (const std::bad_alloc&) {
        return vbase::err(IoError{IoErrorKind::OutOfMemory, "cannot allocate the 16 MiB read buffer", {}});
    }
    util::BufferedReader& in = *buffered;
    Reader r(in);
    UnitTable units = builtin_units();
    MultiplierTable multipliers = builtin_multipliers();
    std::map<std::uint8_t, Format> formats;

    for (;;) {
        VTRY(const std::uint64_t p, in.position());
        // The subtraction is signed because a seek by a record's declared length can land past the
        // end: with size 100 and position 110 it gives -10 and stops, where unsigned arithmetic
        // would wrap to a huge remainder. One or two trailing bytes end the pass with success.
        if (static_cast<std::int64_t>(size) - static_cast<std::int64_t>(p) < static_cast<std::int64_t>(kRecordHead))
            return {};
        std::optional<PendingUnits> pending;
        // Relaxed order is enough, since the flag guards no other data. Checking between records
        // means that the visitor has only been given records that were finished.
        if (cancel && cancel->load(std::memory_order_relaxed)) return {};
        if (progress) progress(size == 0 ? 1.0 : static_cast<double>(p) / static_cast<double>(size));
        const std::uint64_t s = p;

        std::array<std::uint8_t, 2> head{};
        VTRY_VOID(in.read_exact(head));
        // The pair is used up before it is tested, so junk at offset 100 is logged as position 102
        // and the scan goes on from there.
        if (head[0] != kHead0 || head[1] != kHead1) {
            VTRY(const std::uint64_t at, in.position());
            VLOG_ERROR(kLogTarget, "Unexpected bytes at pos: {}", at);
            continue;
        }
        VTRY(const std::uint8_t t, r.number<std::uint8_t>());
        // The layout of FMT is fixed here and does not depend on `formats`, which lets the first
        // record of a log be read. It takes 3 + 1 + 1 + 4 + 16 + 64 = 89 bytes, and unlike a
        // column, a failed read here ends the pass.
        if (t == kFormatType) {
            Format format;
            VTRY(format.typ, r.number<std::uint8_t>());
            VTRY(format.length, r.number<std::uint8_t>());
            VTRY(format.name, r.text(4));
            VTRY(format.format, r.text(16));
            VTRY(const std::string labels, r.text(64));
            format.labels = split_labels(labels);
            // Copied first so that the map key does not refer into the object being moved. A
            // second FMT for a type replaces the whole entry, including units and multipliers that
            // an FMTU had attached.
            const std::uint8_t typ = format.typ;
            formats.insert_or_assign(typ, std::move(format));
            continue;
        }
        const auto found = formats.find(t);
        // Without a format the record's length is unknown, so only its 3 head bytes have been
        // passed and the scan looks for the next head inside its body.
        if (found == formats.end()) {
            VLOG_WARN(kLogTarget, "Unknown msg: {}", t);
            continue;
        }
        const Format& format = found->second;
        // This compares bytes with labels, so it holds as one character per column only for ASCII
        // formats.
        if (format.format.empty() || format.format.size() != format.labels.size()) continue;

        LogMessage message{format.name, t, {}};
        // These views point into strings of the `formats` entry, which therefore must not change
        // before the columns are done.
        const auto format_chars = chars_of(format.format);
        const auto unit_chars = format.units ? chars_of(*format.units) : std::vector<std::string_view>{};
        const auto mult_chars = format.multipliers ? chars_of(*format.multipliers) : std::vector<std::string_view>{};
        // Both bounds are needed: a format with a two-byte character has fewer characters than the
        // byte count compared above. With format "Qf", labels TimeUS and GyrX and units "sE", the
        // first column is a uint64 in "s" and the second a float in "rad/s".
        for (std::size_t i = 0; i < format_chars.size() && i < format.labels.size(); ++i) {
            LogField field;
            if (i < unit_chars.size()) {
                const auto unit = units.find(unit_chars[i]);
                // An unknown unit character is kept as its own text, whereas an unknown multiplier
                // leaves the field's multiplier unset.
                field.unit = unit == units.end() ? std::string(unit_chars[i]) : unit->second;
            }
            if (i < mult_chars.size())
                if (const auto mult = multipliers.find(mult_chars[i]); mult != multipliers.end())
                    field.multiplier = mult->second;
            const std::string_view c = format_chars[i];
            // A column code is a single byte, so a longer character counts as invalid without
            // reaching read_column.
            auto value = c.size() == 1 ? read_column(r, c[0]) : std::nullopt;
            if (!value) {
                VLOG_ERROR(kLogTarget, "Invalid format {}", c);
                continue;
            }
            // A failed read costs only this column: the others are still tried, and the message
            // goes out with the fields that could be decoded.
            if (!value->has_value()) {
                VTRY(const std::uint64_t at, in.position());
                VLOG_ERROR(kLogTarget, "error parsing data: {}, desc: {}, file pos: {}", value->error().message,
                           format.fmt_debug(), at);
                continue;
            }
            field.value = std::move(*value).value();
            message.fields.insert_or_assign(format.labels[i], std::move(field));
        }

        // The tables change only after this record's own columns were labelled, so a new
        // definition first shows in the next record. An Id of 115 sets the entry "s". These
        // records go on to the visitor like the others.
        if (format.name == "UNIT") {
            const auto* id = field_as<std::int8_t>(message, "Id");
            const auto* label = field_as<std::string>(message, "Label");
            if (id && label) units[char_of_byte(static_cast<std::uint8_t>(*id))] = *label;
        } else if (format.name == "MULT") {
            const auto* id = field_as<std::int8_t>(message, "Id");
            const auto* mult = field_as<double>(message, "Mult");
            if (id && mult) multipliers[char_of_byte(static_cast<std::uint8_t>(*id))] = *mult;
        } else if (format.name == "FMTU") {
            const auto* typ = field_as<std::uint8_t>(message, "FmtType");
            const auto* unit_ids = field_as<std::string>(message, "UnitIds");
            const auto* mult_ids = field_as<std::string>(message, "MultIds");
            if (typ && unit_ids && mult_ids) pending = PendingUnits{*typ, *mult_ids, *unit_ids};
        }

        VTRY(const std::uint64_t end, in.position());
        // The declared length decides where the next record starts. With length 20 and format "Qf"
        // the columns end after 3 + 8 + 4 = 15 bytes, so the scan moves to s + 20; this also
        // recovers from columns that were skipped.
        if (end - s != format.length) {
            VLOG_ERROR(kLogTarget, "Unexpected field length, {} bytes were expected but got {}.", format.length,
                       end - s);
            // A length below the head's would bring the scan back to this record for ever.
            VTRY_VOID(in.seek(SeekFrom::start(s + std::max<std::uint64_t>(format.length, kRecordHead))));
        }
        // The message is given away here, so pointers obtained from field_as are no longer usable
        // below.
        visit(std::move(message));

        // An FMTU for a type that has no FMT yet is dropped, not kept for later. Records already
        // visited keep the units they had.
        if (pending)
            if (const auto target = formats.find(pending->typ); target != formats.end()) {
                target->second.multipliers = std::move(pending->multipliers);
                target->second.units = std::move(pending->units);
            }
    }
}

// After a cancel the list holds the records read so far; after an error the partial list is lost.
IoResult<std::vector<LogMessage>> read_messages(SeekableStream& stream, std::uint64_t size,
                                                const ProgressCallback& progress, const CancelFlag& cancel) {
    std::vector<LogMessage> messages;
    VTRY_VOID(read_messages(stream, size, progress, cancel,
                            [&](LogMessage&& message) { messages.push_back(std::move(message)); }));
    return messages;
}

// Takes readings from VSTB, IMU, GYR and ACC messages only, quaternions included. A message
// without a uint64 time is ignored.
void SensorLists::add(const LogMessage& message) {
    if (message.fields.empty()) return;
    const bool has_sample_us = message.fields.contains("SampleUS");
    // SampleUS wins whenever it is present; if it then has another type the message is dropped,
    // even when TimeUS would do.
    const auto* time = field_as<std::uint64_t>(message, has_sample_us ? "SampleUS" : "TimeUS");
    if (!time) return;
    const bool vstb = message.name == "VSTB", imu = message.name == "IMU";
    const bool gyr = message.name == "GYR", acc = message.name == "ACC";
    if (!vstb && !imu && !gyr && !acc) return;
    // Microseconds to seconds: 2500000 becomes 2.5.
    const double t = static_cast<double>(*time) / 1000000.0;

    // A reading needs all three axes as float columns; one missing or differently typed axis
    // discards the whole vector.
    const auto vector = [&](const char* x, const char* y, const char* z) -> std::optional<TimeVector3<double>> {
        const auto *fx = field_as<float>(message, x), *fy = field_as<float>(message, y), *fz = field_as<float>(message, z);
        if (!fx || !fy || !fz) return std::nullopt;
        return TimeVector3<double>{t, *fx, *fy, *fz};
    };
    if (const auto a = vector("AccX", "AccY", "AccZ")) {
        // A GYR message has no accelerometer list of its own: its values are dropped.
        if (vstb) vstb_accel.push_back(*a);
        if (imu) imu_accel.push_back(*a);
        if (acc) acc_accel.push_back(*a);
    }
    if (const auto g = vector("GyrX", "GyrY", "GyrZ")) {
        if (vstb) vstb_gyro.push_back(*g);
        if (imu) imu_gyro.push_back(*g);
        if (gyr) gyr_gyro.push_back(*g);
    }
    const auto *q1 = field_as<float>(message, "Q1"), *q2 = field_as<float>(message, "Q2");
    const auto *q3 = field_as<float>(message, "Q3"), *q4 = field_as<float>(message, "Q4");
    if (q1 && q2 && q3 && q4) {
        if (!first_quaternion_us) first_quaternion_us = *time;
        const double a = *q1, b = *q2, c = *q3, d = *q4;
        // (a, b, c, d) ⊗ (0.5, −0.5, −0.5, 0.5): from the log's body frame to ours.
        tags_impl::TimeQuaternion<double> q;
        // The unsigned difference is read as signed, so a time before the first one comes out
        // negative: 4000 after a first of 5000 gives -1.0. Unlike the vector times, this is in
        // milliseconds.
        q.t = static_cast<double>(static_cast<std::int64_t>(*time - *first_quaternion_us)) / 1000.0;
        // The constant factor has unit length, so the norm is preserved; the identity (1, 0, 0, 0)
        // becomes (0.5, -0.5, -0.5, 0.5).
        q.v = {0.5 * (a + b + c - d), 0.5 * (-a + b + c + d), 0.5 * (-a - b + c - d), 0.5 * (a - b + c + d)};
        quaternions.push_back(q);
    }
}

// One list is chosen whole and the lists are never merged, so times from different message types
// do not interleave. With no readings the result is the empty GYR list. The reference lives as
// long as this object.
const SensorLists::Readings& SensorLists::gyroscope() const {
    return !vstb_gyro.empty() ? vstb_gyro : !imu_gyro.empty() ? imu_gyro : gyr_gyro;
}

// Chosen independently of gyroscope(), so the two sensors may come from different message types.
const SensorLists::Readings& SensorLists::accelerometer() const {
    return !vstb_accel.empty() ? vstb_accel : !imu_accel.empty() ? imu_accel : acc_accel;
}

// Each message is dropped once its readings are taken, so memory grows with the readings and not
// with the whole log.
IoResult<SensorLists> read_sensor_lists(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
    SensorLists lists;
    VTRY_VOID(read_messages(stream, size, progress, cancel, [&](LogMessage&& message) { lists.add(message); }));
    return lists;
}

}  // namespace motilog::ardupilot::bin
