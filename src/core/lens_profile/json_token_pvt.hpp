#pragma once
// The pieces shared by the two sources that the profile readers pull from: the head of the
// next JSON value, its description in error messages, and the JSON number grammar.
#include "vantorix_core/lens_profile/json_error.hpp"
#include "vbase/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_core::lens_profile::detail {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object, Other };

// A scalar is read whole into its token. For an array or object only the kind is known;
// the source's `enter()` steps inside.
struct Token {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0.0;
    std::string text;

    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
    double as_double() const {
        switch (kind) {
            case Kind::Unsigned: return static_cast<double>(unsigned_value);
            case Kind::Signed: return static_cast<double>(signed_value);
            default: return float_value;
        }
    }
};

// "integer `3`", "string \"x\"", "map", ...
std::string describe(const Token& token);

// A scalar token as a free JSON value, keeping the number kind.
vbase::Json scalar_to_json(Token&& token);

// A number at `begin` of `text` by the JSON grammar. Integers without fraction or exponent
// that fit 64 bits stay integers (unsigned when not negative); all others are doubles.
struct NumberScan {
    Token token;
    std::size_t end = 0;           // one past the number
    std::string error;             // empty on success
    std::size_t error_offset = 0;  // where the error lies
};
NumberScan scan_number(std::string_view text, std::size_t begin);

// A key of the interpolated-profile map: exactly one integer in JSON number syntax. A
// failure of the number grammar or of the i64 range carries the offset within the key
// where it lies; the others carry none.
struct KeyScan {
    std::int64_t value = 0;
    std::string error;  // empty on success
    std::optional<std::size_t> error_offset;
};
KeyScan scan_i64_key(std::string_view key);

inline constexpr std::string_view kKeyNotANumber = "invalid value: expected key to be a number in quotes";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// At most this many arrays and objects that are read into a record may be open at once.
inline constexpr std::size_t kMaxOpenLevels = 127;

}  // namespace vantorix_core::lens_profile::detail
