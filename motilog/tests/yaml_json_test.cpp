// YAML read into JSON values: OpenCV's calibration files, the core schema's scalars against
// PyYAML, and the bounds on depth and alias expansion.
#include "motilog/util/yaml_json.hpp"

#include "support/python.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

using motilog::util::yaml_to_json;
using vbase::Json;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened comes back as an
// empty string, so a caller has to check the text before relying on it.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file of the test's own in the temporary folder, removed when the test ends.
struct TempFile {
    std::filesystem::path path;
    // Only builds the name: the file appears when the test or the Python script writes it. The
    // process id keeps test processes running at the same time from sharing a file.
    explicit TempFile(const std::string& name)
        : path(std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-" + name)) {}
    // A copy would hold the same path, and the first of the two destroyed would remove the file
    // under the other.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        // The overload taking an error code does not throw for a file that was never written or
        // cannot be removed; an exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// Each search starts again from the front, so a match formed by joining the pieces around an
// erased one goes too: taking "ab" out of "aabb" leaves nothing. `what` must not be empty, since
// an empty text is found at 0 every time and the loop would not end.
std::string remove_all(std::string text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what)) text.erase(at, what.size());
    return text;
}

// Lists the keys in the object's own iteration order, so comparing the result with a vector checks
// order as well as names.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

TEST(YamlJson, OpenCvCalibrationKeepsItsOrderAndNumberKinds) {
    const TempFile file("opencv_calibration.yml");
    const auto& path = file.path;
    const auto written = motilog::testing::run_python("yaml_reference.py", "opencv " + path.string());
    ASSERT_EQ(written.status, 0) << written.output;
    const std::string text = read_text(path);
    // These two checks show that the written file really holds a tag and a number ending in its
    // point; without them the checks below could pass on a file that exercises neither.
    ASSERT_NE(text.find("!!opencv-matrix"), std::string::npos);
    ASSERT_NE(text.find("960."), std::string::npos);

    // The header is taken out of the text in memory only. The file on disk keeps it, and that is
    // what the second Python run reads.
    const auto value = yaml_to_json(remove_all(text, "%YAML:1.0"));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(keys(*value), (std::vector<std::string>{"CamModel_V2_Set", "Version"}));
    const Json& cam = (*value)["CamModel_V2_Set"]["CAM_0"];
    // This order is not alphabetical, so an object that sorted its keys would fail here.
    EXPECT_EQ(keys(cam), (std::vector<std::string>{"K", "DistortionCoeffs", "ImageSize", "Model"}));
    EXPECT_EQ(keys(cam["K"]), (std::vector<std::string>{"rows", "cols", "dt", "data"}));
    EXPECT_TRUE(cam["K"]["rows"].is_number_unsigned());
    EXPECT_EQ(cam["K"]["dt"], "d");
    const Json& data = cam["K"]["data"];
    // Stops the test on a wrong size, because the elements are indexed below.
    ASSERT_EQ(data.size(), 9u);
    for (const auto& entry : data) EXPECT_TRUE(entry.is_number_float()) << entry;  // "0." and "960." too
    EXPECT_EQ(data[0].get<double>(), 960.0);
    EXPECT_EQ(cam["DistortionCoeffs"]["data"][4].get<double>(), 1.0000000000000001e-05);
    EXPECT_TRUE(cam["ImageSize"]["data"][0].is_number_unsigned());

    // PyYAML reads the same document (its tags as mappings) to the same value, order included.
    const auto reference = motilog::testing::run_python("yaml_reference.py", "json " + path.string());
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_EQ(*value, Json::parse(reference.output));
}

