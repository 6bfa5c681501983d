// The CSV tokenizer: one table of cases across the readers' presets, read whole and a byte
// at a time, and random texts against Python's csv module.
#include "motilog/util/csv.hpp"

#include "support/python.hpp"
#include "vbase/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using motilog::ByteSource;
using motilog::IoResult;
using motilog::MemoryStream;
using motilog::util::CsvError;
using motilog::util::CsvReader;
using motilog::util::CsvSettings;
using motilog::util::CsvTrim;
namespace presets = motilog::util::csv_presets;

using Rows = std::vector<std::vector<std::string>>;

// Hands out at most `chunk` bytes per read.
class ChunkedSource final : public ByteSource {
public:
    // The text is copied into the memory stream byte for byte, so the source does not depend on
    // the caller's string after construction.
    ChunkedSource(std::string text, std::size_t chunk) : memory_(Bytes(text.begin(), text.end())), chunk_(chunk) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        // The smaller of the two sizes keeps first() within the span. With a chunk of 1 a CR LF
        // pair, a doubled quote or a multi-byte character reaches the tokenizer split over several
        // reads, so its state has to survive a refill.
        return memory_.read(into.first(std::min(into.size(), chunk_)));
    }

private:
    using Bytes = std::vector<std::uint8_t>;
    MemoryStream memory_;
    std::size_t chunk_;
};

// What one pass over a text produced. Rows read before a failure stay in place beside the error,
// so a case can check both. The kind has a meaning only when the error text is not empty, since it
// holds Io after a clean pass too.
struct Outcome {
    std::vector<std::string> header;
    Rows rows;
    std::string error;  // empty when every record was read
    CsvError::Kind kind = CsvError::Kind::Io;
};

// Drives a reader the way its callers do: the header first, then records until the end or the
// first error. It returns copies, because the source and the reader live only as long as this
// call.
Outcome read_all(const std::string& text, const CsvSettings& settings, std::size_t chunk) {
    ChunkedSource source(text, chunk);
    CsvReader reader(source, settings);
    Outcome out;
    auto header = reader.header();
    // A header that cannot be read ends the pass with no rows. For settings without a header row
    // the call succeeds and gives an empty list, as the cases for the plain settings expect.
    if (!header) {
        out.error = header.error().message;
        out.kind = header.error().kind;
        return out;
    }
    out.header = *header;
    for (;;) {
        auto record = reader.next();
        // A failed reader has to keep failing with the same message. Without this check, one that
        // resumed after a bad record could hand out rows from the middle of broken data.
        if (!record) {
            out.error = record.error().message;
            out.kind = record.error().kind;
            // The error stays.
            auto again = reader.next();
            EXPECT_FALSE(again);
            if (!again) {
                EXPECT_EQ(again.error().message, out.error);
            }
            return out;
        }
        // The result has two layers: the outer one tells success from failure, and the inner one
        // is empty at the end of the data. A record with no fields, from a kept empty line, is
        // still a record and does not stop the loop.
        if (!*record) return out;
        // Builds strings from the record's fields before the next call to the reader, so the
        // stored rows do not rely on its buffer.
        out.rows.emplace_back((*record)->begin(), (*record)->end());
    }
}

// One row of the table. The members are filled by position, so a change in their order has to be
// made in each case as well. An empty error means that the whole text must be read without
// failure.
struct Case {
    const char* name;
    std::string text;
    CsvSettings settings;
    std::vector<std::string> header;
    Rows rows;
    std::string error;
};

// Takes the settings by value, so the change is applied to a copy and the settings passed in stay
// as they were for the other cases.
CsvSettings with(CsvSettings s, auto change) {
    change(s);
    return s;
}

