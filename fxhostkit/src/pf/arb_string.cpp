#include "fxhostkit/pf/arb_string.hpp"

#include "vbase/failure.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>

namespace fxhostkit::pf {

std::vector<std::uint8_t> encode_flat(std::string_view text) {
    std::vector<std::uint8_t> bytes(8 + text.size());
    std::uint64_t length = text.size();
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!text.empty()) std::memcpy(bytes.data() + 8, text.data(), text.size());
    return bytes;
}

std::size_t flat_size(std::string_view text) { return 8 + text.size(); }

std::optional<ArbString> decode_flat(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{bytes[i]} << (8 * i);
    if (length > bytes.size() - 8) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(bytes.data()) + 8, static_cast<std::size_t>(length));
    if (!is_utf8(text)) return std::nullopt;
    return ArbString{std::move(text)};
}

std::string encode_text_form(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "{\"val\":\"";
    out.reserve(out.size() + text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += "\"}";
    return out;
}

namespace {

// Follows the document's shape without building it: only the "val" member (or the single
// array element) is kept, so nesting elsewhere costs no memory.
class TextFormReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(Shape::Object); }
    bool start_array(std::size_t) override { return open(Shape::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        if (depth_ != 1) return true;
        expecting_val_ = key == "val";
        if (expecting_val_ && val_) return false;  // a repeated "val"
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<ArbString> result() && {
        if (shape_ == Shape::Array && elements_ != 1) return std::nullopt;
        if (!val_) return std::nullopt;
        return ArbString{std::move(*val_)};
    }

private:
    enum class Shape { None, Object, Array };

    // A value at the top level of the document, or a member or element of it.
    bool member(const std::string* text) {
        if (shape_ == Shape::Object) {
            if (!expecting_val_) return true;
            expecting_val_ = false;
            if (text == nullptr) return false;
            val_ = *text;
            return true;
        }
        if (++elements_ != 1 || text == nullptr) return false;
        val_ = *text;
        return true;
    }
    bool scalar(const std::string* text) {
        if (depth_ == 0) return false;
        return depth_ == 1 ? member(text) : true;
    }
    bool open(Shape shape) {
        if (depth_ == 0)
            shape_ = shape;
        else if (depth_ == 1 && !member(nullptr))
            return false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Shape shape_ = Shape::None;
    int depth_ = 0;
    bool expecting_val_ = false;
    std::size_t elements_ = 0;
    std::optional<std::string> val_;
};

}  // namespace

std::optional<ArbString> decode_text_form(std::string_view text) {
    if (!is_utf8(text)) return std::nullopt;
    TextFormReader reader;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true))
        return std::nullopt;
    return std::move(reader).result();
}

bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t min = 0, code = 0;
        if ((c & 0xE0) == 0xC0) extra = 1, min = 0x80, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, min = 0x800, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, min = 0x10000, code = c & 0x07;
        else return false;
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

ArbTextValue make_text_value(std::string_view text) {
    ArbTextValue value{text.size(), nullptr, text.size()};
    if (!text.empty()) {
        value.data = static_cast<char*>(std::malloc(text.size()));
        VCHECK(value.data != nullptr, "Out of memory for a text of {} bytes", text.size());
        std::memcpy(value.data, text.data(), text.size());
    }
    return value;
}

void free_text_value(ArbTextValue& value) {
    std::free(value.data);
    value = ArbTextValue{0, nullptr, 0};
}

std::string_view text_of(const ArbTextValue& value) {
    if (value.data == nullptr) return {};
    VCHECK(value.length <= value.capacity, "Damaged text value: length {} above capacity {}", value.length,
           value.capacity);
    return std::string_view(value.data, static_cast<std::size_t>(value.length));
}

}  // namespace fxhostkit::pf
