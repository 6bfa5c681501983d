/*
 * Turns the text lines that open a log into a BlackboxHeader in two stages. read_header_lines
 * walks the lines: for each one classify picks a slot by name, parse_value reads the value through
 * LineReader, and commit stores it in HeaderLines. build_blackbox_header then checks the required
 * keys, pairs up the field lists and prepares the predictors. The Parse answers steer the first
 * stage: NoMatch makes the current line the end of the header, while NeedMore marks the whole
 * header incomplete. Field maps must be filled before the predictors that look fields up in them.
 */
#include "avionlog/stream/header.hpp"

#include "avionlog/stream/text_pvt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace avionlog::stream::header {

namespace {

using detail::is_utf8;
using detail::parse_decimal;

// A value parser's three answers: a value, no match (the header ends before this line), or
// needs more bytes (the bytes end inside the header).
enum class Parse : std::uint8_t { Value, NoMatch, NeedMore };

// Positions are indexes into the bytes. The parsers take `pos` by reference and move it only when
// they answer Value, leaving the closing '\n' for read_header_lines to check and step over. After
// NoMatch or NeedMore the position is where it was.
class LineReader {
public:
    // `memo` may be null, in which case each search scans the bytes directly. Both the bytes and
    // the memo are borrowed and must outlive the reader.
    LineReader(std::span<const std::uint8_t> bytes, TerminatorMemo* memo) : bytes_(bytes), memo_(memo) {}