// Plain and quoted scalars, typed by the core schema. Where PyYAML's older schema reads a
// text differently, the entry gives what we read.
TEST(YamlJson, ScalarsAgreeWithPyYamlOutsideTheOlderSchema) {
    struct Entry {
        std::string key, yaml;
        std::optional<Json> ours = {};  // set where PyYAML differs
    };
    // A row with a third value is checked against that value, any other against Python's answer.
    // Keys must be unique, as both results are looked up by key.
    const Entry entries[] = {
        {"leading_zero", "08", Json(8u)},
        {"leading_zeros", "-007", Json(-7)},
        {"exponent_without_point", "1e3", Json(1000.0)},
        {"exponent_without_sign", "1.0e3", Json(1000.0)},
        {"signed_point_fraction", "-.5", Json(-0.5)},
        {"octal", "0o17", Json(15u)},
        {"yes_word", "yes", Json("yes")},
        {"on_word", "on", Json("on")},
        {"sexagesimal", "12:30", Json("12:30")},
        {"underscores", "1_000", Json("1_000")},
        {"date", "2023-05-01", Json("2023-05-01")},
        {"beyond_64_bits", "123456789012345678901234567890", Json(1.2345678901234568e29)},
        {"point_zero", "0."}, {"point_960", "960."}, {"fraction", ".5"}, {"negative", "-1.5"},
        {"exponent", "1.0e+3"}, {"negative_exponent", "2.5E-3"}, {"plus_int", "+12"}, {"minus_zero", "-0"},
        {"int", "12"}, {"hex", "0x1F"}, {"u64_max", "18446744073709551615"}, {"i64_min", "-9223372036854775808"},
        {"inf", ".inf"}, {"minus_inf", "-.Inf"}, {"nan", ".NaN"}, {"bool_true", "true"}, {"bool_false", "False"},
        {"bool_upper", "TRUE"}, {"null_word", "null"}, {"tilde", "~"}, {"empty", ""}, {"text", "fisheye lens"},
        {"quoted_number", "'12'"}, {"double_quoted_zero", "\"08\""}, {"quoted_null", "'null'"},
        {"tagged_text", "!!str 12"}, {"unicode", "\u03BCT"}, {"colon_text", "a:b"}, {"dot", "."}, {"dashed", "-x"},
    };
    std::string document;
    // One line per row; the empty text gives "empty: ", a key with no value.
    for (const auto& e : entries) document += e.key + ": " + e.yaml + "\n";
    const TempFile file("yaml_scalars.yml");
    const auto& path = file.path;
    // The unnamed stream closes at the end of this statement, so the whole document is on disk
    // before Python opens it.
    std::ofstream(path, std::ios::binary) << document;

    const auto value = yaml_to_json(document);
    ASSERT_TRUE(value) << value.error();
    const auto reference = motilog::testing::run_python("yaml_reference.py", "scalars " + path.string());
    ASSERT_EQ(reference.status, 0) << reference.output;
    // Key to type and text, from lines of three fields parted by tabs. For "hex\tint\t31", t1 is 3
    // and t2 is 7, giving "hex", "int" and "31".
    std::map<std::string, std::pair<std::string, std::string>> python;
    std::istringstream lines(reference.output);
    for (std::string line; std::getline(lines, line);) {
        const auto t1 = line.find('\t');
        const auto t2 = line.find('\t', t1 + 1);
        python[line.substr(0, t1)] = {line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
    }
    // A repeated key in the table or a row the script left out makes the map smaller than the
    // table.
    ASSERT_EQ(python.size(), std::size(entries));

    for (const auto& e : entries) {
        SCOPED_TRACE(e.key + ": " + e.yaml);
        const Json& got = (*value)[e.key];
        const auto& [type, text] = python.at(e.key);
        if (e.ours) {
            EXPECT_EQ(got, *e.ours);
            // Numbers of different kinds can compare equal, 1000 and 1000.0 for one, so the kind
            // is checked apart from the value.
            EXPECT_EQ(got.type(), e.ours->type());
            continue;
        }
        if (type == "null") {
            EXPECT_TRUE(got.is_null());
        } else if (type == "bool") {
            EXPECT_EQ(got, text == "true");
        } else if (type == "int") {
            ASSERT_TRUE(got.is_number_integer());
            // Neither 64-bit type holds both extremes: 18446744073709551615 read as signed would
            // print as -1, and -9223372036854775808 needs the signed type.
            EXPECT_EQ(got.is_number_unsigned() ? std::to_string(got.get<std::uint64_t>()) : std::to_string(got.get<std::int64_t>()),
                      text);
        } else if (type == "float") {
            ASSERT_TRUE(got.is_number_float());
            const double ours = got.get<double>();
            // NaN is unequal even to itself, so it cannot go through the comparison below.
            if (text == "nan") {
                EXPECT_TRUE(std::isnan(ours));
            } else {
                EXPECT_EQ(ours, text == "inf" ? INFINITY : text == "-inf" ? -INFINITY : std::stod(text));
            }
        } else {
            ASSERT_EQ(type, "str");
            // Strings arrive as JSON literals; parsing undoes the quotes and escapes.
            EXPECT_EQ(got, Json::parse(text));
        }
    }
}

TEST(YamlJson, MappingsAliasesAndErrors) {
    // The repeated key keeps its first place and takes its last value: "a" still comes before "b",
    // but holds 3.
    const auto repeated = yaml_to_json("a: 1\nb: [x, {c: null}]\na: 3\n");
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ(repeated->dump(), R"({"a":3,"b":["x",{"c":null}]})");

    const auto aliases = yaml_to_json("base: &b {x: 1, y: [2, 3]}\ncopy: *b\nscalar: &s 5\nagain: *s\n");
    ASSERT_TRUE(aliases) << aliases.error();
    EXPECT_EQ(aliases->dump(), R"({"base":{"x":1,"y":[2,3]},"copy":{"x":1,"y":[2,3]},"scalar":5,"again":5})");

    // A key that is not a scalar becomes its compact JSON text, so [1, 2] turns into "[1,2]".
    const auto complex_key = yaml_to_json("? [1, 2]\n: pair\n");
    ASSERT_TRUE(complex_key) << complex_key.error();
    EXPECT_EQ(complex_key->dump(), R"({"[1,2]":"pair"})");

    // Bytes that are not UTF-8 become U+FFFD, in values and in keys, so that the value writes.
    const auto bytes = yaml_to_json("a: x\xC6y\nb: \"\xFF\"\n? [\xC3]\n: 1\n");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->dump(), "{\"a\":\"x\uFFFDy\",\"b\":\"\uFFFD\",\"[\\\"\uFFFD\\\"]\":1}");

    // Input without any content is a null value, not an error.
    EXPECT_EQ(*yaml_to_json(""), Json(nullptr));
    EXPECT_EQ(*yaml_to_json("# only a comment\n"), Json(nullptr));
    EXPECT_EQ(*yaml_to_json("--- 5\n"), Json(5u));

    const auto unclosed = yaml_to_json("a: [1, 2\n");
    ASSERT_FALSE(unclosed);
    EXPECT_NE(unclosed.error().find("line"), std::string::npos) << unclosed.error();
    const auto two = yaml_to_json("a: 1\n---\nb: 2\n");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().find("more than one document"), std::string::npos) << two.error();
}

