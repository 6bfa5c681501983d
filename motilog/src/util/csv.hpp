#pragma once
// The CSV tokenizer of the text logs. Fields are separated by one delimiter byte and may be
// enclosed in double quotes, inside which delimiters and line ends are text and a doubled
// quote stands for one; a quote elsewhere in a field is an ordinary byte, and text after a
// closing quote joins the field. A record ends at CR, LF or CR LF, and the end of the data
// ends the last one. Records are views into one buffer that the next record reuses.
#include "motilog/io.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace motilog::util {

enum class CsvTrim : std::uint8_t {
    None,
    Ascii,    // blank, tab, line feed, vertical tab, form feed, carriage return
    Unicode,  // the White_Space property, which includes the ASCII six and U+3000
};

struct CsvSettings {
    char delimiter = ',';
    // The first record is the header row, which `CsvReader::header` returns and `next` skips.
    bool has_header = false;
    // Every record has as many fields as the header row, or without one as the first record;
    // a record of another length is an error.
    bool fixed_width = false;
    // Lines with no byte at all yield no record; otherwise such a line is a record without
    // fields. A line of blanks is a record of one field in either case.
    bool skip_empty_lines = true;
    // The bytes EF BB BF are passed over when they begin the data.
    bool skip_byte_order_mark = false;
    bool require_utf8 = true;  // a record that is not valid UTF-8 is an error
    CsvTrim trim = CsvTrim::None;
    std::size_t buffer_size = 8192;  // bytes asked of the source per read
};

// The settings of each reader.
namespace csv_presets {

// Comma, no header row, any number of fields, blank lines skipped.
inline constexpr CsvSettings kBlackboxExport{.trim = CsvTrim::Ascii};
inline constexpr CsvSettings kArduPilotText{.trim = CsvTrim::Unicode};
inline constexpr CsvSettings kVantorixImuLog{.trim = CsvTrim::Unicode};
inline constexpr CsvSettings kRunCam{.trim = CsvTrim::Unicode};
inline constexpr CsvSettings kDjiFlightRecord{.trim = CsvTrim::Unicode};
// Tab-separated, a byte-order mark skipped, any number of fields.
inline constexpr CsvSettings kWitmotionText{
    .delimiter = '\t', .skip_byte_order_mark = true, .trim = CsvTrim::Unicode};
// Header row, every record as long as it, a byte-order mark skipped: Sensor Logger (also
// its Android folders), Gyro and Sensor Record.
inline constexpr CsvSettings kPhoneApp{
    .has_header = true, .fixed_width = true, .skip_byte_order_mark = true, .trim = CsvTrim::Unicode};
// GF Recorder: the phone-app settings with the delimiter found in the text and records of
// any length.
constexpr CsvSettings gf_recorder(char delimiter) {
    CsvSettings settings = kPhoneApp;
    settings.delimiter = delimiter;
    settings.fixed_width = false;
    return settings;
}
// OpenCamera Sensors: no header row, every record as long as the first.
inline constexpr CsvSettings kOpenCameraSensors{
    .fixed_width = true, .skip_byte_order_mark = true, .trim = CsvTrim::Unicode};

}  // namespace csv_presets

// Where a record starts: its number (1 for the first record, the header row included), its
// line (from 1) and its byte offset in the data (from 0).
struct CsvPosition {
    std::uint64_t record = 0;
    std::uint64_t line = 0;
    std::uint64_t byte = 0;
};

struct CsvError {
    enum class Kind : std::uint8_t { Io, Utf8, UnequalLengths, TooManyFields };
    Kind kind = Kind::Io;
    CsvPosition position;
    std::string message;  // names the record, line and byte, and for a length both counts
    IoError io;           // Io: the source's error

    // The readers' failure: an input/output error of kind Other carrying `message`.
    IoError to_io_error() const;
};

template <typename T>
using CsvResult = vbase::Result<T, CsvError>;