    std::size_t size() const { return bytes_.size(); }
    std::uint8_t at(std::size_t i) const { return bytes_[i]; }
    // The view points into the file's bytes and the range is not checked here, so callers pass
    // positions that `find` returned or that they have already compared with the size.
    std::string_view view(std::size_t from, std::size_t to) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + from, to - from};
    }

    // The first `byte` at or after `from`, or nothing before the end of the bytes.
    std::optional<std::size_t> find(std::size_t from, std::uint8_t byte) const {
        // Covers a start at the very end, for example the element after a ',' that is the last
        // byte, so that no search begins outside the bytes.
        if (from >= bytes_.size()) return std::nullopt;
        const std::uint8_t* end = bytes_.data() + bytes_.size();
        const void* hit = memo_ ? memo_->find(bytes_.data() + from, end, byte)
                                : std::memchr(bytes_.data() + from, byte, bytes_.size() - from);
        if (!hit) return std::nullopt;
        return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes_.data());
    }

    // The same for '/', remembered: a header of many "P interval" lines must not search the
    // rest of the file again for each of them.
    std::optional<std::size_t> find_slash(std::size_t from) {
        // The remembered answer holds because one reader's lines are read front to back. With a
        // '/' found at 500, a search from 120 gets 500 again, while one from 501 scans anew. Going
        // backwards would break this, since an earlier '/' could be missed.
        if (slash_known_ && (!slash_ || *slash_ >= from)) return slash_;
        slash_ = find(from, '/');
        slash_known_ = true;
        return slash_;
    }

    // Text up to the next '\n', valid UTF-8.
    Parse text(std::size_t& pos, std::string& out) const {
        // The '\n' is looked for before the text is judged, so a line cut off by the end of the
        // bytes counts as incomplete even if its text is not valid UTF-8.
        const auto nl = find(pos, '\n');
        if (!nl) return Parse::NeedMore;
        const auto text = view(pos, *nl);
        if (!is_utf8(text)) return Parse::NoMatch;
        out.assign(text);
        pos = *nl;
        return Parse::Value;
    }

    // A decimal number that is the whole text up to the next '\n'.
    template <typename T>
    Parse number(std::size_t& pos, T& out) const {
        // Same order as in `text`: "12" at the end of the bytes is NeedMore, while "12x\n" is
        // NoMatch and ends the header before this line.
        const auto nl = find(pos, '\n');
        if (!nl) return Parse::NeedMore;
        const auto value = parse_decimal<T>(view(pos, *nl));
        if (!value) return Parse::NoMatch;
        out = *value;
        pos = *nl;
        return Parse::Value;
    }

    // Reads "0x" and hexadecimal digits up to the '\n'. The number is the bit pattern of a float,
    // not its value: "0x3F800000" becomes 1.0 once build_blackbox_header casts it. The prefix is
    // tested byte by byte so that bytes ending after "0" give NeedMore rather than NoMatch.
    Parse gyro_scale(std::size_t& pos, std::uint32_t& out) const {
        if (pos >= size()) return Parse::NeedMore;
        if (at(pos) != '0') return Parse::NoMatch;
        if (pos + 1 >= size()) return Parse::NeedMore;
        if (at(pos + 1) != 'x') return Parse::NoMatch;
        const auto nl = find(pos + 2, '\n');
        if (!nl) return Parse::NeedMore;
        const auto digits = view(pos + 2, *nl);
        if (digits.empty()) return Parse::NoMatch;
        std::uint64_t value = 0;
        for (const char c : digits) {
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return Parse::NoMatch;
            value = value * 16 + d;
            // Tested after each digit, so `value` is below 2^32 before the next multiplication and
            // the 64-bit sum cannot wrap. Leading zeros are accepted in any number.
            if (value > 0xFFFFFFFFu) return Parse::NoMatch;
        }
        out = static_cast<std::uint32_t>(value);
        pos = *nl;
        return Parse::Value;
    }

    // Accepts "a/b" or a single number. The fraction is tried first, and its search for '/' may
    // run past this line. Examples: "2/4" gives 1/2, and "16" gives 1/16.
    Parse p_interval(std::size_t& pos, Fraction16& out) {
        // a/b, searching the '/' to the end of the bytes.
        const auto slash = find_slash(pos);
        if (!slash) return Parse::NeedMore;
        const auto nl = find(*slash + 1, '\n');
        if (!nl) return Parse::NeedMore;
        // When the '/' found belongs to a later line, the text before it contains a '\n' and is no
        // number, so the fraction fails and the single number is tried from the unchanged `pos`.
        const auto a = parse_decimal<std::uint16_t>(view(pos, *slash));
        const auto b = a ? parse_decimal<std::uint16_t>(view(*slash + 1, *nl)) : std::nullopt;
        if (a && b) {
            // A zero denominator bypasses `reduce` and is kept, so that build_blackbox_header can
            // turn the header away with its own message.
            out = *b == 0 ? Fraction16{*a, 0} : reduce(Fraction16{*a, *b});
            pos = *nl;
            return Parse::Value;
        }
        // One number n, meaning 1/n.
        std::uint16_t n = 0;
        // A plain "0" gives 1/0 here, which the same denominator check rejects later.
        const auto single = number(pos, n);
        if (single == Parse::Value) out = Fraction16{1, n};
        return single;
    }

    // A list of elements separated by ','; each element ends at the next ',' or '\n',
    // which it does not consume.
    template <typename T, typename Element>
    Parse list(std::size_t& pos, std::vector<T>& out, Element element) const {
        // Cleared first, so an element refused at the start leaves an empty list. That suits a
        // line with no value at all: `pos` is then already on its '\n'.
        out.clear();
        auto end = element_end(pos);
        if (!end) return Parse::NeedMore;
        T value;
        if (!element(view(pos, *end), value)) return Parse::Value;  // empty list, nothing consumed
        out.push_back(std::move(value));
        std::size_t at_end = *end;
        while (at(at_end) == ',') {
            const auto next = element_end(at_end + 1);
            if (!next) return Parse::NeedMore;
            // For "1,2,x\n" with a number parser, the list becomes {1, 2} and `pos` stays on the
            // second ','. The caller finds no '\n' there, so the header ends before this line and
            // the list is dropped.
            if (!element(view(at_end + 1, *next), value)) break;  // the list ends before this ','
            out.push_back(std::move(value));
            at_end = *next;
        }
        pos = at_end;
        return Parse::Value;
    }

