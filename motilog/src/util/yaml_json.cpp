/*
 * Reads one YAML document into a JSON value within limits on depth and size. yaml_to_json runs the
 * yaml-cpp parser, whose events drive JsonBuilder: open lists and maps wait on its stack, and each
 * finished node passes through complete, which charges its cost, stores it under its anchor and
 * hands it to its parent or to `result`. A broken limit throws Refused out through the parser, and
 * yaml_to_json turns that and the parser's own exceptions into the error text.
 */
#include "motilog/util/yaml_json.hpp"

#include "motilog/util/numbers.hpp"
#include "motilog/util/text.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace motilog::util {

namespace {

// What one node of the value takes at most: the value itself, its place in a list or map
// (a map's tree node and key) and the spare room of its container.
constexpr std::size_t kNodeCost = 128;
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

bool is_digits(std::string_view s, int base) {
    // No digits is no number: this keeps a lone "-" from being an integer and "1e" from being a
    // float.
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [base](char c) {
        if (c >= '0' && c <= '9') return c - '0' < base;
        return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    });
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t integer_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    const bool integer_digits = i > integer_start;
    std::size_t fraction_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t fraction_start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fraction_digits = i - fraction_start;
    }
    // "1." and ".5" pass; "." and "-." have no digit on either side and stay text.
    if (!integer_digits && fraction_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (!is_digits(s.substr(i), 10)) return false;
        return true;
    }
    return i == s.size();
}

vbase::Json unsigned_or_float(std::string_view digits, int base, bool negative) {
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (error == std::errc{} && end == digits.data() + digits.size()) {
        if (!negative) return magnitude;
        // The negative range reaches one further than the positive, to -9223372036854775808.
        // Subtracting from 0 wraps in unsigned arithmetic and the cast brings the sign back: 5
        // becomes 2^64 - 5, then -5.
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            return static_cast<std::int64_t>(0 - magnitude);
    }
    // Beyond 64 bits: a float, the nearest one for decimal digits.
    double value = 0.0;
    if (base == 10) {
        value = parse_f64(digits).value_or(0.0);
    } else {
        // Setting bit 0x20 lower-cases a hex letter, so 'F' and 'f' both give 15.
        for (const char c : digits) value = value * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return negative ? -value : value;
}

// The parser passes bytes through as they stand; texts in a value are UTF-8, so that any
// writer of it can write them.
std::string valid_text(const std::string& text) {
    if (!find_invalid_utf8(text)) return text;
    return utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

vbase::Json plain_scalar(const std::string& text) {
    const std::string_view s = text;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    if (s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty()) return nullptr;
    // The prefixes take no sign: "0o17" is 15, but "-0o17" fits none of the number forms below and
    // stays text.
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && is_digits(s.substr(2), 8)) return unsigned_or_float(s.substr(2), 8, false);
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && is_digits(s.substr(2), 16))
        return unsigned_or_float(s.substr(2), 16, false);
    {
        const bool signed_text = !s.empty() && (s[0] == '-' || s[0] == '+');
        const std::string_view digits = signed_text ? s.substr(1) : s;
        // Integers are tried before floats because is_core_float accepts "12" as well.
        if (is_digits(digits, 10)) return unsigned_or_float(digits, 10, s[0] == '-');
    }
    if (is_core_float(s)) {
        if (const auto value = parse_f64(s)) return *value;
    }
    {
        std::string_view body = s;
        bool negative = false;
        if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        if (body == ".inf" || body == ".Inf" || body == ".INF")
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        // Equal sizes mean that no sign was removed: ".nan" is a number, "-.nan" is text.
        if (body.size() == s.size() && (body == ".nan" || body == ".NaN" || body == ".NAN"))
            return std::numeric_limits<double>::quiet_NaN();
    }
    return valid_text(text);
}

// Carries a message out of the parser's callbacks, which return nothing. It is no YAML::Exception,
// so yaml_to_json catches it on its own.
struct Refused {
    std::string message;
};

[[noreturn]] void refuse(const YAML::Mark& mark, const std::string& what) {
    // yaml-cpp counts lines and columns from 0, the message from 1.
    throw Refused{fmt::format("yaml: error at line {}, column {}: {}", mark.line + 1, mark.column + 1, what)};
}

// Builds the value from the parser's events with a stack of its own, so that nothing
// recurses beyond the depth cap.
class JsonBuilder final : public YAML::EventHandler {
public:
    JsonBuilder(const YamlLimits& limits, std::size_t budget) : limits_(limits), budget_(budget) {}

    std::optional<vbase::Json> result;
    int documents = 0;

    void OnDocumentStart(const YAML::Mark& mark) override {
        // Refused at the start event, before any node of the second document could replace
        // `result`.
        if (++documents > 1) refuse(mark, "more than one document");
    }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { complete(mark, nullptr, anchor, 0, 0); }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        // An anchor is stored when its node completes, so an alias inside its own node, as in "&a
        // [*a]", finds nothing and no cycle can arise.
        const auto found = anchors_.find(anchor);
        if (found == anchors_.end()) refuse(mark, "alias to a node that is not complete");
        const Anchored& anchored = found->second;
        // Refused before the copy is made: a copy of a large value is the cost itself.
        if (anchored.cost + kNodeCost > budget_ - std::min(budget_, spent_))
            refuse(mark, fmt::format("the document expands beyond {} bytes", budget_));
        // The stored height lets complete check the depth the copy adds. A scalar has height 0, so
        // complete adds kNodeCost once more, which the check above allows for.
        complete(mark, anchored.value, 0, anchored.height, anchored.cost);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        // "!" is the tag of a quoted scalar, "?" that of a plain one.
        vbase::Json json = tag == "!" || tag == kStrTag ? vbase::Json(valid_text(value)) : plain_scalar(value);
        complete(mark, std::move(json), anchor, 0, value.size());
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, vbase::Json::array(), anchor, false);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, vbase::Json::object(), anchor, true);
    }
    void OnMapEnd() override { close(); }