// One record: its trimmed fields, valid until the reader's next call.
class CsvRecord {
public:
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    std::string_view operator[](std::size_t i) const { return fields_[i]; }
    const std::vector<std::string_view>& fields() const { return fields_; }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    const CsvPosition& position() const { return position_; }
    // The data ends inside the record, no line end after it: its last field may be cut short.
    bool unended() const { return unended_; }

private:
    friend class CsvReader;
    std::vector<std::string_view> fields_;
    CsvPosition position_;
    bool unended_ = false;
};

// The data rows a reader leaves out, counted by reason with the first such row's place, for
// one warning a reason that names the file: a row lacking a field of its reading, or whose
// field is no number (a reading of zeros in its place would be one the file does not hold); a
// last row that no line end follows and whose last field is a value of its reading (the end of
// the data may have cut that value short); a row whose time lies far off the line of the rows
// on either side (see `RowTimeLine`).
class LeftOutRows {
public:
    void note(const CsvRecord& row) { missing_.note(row.position()); }
    void note_cut(const CsvRecord& row) { cut_.note(row.position()); }
    void note_off_line(const CsvPosition& row) { off_line_.note(row); }
    std::uint64_t count() const { return missing_.count + cut_.count + off_line_.count; }
    // Logs the warnings under `target`, one for each reason a row was left out for; `file`
    // names the file (an empty name reads "The file").
    void warn(std::string_view target, std::string_view file) const;

private:
    struct Tally {
        std::uint64_t count = 0;
        CsvPosition first{};
        void note(const CsvPosition& row) {
            if (count++ == 0) first = row;
        }
    };
    Tally missing_, cut_, off_line_;
};

// The times of a log's kept rows, judged one row late. A row whose time lies above the next
// row's or below the one's before it, while those two keep their order, and by more than they
// lie apart, is far off the line of its neighbours: a card error or a brown-out writes such a
// time, and left in it would put every later row out of order. That row alone is left out;
// the rows after it keep their times. A clock that truly steps back moves the rows after it
// too, and rows a little out of order are no such fault: both stay as they are.
class RowTimeLine {
public:
    // `time` is the time of `row`, about to be kept. Answers the time of the row kept before
    // it when that one is off the line (noted in `left_out`): its readings are to be taken back.
    // A time that is no finite number is passed over.
    std::optional<double> next(double time, const CsvRecord& row, LeftOutRows& left_out);

private:
    struct Kept {
        double time = 0.0;
        CsvPosition position;
    };
    std::optional<Kept> before_, last_;
};

class CsvReader {
public:
    // The most fields a record may have: far beyond any log's columns, and small enough that
    // a line of nothing but delimiters cannot cost many times its bytes.
    static constexpr std::size_t kMaxFields = 1 << 16;

    // Reads `source` from where it stands; the source must outlive the reader.
    CsvReader(ByteSource& source, const CsvSettings& settings);

    // The header row's fields (read at the first call), empty when the settings have none
    // or the data holds no record.
    CsvResult<std::vector<std::string>> header();

    // The next data record, or null at the end of the data. After an error the reader
    // gives the same error again.
    CsvResult<const CsvRecord*> next();

private:
    CsvResult<bool> read_record();
    CsvResult<void> fill();
    // Past `kMaxFields` a record's fields are no longer kept: the record is an error.
    void finish_field() {
        if (ends_.size() < kMaxFields)
            ends_.push_back(data_.size());
        else
            too_many_fields_ = true;
    }
    CsvResult<void> build_fields();
    void end_line(std::uint8_t byte);

    ByteSource& source_;
    CsvSettings settings_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t buffer_offset_ = 0;  // data offset of buffer_[0]
    bool at_end_ = false;
    bool started_ = false;  // the byte-order mark has been looked for
    bool swallow_lf_ = false;  // the last line end was a CR: an LF right after it belongs to it
    bool quoted_cr_ = false;
    std::uint64_t line_ = 1;
    std::uint64_t records_ = 0;

    std::string data_;               // the record's field bytes, quotes removed
    std::vector<std::size_t> ends_;  // where each field of data_ ends
    bool too_many_fields_ = false;
    CsvRecord record_;

    bool header_read_ = false;
    std::vector<std::string> header_;
    std::optional<std::size_t> width_;  // fixed width: the length every record must have
    std::optional<CsvError> error_;
};

}  // namespace motilog::util