private:
    // With only one of the two terminators left in the bytes, that one ends the element. With
    // neither, the element may still be unfinished and the caller answers NeedMore.
    std::optional<std::size_t> element_end(std::size_t from) const {
        const auto comma = find(from, ',');
        const auto nl = find(from, '\n');
        if (comma && nl) return std::min(*comma, *nl);
        return comma ? comma : nl;
    }

    std::span<const std::uint8_t> bytes_;
    TerminatorMemo* memo_;
    // Tells "not searched yet" from "searched and none found", which an empty `slash_` alone could
    // not.
    bool slash_known_ = false;
    std::optional<std::size_t> slash_;
};

// An empty name is refused, so "a,,b" stops after "a" and the line does not count as a header
// line.
bool name_element(std::string_view text, std::string& out) {
    if (text.empty() || !is_utf8(text)) return false;
    out.assign(text);
    return true;
}
// Any nonzero number means signed, not just 1.
bool signed_element(std::string_view text, bool& out) {
    const auto v = parse_decimal<std::uint16_t>(text);
    if (!v) return false;
    out = *v != 0;
    return true;
}
// The range is tested before the cast, so an unknown id never becomes a Predictor. Such an id
// stops the list, which ends the header before this line.
bool predictor_element(std::string_view text, Predictor& out) {
    const auto v = parse_decimal<std::uint16_t>(text);
    if (!v || *v >= kPredictorCount) return false;
    out = static_cast<Predictor>(*v);
    return true;
}
// An id that from_header_id does not know stops the list in the same way as an unknown predictor.
bool encoding_element(std::string_view text, FieldEncoding& out) {
    const auto v = parse_decimal<std::uint16_t>(text);
    if (!v) return false;
    const auto encoding = FieldEncoding::from_header_id(*v);
    if (!encoding) return false;
    out = *encoding;
    return true;
}

// One line's value, parsed apart from `HeaderLines`: it is stored (by `commit`) only once
// the line's '\n' has been found.
struct LineValue {
    // Decides which of the value members below is filled and which one `commit` reads. The rest
    // keep their defaults.
    enum class Slot : std::uint8_t {
        Product, DataVersion, IInterval, PInterval, PRatio, Looptime, GyroScale, Names, Signed, Predictors,
        Encodings, Other
    };
    Slot slot = Slot::Other;
    char frame = 0;  // 'I', 'P', 'S', 'G', 'H' for the field lines
    std::string text;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    Fraction16 fraction;
    std::vector<std::string> names;
    std::vector<bool> flags;
    std::vector<Predictor> predictors;
    std::vector<FieldEncoding> encodings;
};

bool classify(std::string_view name, LineValue& line) {
    using S = LineValue::Slot;
    static constexpr std::pair<std::string_view, S> scalars[] = {
        {"Product", S::Product},       {"Data version", S::DataVersion}, {"I interval", S::IInterval},
        {"P interval", S::PInterval},  {"P ratio", S::PRatio},           {"looptime", S::Looptime},
        {"gyro_scale", S::GyroScale},
    };
    for (const auto& [key, slot] : scalars)
        if (name == key) {
            line.slot = slot;
            return true;
        }
    // "Field X name", "Field X signed", "Field X predictor", "Field X encoding".
    if (name.size() > 8 && name.substr(0, 6) == "Field " && name[7] == ' ' &&
        std::string_view("IPSGH").find(name[6]) != std::string_view::npos) {
        const auto what = name.substr(8);
        line.frame = name[6];
        if (what == "name") line.slot = S::Names;
        else if (what == "signed") line.slot = S::Signed;
        else if (what == "predictor") line.slot = S::Predictors;
        else if (what == "encoding") line.slot = S::Encodings;
        else return false;
        return true;
    }
    return false;
}

