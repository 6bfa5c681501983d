// White_Space trimming, full lower-casing and the natural order of file names.
#include "motilog/util/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motilog::util::natural_order;
using motilog::util::natural_sort;
using motilog::util::to_lower;
using motilog::util::trim_ascii_white_space;
using motilog::util::trim_white_space;

TEST(Unicode, TrimsWhiteSpaceByTheUnicodeProperty) {
    struct Case {
        std::string text, unicode, ascii;
    };
    const Case cases[] = {
        {" \t\r\n\v\f1.5 \t", "1.5", "1.5"},
        {"\u30001.5\u3000", "1.5", "\u30001.5\u3000"},            // ideographic space
        {"\u00A0x\u0085", "x", "\u00A0x\u0085"},                  // no-break space, next line
        {"\u2028\u2003a b\u205F\u202F", "a b", "\u2028\u2003a b\u205F\u202F"},
        {"\u200Bx", "\u200Bx", "\u200Bx"},                        // zero width space is not White_Space
        {"\x1Cx", "\x1Cx", "\x1Cx"},                              // nor are the separator controls
        {"   ", "", ""},
        {"", "", ""},
        {" \xC2 ", "\xC2", "\xC2"},                               // a cut sequence is not white space
        {"\xE3\x80 x", "\xE3\x80 x", "\xE3\x80 x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_white_space(c.text), c.unicode);
        EXPECT_EQ(trim_ascii_white_space(c.text), c.ascii);
    }
}

TEST(Unicode, LowerCasesFullyInTheRootLocale) {
    EXPECT_EQ(to_lower("A001_C001.RMD"), "a001_c001.rmd");
    EXPECT_EQ(to_lower("\u0130"), "i\u0307");           // İ: i and a combining dot, not the Turkish ı rule
    EXPECT_EQ(to_lower("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C2");  // final sigma
    EXPECT_EQ(to_lower("\u1E9E.R3D"), "\u00DF.r3d");    // capital sharp s
    EXPECT_EQ(to_lower("CLIP\xFF"), "clip\uFFFD");
}

TEST(Unicode, NaturalOrder) {
    struct Case {
        std::string a, b;
    };
    // Each pair in ascending order.
    const Case ascending[] = {
        {"clip_9", "clip_10"},
        {"A001_C001_2.R3D", "A001_C001_10.R3D"},
        {"A001_C001.rmd", "A001_C001_001.R3D"},               // '.' is below '_'
        {"A001_C001_001.R3D", "A001_C001_002.R3D"},
        {"x19", "x105"},                                      // whole runs, not the digits after the first difference
        {"clip_\u0669", "clip_\u0661\u0660"},                 // Arabic-Indic 9 before 10
        {"clip_\u0669", "clip_10"},                           // compared by value across scripts
        {"clip_\u0661\u0660", "clip_11"},
        {"clip_\u216B", "clip_\u216C"},                       // Roman numerals are no digits: code points
        {"a01", "a1"},                                        // equal value, then the bytes
        {"a1", "a1b"},
        {"a", "a0"},
        {"a99999999999999999999999", "a100000000000000000000000"},  // beyond 64 bits
        {"B", "a"},
        {"", "0"},
    };
    for (const auto& c : ascending) {
        SCOPED_TRACE(c.a + " < " + c.b);
        EXPECT_TRUE(natural_order(c.a, c.b) < 0);
        EXPECT_TRUE(natural_order(c.b, c.a) > 0);
        EXPECT_TRUE(natural_order(c.a, c.a) == 0);
    }
}

TEST(Unicode, NaturalSortIsStableAndAscending) {
    std::vector<std::string> names = {"A001_C001_010.R3D", "A001_C001_2.R3D", "A001_C001.rmd", "A001_C001_1.R3D",
                                      "A001_C001_001.R3D"};
    natural_sort(names);
    const std::vector<std::string> expected = {"A001_C001.rmd", "A001_C001_001.R3D", "A001_C001_1.R3D",
                                               "A001_C001_2.R3D", "A001_C001_010.R3D"};
    EXPECT_EQ(names, expected);
}

}  // namespace
