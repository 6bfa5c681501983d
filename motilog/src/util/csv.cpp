/*
 * Reads CSV records from a byte source through one fixed buffer, and keeps account of the rows
 * that a log's reading leaves out. For each record, read_record() runs a state machine that
 * gathers the unquoted bytes of all fields in data_ and their ends in ends_; build_fields() then
 * cuts them into views, checks and trims them. header() comes before the first data record, and
 * next() calls it when the caller has not. The first error is kept in error_ and given again by
 * each later call, so reading does not resume in the middle of a record.
 */
#include "motilog/util/csv.hpp"

#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace motilog::util {

namespace {

// With fewer than 3 bytes of room, the loop that looks for the mark would ask the source for 0
// bytes and take the answer as the end of the data.
constexpr std::size_t kMinBuffer = 64;  // holds a byte-order mark whatever the setting

std::string where(const CsvPosition& p) {
    return fmt::format("CSV record {} (line {}, byte {})", p.record, p.line, p.byte);
}

}  // namespace

// The kind becomes Other even when the source failed with a more telling one; the message and the
// system's error code are carried over.
IoError CsvError::to_io_error() const { return IoError{IoErrorKind::Other, message, io.os_code}; }

void LeftOutRows::warn(std::string_view target, std::string_view file) const {
    // Each kind of loss gives at most one warning per call, with its count and first line, and a
    // kind that did not occur gives none. The cut row needs no count, since it is the last one.
    if (missing_.count != 0)
        VLOG_WARN(target,
                  "{}: rows left out for a field of their reading that is missing or no number: {}, the first on line {}",
                  file_label(file), missing_.count, missing_.first.line);
    if (cut_.count != 0)
        VLOG_WARN(target,
                  "{}: the last row, on line {}, is left out: no line end follows it, so the end of the data may have "
                  "cut its last value short",
                  file_label(file), cut_.first.line);
    if (off_line_.count != 0)
        VLOG_WARN(target,
                  "{}: rows left out for a time far off the line of the rows on either side: {}, the first on line {}",
                  file_label(file), off_line_.count, off_line_.first.line);
}

// Judges the row before this one, now that it has a neighbour on either side, and returns its time
// when that row is to be withdrawn. The first row and the last one are never judged, for want of a
// neighbour.
std::optional<double> RowTimeLine::next(double time, const CsvRecord& row, LeftOutRows& left_out) {
    // A time that is no finite number lies on no line; the normaliser leaves it out.
    if (!std::isfinite(time)) return std::nullopt;
    std::optional<double> taken_back;
    // Far off: outside its neighbours' times by more than they lie apart.
    const auto far_off = [&](double a, double b, double c) { return b > c ? b - c > c - a : a - b > c - a; };
    // For times 10, 500, 11 the middle one is 489 from its nearer neighbour while the two lie 1
    // apart, so 500 is taken back. For 10, 12, 11 both distances are 1, and the small step back is
    // kept.
    if (before_ && last_ && before_->time <= time && (last_->time > time || last_->time < before_->time) &&
        far_off(before_->time, last_->time, time)) {
        left_out.note_off_line(last_->position);
        taken_back = last_->time;
    } else {
        // Moves on only when the last row stands. A row taken back must not become the neighbour
        // by which the next one is judged, so before_ then stays.
        before_ = last_;
    }
    last_ = Kept{time, row.position()};
    return taken_back;
}

CsvReader::CsvReader(ByteSource& source, const CsvSettings& settings)
    : source_(source), settings_(settings), buffer_(std::max(settings.buffer_size, kMinBuffer)) {}

CsvResult<void> CsvReader::fill() {
    // Must be called with the buffer used up, as bytes still unread would be lost. The old length
    // is added before the read, so buffer_offset_ is the place in the data of the buffer's first
    // byte, and of the failure if the read fails.
    buffer_offset_ += len_;
    pos_ = 0;
    len_ = 0;
    auto n = source_.read(buffer_);
    if (!n) {
        CsvError error{CsvError::Kind::Io, {records_ + 1, line_, buffer_offset_}, {}, std::move(n).error()};
        error.message = fmt::format("CSV read error at byte {}: {}", buffer_offset_, error.io.message);
        return vbase::err(std::move(error));
    }
    len_ = *n;
    if (len_ == 0) at_end_ = true;
    return {};
}

