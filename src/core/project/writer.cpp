/*
 * Turns a JSON value into text by walking it recursively and appending to a single string.
 * Containers and floats are laid out here, while keys and other scalars go through the library's
 * own `dump`. Pretty and compact output share this walk and differ only in the blanks and line
 * feeds. An exception from the library ends the walk, and the caller gets its message instead of
 * partial text.
 */
#include "vantorix_core/project/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace vantorix_core::project {

namespace {

// Magnitudes written positionally; outside them the exponent form is shorter to read.
constexpr double kPositionalFrom = 1e-4;
constexpr double kPositionalBelow = 1e16;
constexpr std::size_t kInitialCapacity = 128;

}  // namespace

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const double magnitude = std::abs(value);
    // Zero is below the positional range and needs its own test, or it would come out as "0e0".
    // Negative zero takes this branch too and becomes "-0.0".
    if (magnitude == 0.0 || (magnitude >= kPositionalFrom && magnitude < kPositionalBelow)) {
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
        out += text;
        // Shortest digits of a whole number have no point: 30.0 gives "30". Without the suffix it
        // would read back as an integer, which strict integer tests tell apart from a float.
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // "1.5e-07" -> "1.5e-7", "1e+16" -> "1e16".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    out += text.substr(0, e + 1);
    // `i` walks over the exponent: a minus is kept, a plus dropped, then leading zeros are skipped
    // up to the last digit. So "1e-05" becomes "1e-5".
    std::size_t i = e + 1;
    if (text[i] == '-') out += '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    out += text.substr(i);
}

namespace {

class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) { out_.reserve(kInitialCapacity); }

    // `depth` is the level of the value itself; its members are indented one level deeper and its
    // closing bracket returns to `depth`. The opening bracket gets no indentation, as it follows
    // its key or the separator already written.
    void write(const vbase::Json& value, std::size_t depth) {
        switch (value.type()) {
            case vbase::Json::value_t::object: {
                if (value.empty()) {
                    out_ += "{}";
                    return;
                }
                out_ += '{';
                bool first = true;
                for (const auto& [key, member] : value.items()) {
                    separate(first, depth + 1);
                    // A key is written like any other text.
                    out_ += vbase::Json(key).dump();
                    out_ += pretty_ ? ": " : ":";
                    write(member, depth + 1);
                }
                close(depth, '}');
                return;
            }
            case vbase::Json::value_t::array: {
                if (value.empty()) {
                    out_ += "[]";
                    return;
                }
                out_ += '[';
                bool first = true;
                for (const vbase::Json& element : value) {
                    separate(first, depth + 1);
                    write(element, depth + 1);
                }
                close(depth, ']');
                return;
            }
            case vbase::Json::value_t::number_float: append_json_float(out_, value.get<double>()); return;
            // Null, booleans, integers and texts: the library's own text, which throws for a
            // text that is not UTF-8.
            default: out_ += value.dump(); return;
        }
    }

    // Moves the text out, so a writer serves for one document.
    std::string take() { return std::move(out_); }

private:
    // Called before each member or element, so no comma trails the last one. `first` belongs to
    // the calling container, which keeps nested lists from disturbing the outer one's commas.
    void separate(bool& first, std::size_t depth) {
        if (!first) out_ += ',';
        first = false;
        if (pretty_) {
            out_ += '\n';
            out_.append(2 * depth, ' ');
        }
    }

    void close(std::size_t depth, char bracket) {
        if (pretty_) {
            out_ += '\n';
            out_.append(2 * depth, ' ');
        }
        out_ += bracket;
    }

    bool pretty_;
    std::string out_;
};

vbase::Result<std::string, std::string> write_json(const vbase::Json& value, bool pretty) {
    // `dump` throws for text that is not valid UTF-8, in keys as well as values; the text built so
    // far is then dropped with the writer.
    try {
        Writer writer(pretty);
        writer.write(value, 0);
        return writer.take();
    } catch (const vbase::Json::exception& e) {
        return vbase::err(std::string(e.what()));
    }
}

}  // namespace

vbase::Result<std::string, std::string> write_pretty_json(const vbase::Json& value) { return write_json(value, true); }

vbase::Result<std::string, std::string> write_compact_json(const vbase::Json& value) {
    return write_json(value, false);
}

vbase::Json json_f32(float value) {
    if (!std::isfinite(value)) return vbase::Json(nullptr);
    char buffer[32];
    // The digits are chosen for a float and then read as a double. Widening 0.1f directly would
    // give 0.10000000149011612, and the writer would print all of those digits.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0.0;
    std::from_chars(buffer, end, widened);
    return vbase::Json(widened);
}

}  // namespace vantorix_core::project