TEST(Csv, CasesAcrossThePresets) {
    const CsvSettings plain{};  // comma, no header, flexible, no trim
    const auto keep_empty = with(plain, [](CsvSettings& s) { s.skip_empty_lines = false; });
    const auto lenient_utf8 = with(plain, [](CsvSettings& s) { s.require_utf8 = false; });
    const Case cases[] = {
        {"quoted delimiter", "a,\"b,c\",d\n", plain, {}, {{"a", "b,c", "d"}}, ""},
        {"quoted line ends", "\"x\r\ny\",\"1\n2\r3\"\n", plain, {}, {{"x\r\ny", "1\n2\r3"}}, ""},
        {"doubled quotes", "\"he said \"\"hi\"\"\",\"\"\"\"\n", plain, {}, {{"he said \"hi\"", "\""}}, ""},
        {"quote inside a bare field", "a\"b,c\n", plain, {}, {{"a\"b", "c"}}, ""},
        {"text after the closing quote", "\"ab\"cd,e\n", plain, {}, {{"abcd", "e"}}, ""},
        {"quotes at the end of the data", "\"abc", plain, {}, {{"abc"}}, ""},
        {"empty quoted field is a field", "\"\"\n", plain, {}, {{""}}, ""},
        {"LF", "a,b\nc", plain, {}, {{"a", "b"}, {"c"}}, ""},
        {"CR", "a,b\rc\r", plain, {}, {{"a", "b"}, {"c"}}, ""},
        {"CR LF", "a,b\r\nc\r\n", plain, {}, {{"a", "b"}, {"c"}}, ""},
        {"trailing delimiter", "a,b,\n,\n", plain, {}, {{"a", "b", ""}, {"", ""}}, ""},
        {"empty lines skipped", "\r\na\r\n\r\nb\n\nc\r\rd\n\n", plain, {}, {{"a"}, {"b"}, {"c"}, {"d"}}, ""},
        {"empty lines kept", "a\r\n\r\nb\n\nc\r\rd", keep_empty, {}, {{"a"}, {}, {"b"}, {}, {"c"}, {}, {"d"}}, ""},
        {"empty data", "", presets::kPhoneApp, {}, {}, ""},
        {"byte-order mark skipped", "\xEF\xBB\xBFt,x\n1,2\n", presets::kPhoneApp, {"t", "x"}, {{"1", "2"}}, ""},
        {"byte-order mark kept", "\xEF\xBB\xBFt,x\n", presets::kBlackboxExport, {}, {{"\xEF\xBB\xBFt", "x"}}, ""},
        {"byte-order mark only at the start", "a\n\xEF\xBB\xBF" "b\n", presets::kPhoneApp, {"a"}, {{"\xEF\xBB\xBF" "b"}}, ""},
        {"byte-order mark alone", "\xEF\xBB\xBF", presets::kWitmotionText, {}, {}, ""},
        {"blank-only line is one empty field", "a,b\n   \n1,2\n", presets::kRunCam, {}, {{"a", "b"}, {""}, {"1", "2"}}, ""},
        {"blank-only line against a fixed width", "a,b\n   \n1,2\n", presets::kPhoneApp, {"a", "b"}, {},
         "CSV record 2 (line 2, byte 4) has 1 fields, but the header row has 2"},
        {"Unicode trim", "\u3000 1.5\u3000,\t\u00A0x\n", presets::kArduPilotText, {}, {{"1.5", "x"}}, ""},
        {"ASCII trim", "\u3000 1.5\u3000, \tx \r\n", presets::kBlackboxExport, {}, {{"\u3000 1.5\u3000", "x"}}, ""},
        {"trim after unquoting", " \" a \" ,\" b\"\n", presets::kDjiFlightRecord, {}, {{"\" a \"", "b"}}, ""},
        {"no trim", " a , b \n", plain, {}, {{" a ", " b "}}, ""},
        {"header trimmed", " SamplingTime , GyroX \n1,2\n", presets::kPhoneApp, {"SamplingTime", "GyroX"}, {{"1", "2"}}, ""},
        {"fixed to the header", "t,x\n1,2\n3\n4,5\n", presets::kPhoneApp, {"t", "x"}, {{"1", "2"}},
         "CSV record 3 (line 3, byte 8) has 1 fields, but the header row has 2"},
        {"longer record against the header", "t,x\r\n1,2,\r\n", presets::kPhoneApp, {"t", "x"}, {},
         "CSV record 2 (line 2, byte 5) has 3 fields, but the header row has 2"},
        {"flexible with a header", "t,x\n1,2\n3\n4,5,6\n", presets::gf_recorder(','), {"t", "x"},
         {{"1", "2"}, {"3"}, {"4", "5", "6"}}, ""},
        {"blank delimiter", "Time Xg Yg\n1 2 3\n", presets::gf_recorder(' '), {"Time", "Xg", "Yg"}, {{"1", "2", "3"}}, ""},
        {"fixed to the first record", "1,2,3,4\n\"5\n6\",7\n", presets::kOpenCameraSensors, {}, {{"1", "2", "3", "4"}},
         "CSV record 2 (line 2, byte 8) has 2 fields, but the first record has 4"},
        {"line numbers count quoted line ends", "\"a\r\nb\",1\n\"c\nd\"\n", presets::kOpenCameraSensors, {},
         {{"a\r\nb", "1"}}, "CSV record 2 (line 3, byte 9) has 1 fields, but the first record has 2"},
        {"tab separated", "Time\tax(g)\n\"a\tb\"\t c,5 \n", presets::kWitmotionText, {}, {{"Time", "ax(g)"}, {"a\tb", "c,5"}}, ""},
        {"invalid UTF-8 in one record", "a\nb,\xFF\nc\n", plain, {}, {{"a"}},
         "CSV record 2 (line 2, byte 2): field 2 is not valid UTF-8 (byte 0 of the field)"},
        {"cut UTF-8 sequence across a delimiter", "\xC3,\xA9\n", plain, {}, {},
         "CSV record 1 (line 1, byte 0): field 1 is not valid UTF-8 (byte 0 of the field)"},
        {"invalid UTF-8 in the header", "t,\xE2\x82\n", presets::kPhoneApp, {}, {},
         "CSV record 1 (line 1, byte 0): field 2 is not valid UTF-8 (byte 0 of the field)"},
        {"UTF-8 not required", "a\xFF,b\n", lenient_utf8, {}, {{"a\xFF", "b"}}, ""},
        {"valid multi-byte text", "\u03BCT,m/s\u00B2,\U0001F600\n", plain, {}, {{"\u03BCT", "m/s\u00B2", "\U0001F600"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first size is larger than the texts in the table, so the source itself does not
        // split them. Sizes 1 and 3 move the read boundaries through the same text, and the
        // outcome must not change, error positions included.
        for (const std::size_t chunk : {std::size_t{1 << 20}, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(chunk);
            const Outcome got = read_all(c.text, c.settings, chunk);
            EXPECT_EQ(got.header, c.header);
            // Rows are compared for failing cases too: the records before the bad one must have
            // been delivered, and the bad one must not.
            EXPECT_EQ(got.rows, c.rows);
            EXPECT_EQ(got.error, c.error);
        }
    }
}

TEST(Csv, ErrorsNameTheirKindAndBecomeKindOther) {
    // The header sets the width to 2 and the next record has 1 field, which this preset rejects.
    const Outcome width = read_all("t,x\n1\n", presets::kPhoneApp, 64);
    EXPECT_EQ(width.kind, CsvError::Kind::UnequalLengths);
    // The single byte belongs to the header row, so this error comes out of header() and not out
    // of next().
    const Outcome utf8 = read_all("\xFF", presets::kPhoneApp, 64);
    EXPECT_EQ(utf8.kind, CsvError::Kind::Utf8);
    // A line of delimiters would cost a field view and an end for every byte.
    std::string widest(CsvReader::kMaxFields - 1, ',');
    // One delimiter fewer than the limit makes exactly the limit in fields: 65535 commas separate
    // 65536 empty fields. That is still accepted, and the default settings allow it next to a
    // record of one field.
    EXPECT_EQ(read_all("1\n" + widest + "\n", {}, 4096).rows.size(), 2u);
    // One more comma makes 65537 fields. The reader stops in record 2, which starts at byte 2
    // after "1\n", so the record "2" behind it is not read and one row remains.
    const Outcome fields = read_all("1\n" + widest + ",\n2\n", {}, 4096);
    EXPECT_EQ(fields.kind, CsvError::Kind::TooManyFields);
    EXPECT_EQ(fields.error, "CSV record 2 (line 2, byte 2) has more than 65536 fields");
    EXPECT_EQ(fields.rows.size(), 1u);

    // A source that fails after its first bytes.
    class Failing final : public ByteSource {
    public:
        // The first call delivers "a\nb" and later ones fail. Record a is complete by then, but b
        // has no line end yet, so the reader must ask for more data and meets the error in the
        // middle of a record.
        IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
            if (sent_) return vbase::err(motilog::IoError{motilog::IoErrorKind::PermissionDenied, "denied", 13});
            sent_ = true;
            into[0] = 'a';
            into[1] = '\n';
            into[2] = 'b';
            return std::size_t{3};
        }

    private:
        bool sent_ = false;
    } failing;
    // The source writes three bytes in one call, so the buffer has to offer at least that much
    // room.
    CsvReader reader(failing, {.buffer_size = 64});
    auto first = reader.next();
    // Both layers are checked before the access below: the read succeeded, and there was a record.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((**first)[0], "a");
    // The pending b must not come out as a last record, because a failed read is not the end of
    // the data.
    auto second = reader.next();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, CsvError::Kind::Io);
    EXPECT_EQ(second.error().io.kind, motilog::IoErrorKind::PermissionDenied);
    // The wrapped error has the general kind Other, while the source's own kind stays readable
    // through the io member. The message carries the number of bytes received before the failure,
    // here 3.
    const motilog::IoError wrapped = second.error().to_io_error();
    EXPECT_EQ(wrapped.kind, motilog::IoErrorKind::Other);
    EXPECT_EQ(wrapped.message, "CSV read error at byte 3: denied");
}

TEST(Csv, RecordsCarryTheirPosition) {
    MemoryStream stream(std::vector<std::uint8_t>{'h', '\r', '\n', '\r', '\n', 'a', ',', 'b', '\n', 'c'});
    CsvReader reader(stream, presets::kRunCam);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> positions;
    for (;;) {
        auto record = reader.next();
        // A fatal check, because the loop ends on the end of the data and a failed reader would
        // keep returning its error.
        ASSERT_TRUE(record);
        if (!*record) break;
        const auto& p = (*record)->position();
        positions.emplace_back(p.record, p.line, p.byte);
    }
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> expected = {{1, 1, 0}, {2, 3, 5}, {3, 4, 9}};
    EXPECT_EQ(positions, expected);
}

// Random texts of the bytes that matter to the tokenizer, with some quoted fields.
std::string random_csv(std::mt19937& rng, char delimiter) {
    // Both delimiters are in the list, so whichever one is not in use appears as ordinary text.
    // The ideographic space checks that nothing is trimmed under the default settings.
    static const std::vector<std::string> pieces = {"a", "b", "12", " ", "\u00E9", "\u3000", "\"", "\"\"", "\r", "\n",
                                                    "\r\n", ",", "\t"};
    std::string text;
    const int n = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int i = 0; i < n; ++i) {
        // One draw in ten adds a whole quoted field and one a delimiter; the other eight add a
        // random piece. A quoted field that lands behind bare text is not at the start of a field,
        // so its quotes are then plain characters.
        const int what = std::uniform_int_distribution<int>(0, 9)(rng);
        if (what == 0) {
            // A whole quoted field, with the delimiter, quotes and line ends inside.
            text += '"';
            const int m = std::uniform_int_distribution<int>(0, 5)(rng);
            for (int j = 0; j < m; ++j) {
                const std::string& p = pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
                // A lone quote would close the field early, so it is doubled. The piece that is
                // already a doubled quote goes in as it is.
                text += p == "\"" ? "\"\"" : p;
            }
            text += '"';
        } else if (what == 1) {
            text += delimiter;
        } else {
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        }
    }
    // Python reports data that ends inside quotes as an error; close them.
    bool quoted = false;
    bool field_start = true;
    for (const char c : text) {
        if (c == '"' && (quoted || field_start)) quoted = !quoted;
        field_start = !quoted && (c == delimiter || c == '\r' || c == '\n');
    }
    if (quoted) text += '"';
    return text;
}

TEST(Csv, AgreesWithPythonsCsvModule) {
    for (const char delimiter : {',', '\t'}) {
        SCOPED_TRACE(delimiter == ',' ? "comma" : "tab");
        const auto dir = std::filesystem::path(::testing::TempDir()) / (delimiter == ',' ? "csv_python_comma" : "csv_python_tab");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The seed is the delimiter's character code, so each delimiter has its own sequence of
        // texts and a failing one comes back on the next run.
        std::mt19937 rng(delimiter);
        constexpr int kFiles = 400;
        std::vector<std::string> texts;
        for (int i = 0; i < kFiles; ++i) {
            texts.push_back(random_csv(rng, delimiter));
            // Binary mode keeps CR and LF as generated. The temporary stream closes at the end of
            // the statement, so the file is complete before Python starts.
            std::ofstream(dir / (std::to_string(i) + ".csv"), std::ios::binary) << texts.back();
        }
        const auto run = motilog::testing::run_python(
            "csv_rows.py", dir.string() + " " + std::to_string(kFiles) + (delimiter == ',' ? " comma" : " tab"));
        // Without the script's output there is nothing to compare with, so the test stops here and
        // shows what the script printed.
        ASSERT_EQ(run.status, 0) << run.output;
        const CsvSettings settings{.delimiter = delimiter};
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(texts[static_cast<std::size_t>(i)]);
            std::ifstream in(dir / (std::to_string(i) + ".json"));
            std::stringstream json;
            json << in.rdbuf();
            const auto expected = vbase::Json::parse(json.str()).get<Rows>();
            // Seven bytes per read puts the boundaries at changing places in the texts, which adds
            // split reads to the comparison.
            const Outcome got = read_all(texts[static_cast<std::size_t>(i)], settings, 7);
            ASSERT_EQ(got.error, "");
            EXPECT_EQ(got.rows, expected);
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
