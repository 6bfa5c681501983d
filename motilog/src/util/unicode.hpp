#pragma once
// Unicode rules of the readers, through ICU: White_Space trimming, full lower-casing and the
// natural order of file names.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::util {

// Without leading and trailing characters of the Unicode White_Space property (blank, tab,
// line feed, vertical tab, form feed, carriage return, U+0085, U+00A0, U+3000, ...). Bytes
// that are not valid UTF-8 are not white space.
std::string_view trim_white_space(std::string_view text);

// Without leading and trailing ASCII white space: blank, tab, line feed, vertical tab, form
// feed and carriage return.
std::string_view trim_ascii_white_space(std::string_view text);

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇", "Σ" at a word's end "ς");
// invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view text);

// Natural order of two UTF-8 texts, character by character: runs of digits (characters
// with a decimal digit value, in any script) compare by their value, anything else by code
// point; texts equal this way are ordered by their bytes. "clip_9" < "clip_10", and
// "A001_C001.rmd" < "A001_C001_001.R3D".
std::strong_ordering natural_order(std::string_view a, std::string_view b);

// Sorts ascending in natural order, keeping the order of equal texts.
void natural_sort(std::vector<std::string>& texts);

}  // namespace motilog::util
