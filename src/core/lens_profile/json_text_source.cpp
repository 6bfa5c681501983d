/*
 * Reads JSON text in one forward pass: `pos_` moves over the bytes, and `mark_` remembers where
 * the last value or key ended so that a later error can point there. A caller takes the head of a
 * value with `next()`. For an array or object it then calls `enter()` and repeats `array_next()`
 * or `object_next_key()`, consuming one value after each true, until false reports that the level
 * was closed. `skip()` passes over a whole value with its own stack and leaves the level budget
 * alone. `finish()` comes last and accepts only whitespace.
 */
#include "vantorix_core/lens_profile/json_text_source_pvt.hpp"

namespace vantorix_core::lens_profile::detail {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";

// `skip()` stores one of these per open level; it decides which closing byte and which messages
// apply there.
constexpr std::uint8_t kInArray = 0;
constexpr std::uint8_t kInObject = 1;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `p` (at most `available` bytes), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
    const unsigned char c = p[0];
    std::size_t length = 0;
    // Only the second byte has a range that depends on the lead byte. E0 9F BF, for example, would
    // encode U+07FF, which fits in two bytes, so 0x9F is refused by the raised minimum 0xA0.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the 0 result
    // together with stray continuation bytes and 0xF5 and above.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) second_min = 0xA0;  // overlong
        if (c == 0xED) second_max = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) second_min = 0x90;  // overlong
        if (c == 0xF4) second_max = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before `p[1]` is read: a sequence cut off by the end of the text would otherwise
    // be read past its end.
    if (available < length) return 0;
    if (p[1] < second_min || p[1] > second_max) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(p[i])) return 0;
    }
    return length;
}

// Does not check `cp`; the caller has to rule out surrogates first, as `parse_string` does. U+00E9
// takes the two-byte branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Line and column are counted from the start of the text only when an error is built; normal
// reading tracks byte offsets alone.
JsonError TextSource::at(std::size_t offset, std::string message) const {
    return JsonError{std::move(message), text_position(text_, offset)};
}

void TextSource::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Expects `pos_` on the opening quote. On success `mark_` is on the closing quote and `pos_` one
// past it. A null `out` applies the same checks but stores nothing, which is how skipped strings
// are still validated.
vbase::Result<void, JsonError> TextSource::parse_string(std::string* out) {
    const std::size_t n = text_.size();
    ++pos_;  // the opening quote
    string_escaped_ = false;
    for (;;) {
        const std::size_t start = pos_;
        // Plain ASCII is gathered as a run and appended in one go; quotes, backslashes, control
        // characters and non-ASCII bytes end the run.
        while (pos_ < n) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if (out) out->append(text_.data() + start, pos_ - start);
        if (pos_ == n) return vbase::err(at(n, std::string(kEofString)));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            mark_ = pos_++;
            return {};
        }
        // Raw line feeds and tabs are refused here too; inside a string they have to be written as
        // escapes.
        if (c < 0x20) return vbase::err(at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
        if (c >= 0x80) {
            const std::size_t length =
                utf8_sequence_length(reinterpret_cast<const unsigned char*>(text_.data()) + pos_, n - pos_);
            if (length == 0) return vbase::err(at(pos_, "invalid unicode code point"));
            if (out) out->append(text_.data() + pos_, length);
            pos_ += length;
            continue;
        }
        // A backslash escape.
        string_escaped_ = true;
        ++pos_;
        if (pos_ == n) return vbase::err(at(n, std::string(kEofString)));
        // `pos_` is now past the escape letter, so the error for an unknown letter steps back by
        // one to point at it.
        const char escape = text_[pos_++];
        char plain = 0;
        switch (escape) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return vbase::err(at(pos_ - 1, "invalid escape"));
        }
        // The test is on `escape`, since `plain` is still 0 for 'u', whose code point takes up to
        // twelve bytes of text to work out.
        if (escape != 'u') {
            if (out) *out += plain;
            continue;
        }
        const auto read_hex4 = [&](std::uint32_t& value) -> vbase::Result<void, JsonError> {
            // `pos_` never exceeds `n`, so the subtraction cannot wrap. With fewer than four bytes
            // left the end of the text is reported, even if one of those bytes is not a hex digit.
            if (n - pos_ < 4) return vbase::err(at(n, std::string(kEofString)));
            value = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hex_value(text_[pos_]);
                if (digit < 0) return vbase::err(at(pos_, "invalid escape"));
                value = value * 16 + static_cast<std::uint32_t>(digit);
                ++pos_;
            }
            return {};
        };
        std::uint32_t cp = 0;
        VTRY_VOID(read_hex4(cp));
        // A low surrogate is valid only as the second half of a pair, which is read further down.
        // `pos_ - 1` is the last hex digit.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return vbase::err(at(pos_ - 1, "lone surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The length test has to come first, because the two lookups after it would otherwise
            // run past the text.
            if (n - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return vbase::err(at(pos_ - 1, "lone surrogate in hex escape"));
            }
            pos_ += 2;
            std::uint32_t low = 0;
            VTRY_VOID(read_hex4(low));
            if (low < 0xDC00 || low > 0xDFFF) return vbase::err(at(pos_ - 1, "lone surrogate in hex escape"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
    }
}