private:
    // A list or map still being filled. `cost` sums its own node, its children and its key texts,
    // and `mark` is where it began, since the end events bring no position.
    struct Frame {
        vbase::Json value;
        bool is_map = false;
        std::optional<std::string> key;  // a map's key waiting for its value
        YAML::anchor_t anchor = 0;
        int height = 0;  // levels below this one
        std::size_t cost = 0;
        YAML::Mark mark;
    };
    struct Anchored {
        vbase::Json value;
        int height = 0;
        std::size_t cost = 0;
    };

    void charge(const YAML::Mark& mark, std::size_t cost) {
        spent_ += cost;
        if (spent_ > budget_) refuse(mark, fmt::format("the document expands beyond {} bytes", budget_));
    }

    void open(const YAML::Mark& mark, vbase::Json value, YAML::anchor_t anchor, bool is_map) {
        // The new level counts itself: with a max_depth of 2, the third open container is refused.
        if (static_cast<int>(stack_.size()) + 1 > limits_.max_depth)
            refuse(mark, fmt::format("nesting deeper than {} levels", limits_.max_depth));
        charge(mark, kNodeCost);
        stack_.push_back(Frame{std::move(value), is_map, std::nullopt, anchor, 0, kNodeCost, mark});
    }

    // complete charges the whole container again, hence the subtraction. A list of two one-byte
    // scalars costs 128 + 129 + 129 = 386: `spent_` drops by 386 and rises by it again, plus
    // another 386 if the list has an anchor. The frame is popped first so that the top of the
    // stack is the parent.
    void close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        // Its nodes were charged as they came.
        spent_ -= frame.cost;
        complete(frame.mark, std::move(frame.value), frame.anchor, frame.height + 1, frame.cost);
    }

    // A value is complete: remember it under its anchor and put it into its parent. `cost`
    // is what it takes; `height` its levels.
    void complete(const YAML::Mark& mark, vbase::Json value, YAML::anchor_t anchor, int height, std::size_t cost) {
        // Scalars arrive with the size of their text alone; lists and maps have a height of at
        // least 1 and were given their node cost in open.
        if (height == 0) cost += kNodeCost;
        charge(mark, cost);
        // Matters for aliases, which bring levels that never passed through open: a copy of height
        // 3 inside two open containers makes 5.
        if (static_cast<int>(stack_.size()) + height > limits_.max_depth)
            refuse(mark, fmt::format("nesting deeper than {} levels", limits_.max_depth));
        if (anchor != 0) {
            // The anchor keeps a copy of its own.
            charge(mark, cost);
            anchors_[anchor] = Anchored{value, height, cost};
        }
        if (stack_.empty()) {
            result = std::move(value);
            return;
        }
        Frame& parent = stack_.back();
        parent.height = std::max(parent.height, height);
        parent.cost += cost;
        if (!parent.is_map) {
            parent.value.push_back(std::move(value));
            return;
        }
        // A map's nodes come as key, value, key, value. The first is kept as text: 0x10 becomes
        // "16", an empty key "null" and [1, 2] "[1,2]".
        if (!parent.key) {
            parent.key = value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, vbase::Json::error_handler_t::replace);
            // The key's text is charged in addition to its node, and added to the parent's cost so
            // that close subtracts the same amount.
            charge(mark, parent.key->size());
            parent.cost += parent.key->size();
            return;
        }
        parent.value[*parent.key] = std::move(value);
        // With no key waiting, the next node is taken as a key again.
        parent.key.reset();
    }

    // A reference: the limits must outlive the builder.
    const YamlLimits& limits_;
    std::size_t budget_;
    std::size_t spent_ = 0;
    std::vector<Frame> stack_;
    std::map<YAML::anchor_t, Anchored> anchors_;
};

}  // namespace

vbase::Result<vbase::Json, std::string> yaml_to_json(std::string_view text, const YamlLimits& limits) {
    // With the default of 32 MiB, the text's length decides from 512 KiB up: 1 MiB of text may
    // take 64 MiB.
    const std::size_t budget = std::max(limits.max_bytes, text.size() * 64);
    std::istringstream in{std::string(text)};
    JsonBuilder builder(limits, budget);
    try {
        YAML::Parser parser(in);
        // Reading on after the first document is what lets OnDocumentStart see and refuse a
        // second.
        while (parser.HandleNextDocument(builder)) {
        }
    } catch (const Refused& refused) {
        return vbase::err(refused.message);
    } catch (const YAML::Exception& error) {
        return vbase::err(std::string(error.what()));
    }
    // No node came, as for an empty text or one of comments alone.
    if (!builder.result) return vbase::Json(nullptr);
    return std::move(*builder.result);
}

}  // namespace motilog::util
