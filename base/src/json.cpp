#include "vbase/json.hpp"

#include "vbase/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace vbase {

namespace {

// Builds the value as the library's own parser does, but appends each member where that
// parser looks every earlier member up first, which is quadratic in the members of an
// object. Repeated names are settled when the object closes, with the same outcome: the
// member stays where its name first came and takes the value that came last.
class Builder {
public:
    explicit Builder(int max_depth) : max_depth_(max_depth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(Json::string_t& name) {
        Json::object_t& members = *stack_.back()->get_ptr<Json::object_t*>();
        members.emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        return true;
    }
    bool end_object() {
        settle_repeated_names(*stack_.back()->get_ptr<Json::object_t*>());
        stack_.pop_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // The parser's message may end by quoting the token it was reading, which may be most of
    // the text (a string that never closes): the quote is bounded, and the message gives the
    // byte offset where the parser stopped (`position` counts the characters read, the failing
    // one or the end included). A message without a quote is the parser's own.
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) {
        constexpr std::string_view kQuote = "; last read: '";
        const std::string_view what = e.what();
        const auto quote = what.find(kQuote);
        const std::size_t at = position > 0 ? position - 1 : 0;
        error_ = quote == std::string_view::npos
                     ? log::bounded_quote(what)
                     : fmt::format("{}{}{}' at byte {}", what.substr(0, quote), kQuote, log::bounded_quote(last_token), at);
        return false;
    }

    Json& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (stack_.back()->is_array()) {
            Json::array_t& elements = *stack_.back()->get_ptr<Json::array_t*>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        // Copying and destroying nested values recurses.
        if (stack_.size() >= static_cast<std::size_t>(max_depth_)) {
            error_ = fmt::format("JSON nested deeper than {} levels", max_depth_);
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }

    static void settle_repeated_names(Json::object_t& object) {
        // By position: the map's own operator[] takes a name.
        Json::object_t::Container& members = object;
        if (members.size() < 2) return;
        std::vector<std::size_t> order(members.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
        std::vector<bool> dropped(members.size(), false);
        bool any = false;
        for (std::size_t run = 0; run < order.size();) {
            std::size_t end = run + 1;
            while (end < order.size() && members[order[end]].first == members[order[run]].first) ++end;
            if (end - run > 1) {
                any = true;
                members[order[run]].second = std::move(members[order[end - 1]].second);
                for (std::size_t i = run + 1; i < end; ++i) dropped[order[i]] = true;
            }
            run = end;
        }
        if (!any) return;
        Json::object_t kept;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!dropped[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
        }
        object = std::move(kept);
    }

    int max_depth_;
    Json root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::string error_;
};

}  // namespace

void append_member(Json& object, std::string name, Json value) {
    if (object.is_null()) object = Json::object();
    Json::object_t& members = object.get_ref<Json::object_t&>();
    members.Container::emplace_back(std::move(name), std::move(value));
}

Result<Json, std::string> parse_json(std::string_view text, int max_depth) {
    // The parser stops at a NUL as at the end of the text; JSON allows none anywhere.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return err(fmt::format("invalid character NUL at byte {}", nul));
    Builder builder(max_depth);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return err(builder.error());
    } catch (const Json::exception& e) {
        return err(log::bounded_quote(e.what()));
    }
    return std::move(builder.root());
}

}  // namespace vbase