// Leaves `pos_` in place on failure and points at the first differing byte: "trux" fails at its x,
// "tr" at the end of the text. What follows the literal is not examined, so the x of "truex" is
// left for the next read to reject.
vbase::Result<void, JsonError> TextSource::parse_literal(std::string_view literal) {
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (pos_ + i >= text_.size()) return vbase::err(at(text_.size(), std::string(kEofValue)));
        if (text_[pos_ + i] != literal[i]) return vbase::err(at(pos_ + i, "invalid literal"));
    }
    mark_ = pos_ + literal.size() - 1;
    pos_ += literal.size();
    return {};
}

vbase::Result<Token, JsonError> TextSource::next() {
    skip_whitespace();
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofValue)));
    Token token;
    const char c = text_[pos_];
    switch (c) {
        case '{':
            token.kind = Kind::Object;
            // `pos_` stays on the bracket, because `enter()` is the one that steps over it and
            // charges the level.
            mark_ = pos_;
            return token;
        case '[':
            token.kind = Kind::Array;
            mark_ = pos_;
            return token;
        case '"':
            VTRY_VOID(parse_string(&token.text));
            token.kind = Kind::String;
            return token;
        case 't':
            VTRY_VOID(parse_literal("true"));
            token.kind = Kind::Bool;
            token.boolean = true;
            return token;
        case 'f':
            VTRY_VOID(parse_literal("false"));
            token.kind = Kind::Bool;
            return token;
        case 'n':
            // A fresh `Token` already has kind `Null`, so nothing needs to be set.
            VTRY_VOID(parse_literal("null"));
            return token;
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        NumberScan scan = scan_number(text_, pos_);
        // The scan was given the whole text, so its error offset can be used as it stands.
        if (!scan.error.empty()) return vbase::err(at(scan.error_offset, std::move(scan.error)));
        mark_ = scan.end - 1;
        pos_ = scan.end;
        return std::move(scan.token);
    }
    return vbase::err(at(pos_, "expected value"));
}

// Expects `pos_` on the opening bracket that `next()` recognised. With 127 levels open the next
// one is refused, and the error points at its bracket.
vbase::Result<void, JsonError> TextSource::enter() {
    mark_ = pos_;
    if (open_ >= kMaxOpenLevels) return vbase::err(at(pos_, std::string(kRecursionLimit)));
    ++open_;
    ++pos_;
    // The flag tells `array_next()` and `object_next_key()` that no comma is due before the first
    // member.
    first_in_level_.push_back(true);
    return {};
}

void TextSource::close() {
    // Leaving `mark_` on the closing bracket lets an error raised afterwards, such as one about a
    // missing member, point there.
    mark_ = pos_++;
    --open_;
    first_in_level_.pop_back();
}

// The previous element must have been consumed by the caller; otherwise its first byte is taken
// for the missing comma.
vbase::Result<bool, JsonError> TextSource::array_next() {
    skip_whitespace();
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofList)));
    const char c = text_[pos_];
    if (first_in_level_.back()) {
        // Cleared before the bracket test, so a first element that is only a comma, as in `[,`,
        // returns true here and then fails in the read of the value.
        first_in_level_.back() = false;
        if (c == ']') {
            close();
            return false;
        }
        return true;
    }
    if (c == ']') {
        close();
        return false;
    }
    if (c != ',') return vbase::err(at(pos_, "expected `,` or `]`"));
    ++pos_;
    skip_whitespace();
    // After a comma another element is due, so the end of the text is now reported as a missing
    // value and no longer as an open list.
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofValue)));
    if (text_[pos_] == ']') return vbase::err(at(pos_, "trailing comma"));
    return true;
}

vbase::Result<void, JsonError> TextSource::read_colon() {
    skip_whitespace();
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofObject)));
    if (text_[pos_] != ':') return vbase::err(at(pos_, "expected `:`"));
    ++pos_;
    return {};
}

// As with `array_next()`, the value of the previous key must have been consumed. `key` is cleared
// and refilled, so one buffer can serve a whole object.
vbase::Result<bool, JsonError> TextSource::object_next_key(std::string& key) {
    skip_whitespace();
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofObject)));
    const char c = text_[pos_];
    if (first_in_level_.back()) {
        first_in_level_.back() = false;
        if (c == '}') {
            close();
            return false;
        }
    } else {
        if (c == '}') {
            close();
            return false;
        }
        if (c != ',') return vbase::err(at(pos_, "expected `,` or `}`"));
        ++pos_;
        skip_whitespace();
        if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofObject)));
        if (text_[pos_] == '}') return vbase::err(at(pos_, "trailing comma"));
    }
    // Both branches above have made sure that `pos_` is still inside the text.
    if (text_[pos_] != '"') return vbase::err(at(pos_, "key must be a string"));
    key.clear();
    // The first byte after the quote, the base to which `key_error` adds an offset within the key.
    key_begin_ = pos_ + 1;
    VTRY_VOID(parse_string(&key));
    // Copied because the next string value resets `string_escaped_`, while `last_key_escaped()`
    // must go on answering for the key.
    key_escaped_ = string_escaped_;
    const std::size_t key_end = mark_;
    VTRY_VOID(read_colon());
    // An error raised right after this call points at the key's closing quote, not at the colon.
    mark_ = key_end;
    return true;
}