void CsvReader::end_line(std::uint8_t byte) {
    ++line_;
    // A '\n' right after a '\r' belongs to the same line end. The flag outlives both the buffer
    // and the call, so the pair counts as one line even when a refill or the end of a record falls
    // between the two.
    swallow_lf_ = byte == '\r';
    ++pos_;
}

// Returns true with a record in data_ and ends_, and false when the data ends before another
// begins. The state and data_ carry over a refill, so a field may be longer than the buffer.
CsvResult<bool> CsvReader::read_record() {
    enum class State : std::uint8_t { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };
    data_.clear();
    ends_.clear();
    too_many_fields_ = false;
    record_.unended_ = false;
    State state = State::RecordStart;
    const auto delimiter = static_cast<std::uint8_t>(settings_.delimiter);

    if (!started_) {
        started_ = true;
        // The mark may arrive a byte at a time.
        while (!at_end_ && len_ < 3) {
            auto n = source_.read(std::span(buffer_).subspan(len_));
            if (!n) {
                CsvError error{CsvError::Kind::Io, {1, 1, len_}, {}, std::move(n).error()};
                error.message = fmt::format("CSV read error at byte {}: {}", len_, error.io.message);
                return vbase::err(std::move(error));
            }
            if (*n == 0) at_end_ = true;
            len_ += *n;
        }
        // The mark is skipped but still counted in the positions: the first record then starts at
        // byte 3.
        if (settings_.skip_byte_order_mark && len_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    }

    for (;;) {
        // at_end_ may be set while bytes are still unread, as with data shorter than 3 bytes, so
        // the end counts only once the buffer is used up.
        if (pos_ == len_) {
            if (!at_end_) {
                VTRY_VOID(fill());
                continue;
            }
            if (state == State::RecordStart) return false;
            // The data ended inside a record. What was gathered is closed as its last field, even
            // after a delimiter or within open quotes, and the record is marked because its last
            // value may be incomplete.
            finish_field();
            record_.unended_ = true;
            return true;
        }
        const std::uint8_t c = buffer_[pos_];
        if (swallow_lf_) {
            swallow_lf_ = false;
            if (c == '\n') {
                ++pos_;
                continue;
            }
        }
        switch (state) {
            case State::RecordStart:
                // Set again for each skipped empty line, so the position is that of the line where
                // the record really starts. Skipped lines raise the line number but not the record
                // number.
                record_.position_ = {records_ + 1, line_, buffer_offset_ + pos_};
                if (c == '\r' || c == '\n') {
                    end_line(c);
                    if (settings_.skip_empty_lines) continue;
                    // Under fixed_width such a record has a width of 0, so an empty line after a
                    // first record with fields is an error unless empty lines are skipped.
                    return true;  // a record without fields
                }
                state = State::FieldStart;
                continue;
            case State::FieldStart:
                if (c == '"') {
                    ++pos_;
                    quoted_cr_ = false;
                    state = State::Quoted;
                    continue;
                }
                // The byte is not consumed, so the next state sees it again. A delimiter here thus
                // ends the field at once and leaves it empty.
                state = State::Unquoted;
                continue;
            case State::Unquoted: {
                std::size_t stop = pos_;
                // A quote is not looked for: inside a field that did not start with one it is
                // plain data, so a"b stays as it is.
                while (stop < len_) {
                    const std::uint8_t b = buffer_[stop];
                    if (b == delimiter || b == '\n' || b == '\r') break;
                    ++stop;
                }
                data_.append(reinterpret_cast<const char*>(buffer_.data() + pos_), stop - pos_);
                pos_ = stop;
                // The buffer ran out, not the field: the loop refills and goes on in the same
                // state.
                if (stop == len_) continue;
                const std::uint8_t b = buffer_[stop];
                finish_field();
                if (b == delimiter) {
                    ++pos_;
                    state = State::FieldStart;
                    continue;
                }
                end_line(b);
                return true;
            }
            case State::Quoted: {
                std::size_t stop = pos_;
                // Delimiters and line ends are data here, so a quoted field may span several
                // lines.
                while (stop < len_ && buffer_[stop] != '"') {
                    // Line ends inside the quotes still count for the line numbers.
                    const std::uint8_t b = buffer_[stop];
                    // "\r\n" counts once, at the '\r'; quoted_cr_ remembers it when the '\n' comes
                    // with the next buffer.
                    if (b == '\r' || (b == '\n' && !quoted_cr_)) ++line_;
                    quoted_cr_ = b == '\r';
                    ++stop;
                }
                data_.append(reinterpret_cast<const char*>(buffer_.data() + pos_), stop - pos_);
                pos_ = stop;
                if (stop == len_) continue;
                ++pos_;
                state = State::QuoteInQuoted;
                continue;
            }
            // A quote inside quotes either closes the field or is the first of a doubled pair, and
            // the byte that tells may lie in the next buffer, hence a state of its own. "a""b"
            // gives a"b.
            case State::QuoteInQuoted:
                if (c == '"') {
                    data_.push_back('"');
                    ++pos_;
                    quoted_cr_ = false;
                    state = State::Quoted;
                    continue;
                }
                if (c == delimiter) {
                    finish_field();
                    ++pos_;
                    state = State::FieldStart;
                    continue;
                }
                if (c == '\r' || c == '\n') {
                    finish_field();
                    end_line(c);
                    return true;
                }
                // Text after the closing quote is joined to the field and read on as unquoted:
                // "ab"c gives abc.
                data_.push_back(static_cast<char>(c));
                ++pos_;
                state = State::Unquoted;
                continue;
        }
    }
}

CsvResult<void> CsvReader::build_fields() {
    // Counted before the checks, so a refused record counts too. Its position was set with
    // records_ + 1 and so agrees with the count from here on.
    ++records_;
    record_.fields_.clear();
    if (too_many_fields_) {
        CsvError error{CsvError::Kind::TooManyFields, record_.position_, {}, {}};
        error.message = fmt::format("{} has more than {} fields", where(record_.position_), kMaxFields);
        return vbase::err(std::move(error));
    }
    std::size_t start = 0;
    for (std::size_t f = 0; f < ends_.size(); ++f) {
        // The views point into data_, which is complete by now and no longer moves. They hold
        // until read_record() clears it for the next record.
        std::string_view field(data_.data() + start, ends_[f] - start);
        start = ends_[f];
        if (settings_.require_utf8) {
            // Checked before trimming, so the byte number in the message counts from the start of
            // the field with its blanks.
            if (const auto at = find_invalid_utf8(field)) {
                CsvError error{CsvError::Kind::Utf8, record_.position_, {}, {}};
                error.message = fmt::format("{}: field {} is not valid UTF-8 (byte {} of the field)",
                                            where(record_.position_), f + 1, *at);
                return vbase::err(std::move(error));
            }
        }
        switch (settings_.trim) {
            case CsvTrim::None: break;
            case CsvTrim::Ascii: field = trim_ascii_white_space(field); break;
            case CsvTrim::Unicode: field = trim_white_space(field); break;
        }
        record_.fields_.push_back(field);
    }
    if (settings_.fixed_width) {
        if (!width_) {
            // The first record to get here, the header row if there is one, sets the width for the
            // rest of the data.
            width_ = record_.fields_.size();
        } else if (*width_ != record_.fields_.size()) {
            CsvError error{CsvError::Kind::UnequalLengths, record_.position_, {}, {}};
            error.message = fmt::format("{} has {} fields, but the {} has {}", where(record_.position_),
                                        record_.fields_.size(), settings_.has_header ? "header row" : "first record",
                                        *width_);
            return vbase::err(std::move(error));
        }
    }
    return {};
}

CsvResult<std::vector<std::string>> CsvReader::header() {
    // Without a header row this reads nothing and returns an empty list, as it does for data
    // without records. Later calls return the same list.
    if (error_) return vbase::err(*error_);
    if (!header_read_ && settings_.has_header) {
        auto more = read_record();
        if (!more) {
            error_ = std::move(more).error();
            return vbase::err(*error_);
        }
        if (*more) {
            if (auto built = build_fields(); !built) {
                error_ = std::move(built).error();
                return vbase::err(*error_);
            }
            // Copied into strings, since the views in record_ end with the next record read.
            header_.assign(record_.fields_.begin(), record_.fields_.end());
        }
    }
    header_read_ = true;
    return header_;
}

// Returns the same record object each time, so a caller must copy what it needs before the next
// call. A null pointer means the end of the data, not an error.
CsvResult<const CsvRecord*> CsvReader::next() {
    if (!header_read_) VTRY_VOID(header());
    if (error_) return vbase::err(*error_);
    auto more = read_record();
    if (!more) {
        error_ = std::move(more).error();
        return vbase::err(*error_);
    }
    if (!*more) return static_cast<const CsvRecord*>(nullptr);
    if (auto built = build_fields(); !built) {
        error_ = std::move(built).error();
        return vbase::err(*error_);
    }
    return &record_;
}

}  // namespace motilog::util
