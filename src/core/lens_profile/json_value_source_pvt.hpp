#pragma once
// A pull reader over a parsed JSON value for the profile readers, with the same interface
// as the text reader. Over a mutable value it moves texts and free values out; over a
// const value it copies them.
#include "vantorix_core/lens_profile/json_token_pvt.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantorix_core::lens_profile::detail {

// Whether `value` nests more than `limit` arrays and objects; walks without recursion.
bool nesting_exceeds(const vbase::Json& value, std::size_t limit);

template <typename J>
class ValueSource {
    static_assert(std::is_same_v<std::remove_const_t<J>, vbase::Json>);
    static constexpr bool kConsume = !std::is_const_v<J>;
    using Iterator = decltype(std::declval<J&>().begin());

public:
    static constexpr bool kText = false;

    explicit ValueSource(J& root) : current_(&root) {}

    vbase::Result<Token, JsonError> next() {
        Token token;
        J& v = *current_;
        switch (v.type()) {
            case vbase::Json::value_t::null:
            case vbase::Json::value_t::discarded: token.kind = Kind::Null; break;
            case vbase::Json::value_t::boolean:
                token.kind = Kind::Bool;
                token.boolean = v.template get<bool>();
                break;
            case vbase::Json::value_t::number_unsigned:
                token.kind = Kind::Unsigned;
                token.unsigned_value = v.template get<std::uint64_t>();
                break;
            case vbase::Json::value_t::number_integer:
                token.kind = Kind::Signed;
                token.signed_value = v.template get<std::int64_t>();
                break;
            case vbase::Json::value_t::number_float:
                token.kind = Kind::Float;
                token.float_value = v.template get<double>();
                break;
            case vbase::Json::value_t::string:
                token.kind = Kind::String;
                if constexpr (kConsume) {
                    token.text = std::move(v.template get_ref<std::string&>());
                } else {
                    token.text = v.template get_ref<const std::string&>();
                }
                break;
            case vbase::Json::value_t::array: token.kind = Kind::Array; break;
            case vbase::Json::value_t::object: token.kind = Kind::Object; break;
            case vbase::Json::value_t::binary: token.kind = Kind::Other; break;
        }
        return token;
    }

    vbase::Result<void, JsonError> enter() {
        if (levels_.size() >= kMaxOpenLevels) return vbase::err(error(std::string(kRecursionLimit)));
        levels_.push_back(Level{current_, current_->begin(), current_->end()});
        return {};
    }

    vbase::Result<bool, JsonError> array_next() {
        Level& level = levels_.back();
        if (level.it == level.end) {
            levels_.pop_back();
            return false;
        }
        current_ = &*level.it;
        ++level.it;
        return true;
    }

    vbase::Result<bool, JsonError> object_next_key(std::string& key) {
        Level& level = levels_.back();
        if (level.it == level.end) {
            levels_.pop_back();
            return false;
        }
        key = level.it.key();
        current_ = &level.it.value();
        ++level.it;
        return true;
    }

    // Only called for objects of exactly one member, which are then fully read.
    vbase::Result<void, JsonError> end_variant_object() {
        levels_.pop_back();
        return {};
    }

    // Nothing to read past: the value is released with its owner, unexamined.
    vbase::Result<void, JsonError> skip() { return {}; }

    // The current array, object or other non-scalar value as a free value.
    vbase::Result<vbase::Json, JsonError> take_free() {
        if (nesting_exceeds(*current_, kMaxOpenLevels - levels_.size())) {
            return vbase::err(error(std::string(kRecursionLimit)));
        }
        if constexpr (kConsume) {
            return std::move(*current_);
        } else {
            return vbase::Json(*current_);
        }
    }

    // Members of the current object, before `enter()`.
    std::size_t current_size() const { return current_->size(); }

    JsonError error(std::string message) const { return JsonError{std::move(message), std::nullopt}; }
    JsonError surplus() const {
        return error(invalid_length(levels_.back().container->size(), "fewer elements in array"));
    }
    JsonError empty_variant_object() const {
        return error(invalid_value(kDescribeObject, "map with a single key"));
    }
    bool last_key_escaped() const { return false; }
    // A key error with its position inside the key text, when it has one.
    JsonError key_error(std::string_view key, std::string message, std::optional<std::size_t> offset) const {
        if (!offset) return error(std::move(message));
        return JsonError{std::move(message), text_position(key, *offset)};
    }

private:
    struct Level {
        J* container;
        Iterator it;
        Iterator end;
    };

    J* current_;
    std::vector<Level> levels_;
};

}  // namespace vantorix_core::lens_profile::detail