// To be called once the member's value has been read; closing the level here takes the place of a
// final `object_next_key()`.
vbase::Result<void, JsonError> TextSource::end_variant_object() {
    skip_whitespace();
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofObject)));
    const char c = text_[pos_];
    if (c == '}') {
        close();
        return {};
    }
    // A variant object holds exactly one member; a second one is not read.
    if (c == ',') return vbase::err(at(pos_, "expected value"));
    return vbase::err(at(pos_, "expected `,` or `}`"));
}

JsonError TextSource::empty_variant_object() const {
    // After `object_next_key()` has returned false, `mark_` is on the closing brace of the empty
    // object.
    return at(mark_, invalid_type(kDescribeObject, "variant identifier"));
}

JsonError TextSource::key_error(std::string_view, std::string message, std::optional<std::size_t> offset) const {
    // `offset` counts bytes of the decoded key, so it matches the text only for a key written
    // without escapes. Without an offset the error goes to the last byte marked.
    return at(offset ? key_begin_ + *offset : mark_, std::move(message));
}

vbase::Result<void, JsonError> TextSource::finish() {
    skip_whitespace();
    if (pos_ != text_.size()) return vbase::err(at(pos_, "trailing characters"));
    return {};
}

// Applies the same grammar as `next()` but builds no string. `pos_` must be inside the text and
// past any whitespace, which `skip()` ensures.
vbase::Result<void, JsonError> TextSource::skip_scalar() {
    const char c = text_[pos_];
    switch (c) {
        case '"': return parse_string(nullptr);
        case 't': return parse_literal("true");
        case 'f': return parse_literal("false");
        case 'n': return parse_literal("null");
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        NumberScan scan = scan_number(text_, pos_);
        if (!scan.error.empty()) return vbase::err(at(scan.error_offset, std::move(scan.error)));
        pos_ = scan.end;
        return {};
    }
    return vbase::err(at(pos_, "expected value"));
}

// Leaves `pos_` after the colon, where `skip()` expects a value. `key_begin_` and `key_escaped_`
// are not touched, so they still describe the last key that was really read.
vbase::Result<void, JsonError> TextSource::skip_key_and_colon() {
    skip_whitespace();
    if (pos_ == text_.size()) return vbase::err(at(pos_, std::string(kEofObject)));
    if (text_[pos_] != '"') return vbase::err(at(pos_, "key must be a string"));
    VTRY_VOID(parse_string(nullptr));
    return read_colon();
}

// Skipped values come from outside (user folders, host parameters) and may nest without
// bound, so the walk keeps its open levels on the heap instead of the call stack.
vbase::Result<void, JsonError> TextSource::skip() {
    const std::size_t n = text_.size();
    // A member, so its capacity is reused between calls. Clearing it drops levels left behind by a
    // call that failed midway.
    std::vector<std::uint8_t>& open = skip_stack_;
    open.clear();
    for (;;) {
        // The start of a value.
        skip_whitespace();
        if (pos_ == n) return vbase::err(at(pos_, std::string(kEofValue)));
        const char c = text_[pos_];
        // In `[1,{"a":2}]` the bracket opens an array level, 1 ends and the comma leads back here;
        // the brace opens an object level and passes `"a":`; after 2 the brace and the bracket
        // each pop a level, and the empty stack ends the call.
        if (c == '[' || c == '{') {
            const char closing = c == '[' ? ']' : '}';
            ++pos_;
            skip_whitespace();
            if (pos_ == n) return vbase::err(at(pos_, std::string(c == '[' ? kEofList : kEofObject)));
            // An empty array or object gets no level; it counts as a value that has just ended and
            // goes straight to the closing loop.
            if (text_[pos_] == closing) {
                ++pos_;
            } else {
                open.push_back(c == '[' ? kInArray : kInObject);
                if (c == '{') VTRY_VOID(skip_key_and_colon());
                continue;
            }
        } else {
            VTRY_VOID(skip_scalar());
        }
        // A value has ended: close levels until one has a further element.
        for (;;) {
            // The outermost value is complete. Whatever follows it is left unread for the caller.
            if (open.empty()) return {};
            skip_whitespace();
            const bool in_array = open.back() == kInArray;
            if (pos_ == n) return vbase::err(at(pos_, std::string(in_array ? kEofList : kEofObject)));
            const char d = text_[pos_];
            if (d == (in_array ? ']' : '}')) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (d != ',') return vbase::err(at(pos_, in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
            ++pos_;
            skip_whitespace();
            // At the end of the text this check lets go, and the next step reports it: the key
            // reader in an object, the start of the value loop in an array.
            if (pos_ < n && text_[pos_] == (in_array ? ']' : '}')) return vbase::err(at(pos_, "trailing comma"));
            if (!in_array) VTRY_VOID(skip_key_and_colon());
            break;
        }
    }
}

}  // namespace vantorix_core::lens_profile::detail