Parse parse_value(LineReader& reader, std::size_t& pos, LineValue& line) {
    using S = LineValue::Slot;
    switch (line.slot) {
        case S::Product:
        case S::DataVersion:
        case S::Other: return reader.text(pos, line.text);
        case S::IInterval: return reader.number(pos, line.i16);
        case S::PRatio: return reader.number(pos, line.u16);
        case S::Looptime: return reader.number(pos, line.u32);
        case S::GyroScale: return reader.gyro_scale(pos, line.u32);
        case S::PInterval: return reader.p_interval(pos, line.fraction);
        case S::Names: return reader.list(pos, line.names, name_element);
        case S::Signed: return reader.list(pos, line.flags, signed_element);
        case S::Predictors: return reader.list(pos, line.predictors, predictor_element);
        case S::Encodings: return reader.list(pos, line.encodings, encoding_element);
    }
    return Parse::NoMatch;
}

// Null is also the answer for frame 0, that is, for lines that are not field lines. `commit` uses
// the pointer only for the list slots, where null can only mean P.
FieldLines* field_lines(HeaderLines& lines, char frame) {
    switch (frame) {
        case 'I': return &lines.i;
        case 'S': return &lines.s;
        case 'G': return &lines.g;
        case 'H': return &lines.h;
        default: return nullptr;  // P: only its predictors and encodings are kept
    }
}

// Moves the value out of `line`, which must not be read afterwards. Each assignment replaces what
// an earlier line with the same name stored, so repeated lines do not add up.
void commit(HeaderLines& lines, std::string name, LineValue& line) {
    using S = LineValue::Slot;
    FieldLines* fields = field_lines(lines, line.frame);
    switch (line.slot) {
        case S::Product: lines.product = std::move(line.text); break;
        case S::DataVersion: lines.data_version = std::move(line.text); break;
        case S::Other: lines.other[std::move(name)] = std::move(line.text); break;
        case S::IInterval: lines.i_interval = line.i16; break;
        case S::PRatio: lines.p_ratio = line.u16; break;
        case S::Looptime: lines.looptime = line.u32; break;
        case S::GyroScale: lines.gyro_scale = line.u32; break;
        case S::PInterval: lines.p_interval = line.fraction; break;
        case S::Names:
            if (fields) fields->names = std::move(line.names);
            break;
        case S::Signed:
            if (fields) fields->signed_flags = std::move(line.flags);
            break;
        case S::Predictors:
            if (fields)
                fields->predictors = std::move(line.predictors);
            else
                lines.p_predictors = std::move(line.predictors);
            break;
        case S::Encodings:
            if (fields)
                fields->encodings = std::move(line.encodings);
            else
                lines.p_encodings = std::move(line.encodings);
            break;
    }
}

// Nothing is returned both for a missing key and for text that is not a number, so the caller
// reports the two alike.
std::optional<std::int64_t> other_i64(const std::unordered_map<std::string, std::string>& other, const char* key,
                                      bool up_to_comma = false) {
    const auto found = other.find(key);
    if (found == other.end()) return std::nullopt;
    std::string_view text = found->second;
    // "185,2000" is cut to "185". Without a comma, `find` gives npos and the whole text is kept.
    if (up_to_comma) text = text.substr(0, text.find(','));
    return parse_decimal<std::int64_t>(text);
}

// The home coordinate a G field names: the digit after its first '['; 0 without one.
std::uint64_t coordinate_index(std::string_view name) {
    const auto bracket = name.find('[');
    if (bracket == std::string_view::npos || bracket + 1 >= name.size()) return 0;
    const char c = name[bracket + 1];
    return (c >= '0' && c <= '9') ? static_cast<std::uint64_t>(c - '0') : 0;
}

