#pragma once
// A pull reader over JSON text for the profile readers: one pass, no value tree, errors
// with the line and column where reading stopped.
#include "vantorix_core/lens_profile/json_token_pvt.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::lens_profile::detail {

class TextSource {
public:
    static constexpr bool kText = true;

    explicit TextSource(std::string_view text) : text_(text) {}

    // The head of the next value. Scalars are consumed whole; an array or object is only
    // recognised, and `enter()` must follow before its contents are read.
    vbase::Result<Token, JsonError> next();
    // Steps into the array or object that `next()` recognised; one level of the budget.
    vbase::Result<void, JsonError> enter();
    // Inside an array: true when an element follows; false once the array is closed.
    vbase::Result<bool, JsonError> array_next();
    // Inside an object: true with the next key (its ':' consumed); false once closed.
    vbase::Result<bool, JsonError> object_next_key(std::string& key);
    // After the single member of a variant object: its closing brace.
    vbase::Result<void, JsonError> end_variant_object();
    // Reads past the next value, which must be well-formed, at any depth and without using
    // the budget.
    vbase::Result<void, JsonError> skip();
    // After the profile: nothing but blanks, tabs, line feeds and carriage returns.
    vbase::Result<void, JsonError> finish();

    // An error about the value or key just read.
    JsonError error(std::string message) const { return at(mark_, std::move(message)); }
    // An array element beyond the places of a record.
    JsonError surplus() const { return at(pos_, "trailing characters"); }
    // An object without a member where a variant name was expected.
    JsonError empty_variant_object() const;
    // Interpolated-profile keys must be written without escapes.
    bool last_key_escaped() const { return key_escaped_; }
    // A key error at `offset` within the last key (`key`), or at its end.
    JsonError key_error(std::string_view key, std::string message, std::optional<std::size_t> offset) const;

private:
    JsonError at(std::size_t offset, std::string message) const;
    void skip_whitespace();
    vbase::Result<void, JsonError> parse_string(std::string* out);
    vbase::Result<void, JsonError> parse_literal(std::string_view literal);
    vbase::Result<void, JsonError> skip_scalar();
    vbase::Result<void, JsonError> skip_key_and_colon();
    vbase::Result<void, JsonError> read_colon();
    void close();

    std::string_view text_;
    std::size_t pos_ = 0;   // next unread byte
    std::size_t mark_ = 0;  // last byte of the value or key just read
    std::size_t open_ = 0;  // levels entered and not yet closed
    std::vector<bool> first_in_level_;
    std::size_t key_begin_ = 0;
    bool key_escaped_ = false;
    bool string_escaped_ = false;
    std::vector<std::uint8_t> skip_stack_;
};

}  // namespace vantorix_core::lens_profile::detail