TEST(YamlJson, DeepNestingIsAnErrorNotACrash) {
    // Wraps "1" in `depth` pairs: nested(2, "[", "]") gives "[[1]]".
    auto nested = [](int depth, const char* open, const char* close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += "1";
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    const auto deep = yaml_to_json(nested(10'000, "[", "]"));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("nesting deeper than 128 levels"), std::string::npos) << deep.error();
    EXPECT_FALSE(yaml_to_json(nested(10'000, "{a: ", "}")));
    // The limit itself is accepted and one level more is refused, which pins the exact edge.
    EXPECT_TRUE(yaml_to_json(nested(vbase::kMaxJsonDepth, "[", "]")));
    EXPECT_FALSE(yaml_to_json(nested(vbase::kMaxJsonDepth + 1, "[", "]")));

    // Aliases cannot stack a shallow anchor into a deep value either.
    std::string stacked = "a0: &a0 [1]\n";
    // The first round adds "a1: &a1 [*a0]". Each line writes a single pair of brackets, yet its
    // value is one level deeper than the last: a1 has 2 levels and a199 would have 200.
    for (int i = 1; i < 200; ++i) stacked += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
    const auto stacked_value = yaml_to_json(stacked);
    ASSERT_FALSE(stacked_value);
    EXPECT_NE(stacked_value.error().find("nesting deeper"), std::string::npos) << stacked_value.error();
}

// One text serves both checks. Cut before "l5:", it keeps l0 to l4, which expand to 1 + 10 + 100 +
// 1,000 + 10,000 = 11,111 leaves.
TEST(YamlJson, AliasExpansionIsCapped) {
    // Each level refers to the one before ten times: 10^9 leaves from a few hundred bytes.
    std::string laughs = "l0: &l0 \"lol\"\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) laughs += (j ? ", *l" : "*l") + std::to_string(i - 1);
        laughs += "]\n";
    }
    const auto value = yaml_to_json(laughs);
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().find("expands beyond"), std::string::npos) << value.error();
    // Four levels stay well inside the cap.
    EXPECT_TRUE(yaml_to_json(laughs.substr(0, laughs.find("l5:"))));
}

}  // namespace