// The fields of an S, G or H frame: as many as the shortest of its four lists. Each field's
// encoding joins the kind's list before `on_field` gets its definition.
template <typename OnField>
void walk_fields(FieldLines& lines, std::vector<FieldEncoding>& encodings, OnField on_field) {
    // Entries beyond the shortest list are ignored: four names with three signed flags give three
    // fields. One missing list therefore leaves the frame kind without fields.
    const std::size_t count =
        std::min({lines.names.size(), lines.signed_flags.size(), lines.encodings.size(), lines.predictors.size()});
    for (std::size_t k = 0; k < count; ++k) {
        append_grouped(encodings, lines.encodings[k]);
        on_field(FieldDefinition{std::move(lines.names[k]), k, lines.signed_flags[k], lines.predictors[k]});
    }
}

std::string not_implemented(Predictor predictor) {
    return fmt::format("not implemented: {}", predictor_name(predictor));
}
std::string not_implemented_predictor(Predictor predictor) {
    return fmt::format("not implemented: Predictor {}", predictor_name(predictor));
}

}  // namespace

// Keeps one remembered search per byte value, replaced whenever it cannot answer. Pointers are
// compared, so the buffer must stay in place while the memo is in use.
const std::uint8_t* TerminatorMemo::find(const std::uint8_t* from, const std::uint8_t* end, std::uint8_t byte) {
    Entry& entry = entries_[byte];
    // After a search from 10 that hit 40, a search from 25 is answered with 40, and one from 41
    // scans again. A search that found nothing answers every later start. A start before `from` is
    // scanned, since the gap was never looked at.
    if (entry.end == end && entry.from && entry.from <= from && (!entry.found || entry.found >= from)) return entry.found;
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
    scanned_ += static_cast<std::uint64_t>((hit ? hit + 1 : end) - from);
    entry = Entry{from, end, hit};
    return hit;
}

// Stores each line only once it is complete, so `lines` holds exactly the lines before the one
// that stopped the loop. `end` is that line's start when the header ended, or the size of the
// bytes when they ran out.
LinesRead read_header_lines(std::span<const std::uint8_t> bytes, std::vector<std::size_t>* line_starts,
                            const std::unordered_set<const std::uint8_t*>* known_incomplete,
                            TerminatorMemo* terminators) {
    LineReader reader(bytes, terminators);
    LinesRead out;
    std::size_t pos = 0;
    const auto incomplete = [&]() {
        out.incomplete = true;
        out.end = bytes.size();
        return std::move(out);
    };
    const auto ended = [&](std::size_t at) {
        out.end = at;
        return std::move(out);
    };
    while (true) {
        const std::size_t start = pos;
        // Tested before the start is recorded, so a line already known to be incomplete is not
        // listed a second time.
        if (known_incomplete && known_incomplete->contains(bytes.data() + start)) return incomplete();
        if (line_starts) line_starts->push_back(start);
        const std::size_t left = bytes.size() - pos;
        // Bytes that stop right after a complete line are still incomplete, because only a
        // following byte can show that the header is over.
        if (left == 0) return incomplete();
        if (bytes[pos] != 'H') return ended(start);
        if (left == 1) return incomplete();
        if (bytes[pos + 1] != ' ') return ended(start);
        if (left < 3) return incomplete();
        const auto colon = reader.find(pos + 2, ':');
        if (!colon) return incomplete();
        const auto name = reader.view(pos + 2, *colon);
        if (!is_utf8(name)) return ended(start);
        if (*colon + 1 >= bytes.size()) return incomplete();
        LineValue line;
        // The result is not needed: an unrecognised name leaves the slot at Other, which
        // parse_value reads as text.
        classify(name, line);
        pos = *colon + 1;
        switch (parse_value(reader, pos, line)) {
            case Parse::Value: break;
            case Parse::NoMatch: return ended(start);
            case Parse::NeedMore: return incomplete();
        }
        if (pos >= bytes.size()) return incomplete();
        // Only a list can stop short of its '\n'. The other parsers end on it whenever they answer
        // Value.
        if (bytes[pos] != '\n') return ended(start);
        commit(out.lines, std::string(name), line);
        ++pos;
    }
}

// Turns one encoding per field into groups. If a kind holds at most three fields, five in a row
// give counts 3 and 2. Encodings that are not groups get an entry each, and so does a group kind
// that returns after a different one.
void append_grouped(std::vector<FieldEncoding>& list, FieldEncoding encoding) {
    if (encoding.is_group() && !list.empty() && list.back().kind == encoding.kind &&
        list.back().count < encoding.max_count()) {
        ++list.back().count;
        return;
    }
    // Whatever count the argument came with is ignored, since each call stands for one field.
    encoding.count = 1;
    list.push_back(encoding);
}

float gyro_scale_from_raw(float raw) {
    const float deg_to_rad = std::bit_cast<float>(std::uint32_t{0x3C8EFA35});
    const float micro = std::bit_cast<float>(std::uint32_t{0x358637BD});
    // The product is rounded to single precision before the second factor is applied. Merging the
    // two constants could change the last bits of the result.
    const float radians = raw * deg_to_rad;
    return radians * micro;
}

// Takes the lines by value and moves their strings out. The first failing check returns its
// message, so the order of the checks decides which problem is reported.
vbase::Result<BlackboxHeader, std::string> build_blackbox_header(HeaderLines lines) {
    if (!lines.product) return vbase::err(std::string("Product"));
    if (!lines.data_version) return vbase::err(std::string("Data version"));
    if (!lines.i_interval) return vbase::err(std::string("I interval"));
    if (!lines.p_interval) return vbase::err(std::string("P interval"));
    if (!lines.gyro_scale) return vbase::err(std::string("gyro_scale"));
    if (!lines.looptime) return vbase::err(std::string("looptime"));
    if (lines.p_interval->denominator == 0) return vbase::err(std::string("P interval with denominator 0"));

    BlackboxHeader h;
    h.product = std::move(*lines.product);
    h.data_version = std::move(*lines.data_version);
    h.i_interval = *lines.i_interval;
    h.p_interval = *lines.p_interval;
    h.looptime = *lines.looptime;
    h.p_ratio = lines.p_ratio.value_or(1);
    h.raw_gyro_scale = std::bit_cast<float>(*lines.gyro_scale);
    h.gyro_scale = gyro_scale_from_raw(h.raw_gyro_scale);

    const std::size_t i_count = std::min({lines.i.names.size(), lines.i.signed_flags.size(), lines.i.encodings.size(),
                                          lines.p_encodings.size()});
    for (std::size_t k = 0; k < i_count; ++k) {
        append_grouped(h.i_encodings, lines.i.encodings[k]);
        append_grouped(h.p_encodings, lines.p_encodings[k]);
        FieldDefinition def{std::move(lines.i.names[k]), k, lines.i.signed_flags[k], Predictor::None};
        // The map gets a copy before the definition is moved into the vector. When a name occurs
        // twice, the vector keeps both fields and the map points to the later one.
        h.i_field_map[def.name] = def;
        h.i_fields.push_back(std::move(def));
    }

    for (std::size_t k = 0; k < lines.i.predictors.size(); ++k) {
        const auto id = lines.i.predictors[k];
        // Starts as the constant 0, which is also the finished form of Predictor::None.
        IFramePredictor p{IFramePredictor::Kind::Constant, 0, 0, k};
        switch (id) {
            case Predictor::None: break;
            case Predictor::Around1500: p.constant = 1500; break;
            case Predictor::MinThrottle:
            case Predictor::VBatRef:
            case Predictor::MinMotor: {
                const char* key = id == Predictor::MinThrottle ? "minthrottle"
                                  : id == Predictor::VBatRef   ? "vbatref"
                                                               : "motorOutput";
                // Only the motor value may be followed by a comma and more text. For the other two
                // keys the whole text must be a number.
                const auto value = other_i64(lines.other, key, id == Predictor::MinMotor);
                if (!value) return vbase::err(fmt::format("{} for {}", key, predictor_name(id)));
                p.constant = *value;
                break;
            }
            case Predictor::Motor0: {
                const auto motor = h.i_field_map.find("motor[0]");
                if (motor == h.i_field_map.end()) return vbase::err(std::string("motor[0] for Motor0"));
                p.kind = IFramePredictor::Kind::OtherField;
                p.other_field = motor->second.index;
                break;
            }
            default: return vbase::err(not_implemented(id));
        }
        h.i_predictors.push_back(p);
    }

    for (std::size_t k = 0; k < lines.p_predictors.size(); ++k) {
        const auto id = lines.p_predictors[k];
        PFramePredictor p;
        p.field = k;
        switch (id) {
            case Predictor::None: p.kind = PFramePredictor::Kind::None; break;
            case Predictor::Previous: p.kind = PFramePredictor::Kind::Previous; break;
            case Predictor::StraightLine: p.kind = PFramePredictor::Kind::StraightLine; break;
            case Predictor::Average2: p.kind = PFramePredictor::Kind::Average2; break;
            case Predictor::Increment:
                if (h.p_interval.numerator == 0) return vbase::err(std::string("P interval with numerator 0 for Increment"));
                p.kind = PFramePredictor::Kind::Increment;
                // The inverse of the P interval: 1/16 becomes a step of 16/1. The numerator turns
                // into the divisor, hence the zero check before it.
                p.step = Fraction16{h.p_interval.denominator, h.p_interval.numerator};
                break;
            default: return vbase::err(not_implemented_predictor(id));
        }
        h.p_predictors.push_back(p);
    }

    std::optional<std::string> limit;
    const auto note_limit = [&limit](std::string text) {
        if (!limit) limit = std::move(text);
    };
    walk_fields(lines.s, h.s_encodings, [&](FieldDefinition def) {
        h.s_field_map[def.name] = def;
        h.s_fields.push_back(std::move(def));
    });
    // A G field the decoder cannot predict makes the G frames unreadable, not the log: they
    // are still decoded, to be passed over.
    walk_fields(lines.g, h.g_encodings, [&](FieldDefinition def) {
        // Every G field gets an entry, even one that sets skip_gps_frames, so g_predictors stays
        // in line with g_fields.
        GFramePredictor p{GFramePredictor::Kind::None, 0, def.index};
        switch (def.predictor) {
            case Predictor::None: break;
            case Predictor::HomeCoordinates:
                p.kind = GFramePredictor::Kind::HomeCoordinates;
                p.argument = coordinate_index(def.name);
                // There are two home coordinates.
                if (p.argument > 1) h.skip_gps_frames = true;
                break;
            case Predictor::LastMainFrameTime: {
                const auto time = h.i_field_map.find("time");
                if (time == h.i_field_map.end()) h.skip_gps_frames = true;
                p.kind = GFramePredictor::Kind::LastMainFrameTime;
                p.argument = time == h.i_field_map.end() ? 0 : time->second.index;
                break;
            }
            default: h.skip_gps_frames = true;
        }
        h.g_predictors.push_back(p);
        h.g_field_map[def.name] = def;
        h.g_fields.push_back(std::move(def));
    });
    walk_fields(lines.h, h.h_encodings, [&](FieldDefinition def) {
        if (def.predictor != Predictor::None) note_limit(not_implemented_predictor(def.predictor));
        h.h_predictors.push_back(HFramePredictor{def.index});
        // The key is copied into the map before the definition is moved, so `def.name` is still
        // intact when it is used.
        h.h_field_map[def.name] = std::move(def);
    });
    // The first limit found, in field order.
    if (limit) return vbase::err(std::move(*limit));

    h.other_headers = std::move(lines.other);
    return h;
}

}  // namespace avionlog::stream::header
