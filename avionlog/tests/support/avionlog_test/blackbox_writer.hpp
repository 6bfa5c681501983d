/*
 * Builds flight logs in memory whose decoded values are known in advance. A LogLayout describes
 * the fields, header_text turns it into header lines, and BlackboxWriter puts those lines in its
 * buffer on construction and then appends one frame per call. A main or GPS frame method subtracts
 * its prediction, clamps the delta with `representable`, passes the deltas to encode_fields and
 * answers the values a reader should get. Predictions come from state left by earlier calls (the
 * last two main rows, the home position, the last time), so the order of calls shapes the bytes.
 * synthetic_flight_log drives the writer up to a wanted size, and csv_export renders rows as text
 * on its own.
 */
#pragma once
// A black-box log writer for tests, fuzz seeds and benchmarks: header lines from field
// lists, then I, P, S, G, H and E frames from field values, each encoded with the inverse
// of the decoder's encodings and predictors. It keeps its own copy of the predictor state,
// written from the format's rules rather than from the decoder.
//
// `intra`/`inter`/`gps` take the values wanted and answer the values the frame carries:
// the same, except where the encoding cannot hold the delta (it is clamped), a Null field
// (delta 0) or an Increment field (its count), so tests compare the decoder with these.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avionlog_test {

// These numbers are written as they are into the "encoding" header lines, so they belong to the
// format and cannot be renumbered.
enum Enc : int { SignedVB = 0, UnsignedVB = 1, Neg14 = 3, Tag8_8SVB = 6, Tag2_3S32 = 7, Tag8_4S16 = 8, Null = 9 };
// Each frame kind applies its own subset: `i_base` handles MinThrottle, Motor0, Around1500,
// VBatRef and MinMotor; `inter` handles Previous, StraightLine, Average2 and Increment; `gps`
// handles HomeCoord and LastMainTime. Outside its subset a predictor counts as PNone, with base 0.
enum Pred : int {
    PNone = 0, Previous = 1, StraightLine = 2, Average2 = 3, MinThrottle = 4, Motor0 = 5, Increment = 6,
    HomeCoord = 7, Around1500 = 8, VBatRef = 9, LastMainTime = 10, MinMotor = 11
};

struct MainField {
    std::string name;
    // Goes into the header only; the bytes of a frame depend on the encoding, not on this flag.
    bool is_signed = true;
    int i_predictor = PNone;
    int i_encoding = SignedVB;
    int p_predictor = Previous;
    int p_encoding = SignedVB;
};

struct OtherField {  // S, G and H fields
    std::string name;
    bool is_signed = true;
    // Applied in G frames only. `slow` and `home` write the value itself, though the header still
    // announces the number set here.
    int predictor = PNone;
    int encoding = SignedVB;
};

struct LogLayout {
    std::vector<MainField> main;
    std::vector<OtherField> slow, gps, home;
    std::string product = "Blackbox flight data recorder by test";
    // Either "n/d" or a plain number n, which the writer reads as 1/n. Increment fields step by
    // the reciprocal.
    std::string p_interval = "1/1";
    std::string gyro_scale = "0x3f800000";
    std::vector<std::pair<std::string, std::string>> extra;  // other lines, in order
    std::string line_end = "\n";
};

// G fields whose prediction the decoder cannot make: a home coordinate beyond the two there
// are, and predictors that G frames do not take.
inline std::vector<OtherField> unpredictable_gps_fields() {
    // `gps` still takes such fields: coordinate 7 falls back to the first home value and the other
    // two get base 0. Its answers for them show the writer's fallback, not a prediction by the
    // format.
    return {OtherField{"GPS_coord[7]", true, HomeCoord, SignedVB}, OtherField{"GPS_coord[0]", true, Previous, SignedVB},
            OtherField{"GPS_speed", false, StraightLine, UnsignedVB}};
}

// Nothing is escaped, so a field name with a comma in it would become two items and shift the list
// against its sister lines.
inline std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out;
}

inline std::string header_text(const LogLayout& l) {
    std::string out;
    const auto line = [&](const std::string& name, const std::string& value) {
        out += "H " + name + ":" + value + l.line_end;
    };
    line("Product", l.product);
    line("Data version", "2");
    line("I interval", "32");
    line("P interval", l.p_interval);
    // The six main lists go through this one loop, so they agree in length and order, and item i
    // of each describes field i.
    const auto main_list = [&](auto get) {
        std::vector<std::string> items;
        for (const auto& f : l.main) items.push_back(get(f));
        return join(items);
    };
    line("Field I name", main_list([](const MainField& f) { return f.name; }));
    line("Field I signed", main_list([](const MainField& f) { return std::string(f.is_signed ? "1" : "0"); }));
    line("Field I predictor", main_list([](const MainField& f) { return std::to_string(f.i_predictor); }));
    line("Field I encoding", main_list([](const MainField& f) { return std::to_string(f.i_encoding); }));
    line("Field P predictor", main_list([](const MainField& f) { return std::to_string(f.p_predictor); }));
    line("Field P encoding", main_list([](const MainField& f) { return std::to_string(f.p_encoding); }));
    const auto other_lists = [&](const char* kind, const std::vector<OtherField>& fields) {
        // A kind without fields gets no lines at all, rather than lines with empty lists.
        if (fields.empty()) return;
        std::vector<std::string> names, flags, predictors, encodings;
        for (const auto& f : fields) {
            names.push_back(f.name);
            flags.push_back(f.is_signed ? "1" : "0");
            predictors.push_back(std::to_string(f.predictor));
            encodings.push_back(std::to_string(f.encoding));
        }
        line(std::string("Field ") + kind + " name", join(names));
        line(std::string("Field ") + kind + " signed", join(flags));
        line(std::string("Field ") + kind + " predictor", join(predictors));
        line(std::string("Field ") + kind + " encoding", join(encodings));
    };
    other_lists("S", l.slow);
    other_lists("G", l.gps);
    other_lists("H", l.home);
    line("looptime", "250");
    line("gyro_scale", l.gyro_scale);
    for (const auto& [name, value] : l.extra) line(name, value);
    return out;
}

// Wrapping signed 64-bit arithmetic.
inline std::int64_t wadd(std::int64_t a, std::int64_t b) {
    // The sum is made on unsigned values, where overflow is defined to wrap; on signed ones it
    // would be undefined. INT64_MAX plus 1 thus gives INT64_MIN.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wsub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

class Bytes {
public:
    std::vector<std::uint8_t> data;
    void byte(std::uint8_t b) { data.push_back(b); }
    // Writes seven bits per byte, lowest first, with the top bit set while more follow. 300
    // becomes 0xAC 0x02; the largest value takes five bytes.
    void uvb(std::uint32_t v) {
        while (v >= 0x80) {
            byte(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<std::uint8_t>(v));
    }
    // Zigzag mapping keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3. The shift by 31
    // gives all ones for a negative value, so the XOR flips its bits: -300 becomes 599, written as
    // 0xD7 0x04.
    void svb(std::int32_t v) {
        uvb((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31));
    }
    void text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
};

// The delta an encoding can carry closest to `d`.
inline std::int64_t representable(int encoding, std::int64_t d) {
    // The casts in encode_fields drop high bits silently, so deltas have to pass through here
    // first. The frame methods add the clamped delta back to the prediction to learn what the
    // frame carries.
    switch (encoding) {
        case SignedVB:
        case Tag8_8SVB: return std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX);
        case UnsignedVB: return std::clamp<std::int64_t>(d, 0, UINT32_MAX);
        // The range is the mirror image of a signed 14-bit one because the negated delta is what
        // gets stored.
        case Neg14: return std::clamp<std::int64_t>(d, -8191, 8192);
        case Tag2_3S32: return std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX);
        case Tag8_4S16: return std::clamp<std::int64_t>(d, INT16_MIN, INT16_MAX);
        // With no bytes to carry a delta, the field's value is the prediction itself.
        case Null: return 0;
        default: return d;
    }
}

// Counts two's complement bytes, so the sign bit needs room: 127 takes one byte, 128 takes two.
inline int tag2_width(std::int64_t v) {  // bytes of layout 3
    if (v >= -128 && v <= 127) return 1;
    if (v >= -32768 && v <= 32767) return 2;
    if (v >= -8388608 && v <= 8388607) return 3;
    return 4;
}

// Encodes deltas with per-field encodings, grouping consecutive fields as the header does.
inline void encode_fields(Bytes& out, const std::vector<int>& encodings, const std::vector<std::int64_t>& d) {
    std::size_t i = 0;
    while (i < d.size()) {
        const int e = encodings[i];
        // The most fields that one group of this encoding can hold. Five Tag8_4S16 fields in a row
        // become a group of four and a group of one; a field with another encoding ends the group
        // early.
        const std::size_t limit = e == Tag8_8SVB ? 8 : e == Tag2_3S32 ? 3 : e == Tag8_4S16 ? 4 : 1;
        std::size_t n = 1;
        while (n < limit && i + n < d.size() && encodings[i + n] == e) ++n;
        std::vector<std::int64_t> g(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(i + n));
        switch (e) {
            case SignedVB: out.svb(static_cast<std::int32_t>(g[0])); break;
            case UnsignedVB: out.uvb(static_cast<std::uint32_t>(g[0])); break;
            // Stores the negated delta in 14 bits: -5 is stored as 5, and 5 as 0x3FFB, which uvb
            // writes as 0xFB 0x7F.
            case Neg14: out.uvb(static_cast<std::uint16_t>(-g[0]) & 0x3FFF); break;
            case Null: break;
            case Tag8_8SVB:
                // A lone field has no header byte and is a plain signed value, even when it is
                // zero.
                if (n == 1) {
                    out.svb(static_cast<std::int32_t>(g[0]));
                } else {
                    // Bit k says that field k is not zero, and only those fields follow. {0, 7, 0,
                    // -1} gives header 0x0A, then 0x0E and 0x01; a group of zeros is a single
                    // 0x00.
                    std::uint8_t header = 0;
                    for (std::size_t k = 0; k < n; ++k)
                        if (g[k] != 0) header |= static_cast<std::uint8_t>(1u << k);
                    out.byte(header);
                    for (std::size_t k = 0; k < n; ++k)
                        if (g[k] != 0) out.svb(static_cast<std::int32_t>(g[k]));
                }
                break;
            case Tag2_3S32: {
                // The layouts below hold three values, so a shorter group is filled up with zeros
                // that belong to no field.
                g.resize(3, 0);
                const auto fits = [&](std::int64_t lo, std::int64_t hi) {
                    return std::all_of(g.begin(), g.end(), [&](std::int64_t v) { return v >= lo && v <= hi; });
                };
                const auto u = [](std::int64_t v, unsigned bits) {
                    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & ((1u << bits) - 1));
                };
                // Takes the first layout that holds all three values, with its number in the top
                // two bits of the first byte. {1, -2, 0} fits two bits each and becomes 0x18; {3,
                // -8, 7} needs four bits each and becomes 0x43 0x87.
                if (fits(-2, 1)) {
                    out.byte(static_cast<std::uint8_t>(u(g[0], 2) << 4 | u(g[1], 2) << 2 | u(g[2], 2)));
                } else if (fits(-8, 7)) {
                    out.byte(static_cast<std::uint8_t>(0x40 | u(g[0], 4)));
                    out.byte(static_cast<std::uint8_t>(u(g[1], 4) << 4 | u(g[2], 4)));
                } else if (fits(-32, 31)) {
                    out.byte(static_cast<std::uint8_t>(0x80 | u(g[0], 6)));
                    out.byte(u(g[1], 6));
                    out.byte(u(g[2], 6));
                } else {
                    // Each value has its own width here, stored as width - 1 in two bits, the
                    // first value lowest. {-300, 5, 70000} has widths 2, 1 and 3, so the lead is
                    // 0xE1, followed by D4 FE, 05 and 70 11 01, low byte first.
                    std::uint8_t lead = 0xC0;
                    for (int k = 0; k < 3; ++k) lead |= static_cast<std::uint8_t>((tag2_width(g[k]) - 1) << (2 * k));
                    out.byte(lead);
                    for (int k = 0; k < 3; ++k)
                        for (int b = 0; b < tag2_width(g[k]); ++b)
                            out.byte(static_cast<std::uint8_t>(static_cast<std::uint64_t>(g[k]) >> (8 * b)));
                }
                break;
            }
            case Tag8_4S16: {
                g.resize(4, 0);
                std::uint8_t header = 0;
                // Values are collected as nibbles, high one first, since they may straddle bytes.
                // {0, 3, -100, 1000} has codes 0 to 3 and header 0xE4; its nibbles 3, 9C and 03E8
                // pack into 39 C0 3E 80, where the last 0 only fills the byte.
                std::vector<std::uint8_t> nibbles;
                for (int k = 0; k < 4; ++k) {
                    const auto v = static_cast<std::uint64_t>(g[k]);
                    int code = 0, count = 0;
                    if (g[k] == 0) code = 0, count = 0;
                    else if (g[k] >= -8 && g[k] <= 7) code = 1, count = 1;
                    else if (g[k] >= -128 && g[k] <= 127) code = 2, count = 2;
                    else code = 3, count = 4;
                    header |= static_cast<std::uint8_t>(code << (2 * k));
                    for (int c = count - 1; c >= 0; --c) nibbles.push_back(static_cast<std::uint8_t>((v >> (4 * c)) & 0xF));
                }
                out.byte(header);
                for (std::size_t k = 0; k < nibbles.size(); k += 2)
                    out.byte(static_cast<std::uint8_t>(nibbles[k] << 4 | (k + 1 < nibbles.size() ? nibbles[k + 1] : 0)));
                break;
            }
        }
        i += n;
    }
}

// Each frame method expects one value per field of its kind, in layout order, since the index also
// selects the field description.
class BlackboxWriter {
public:
    explicit BlackboxWriter(LogLayout layout) : l_(std::move(layout)) {
        const auto n = l_.main.size();
        rows_[0].assign(n, 0);
        rows_[1].assign(n, 0);
        current_.assign(n, 0);
        gps_.assign(l_.gps.size(), 0);
        inc_.assign(n, IncrementState{});
        const auto slash = l_.p_interval.find('/');
        if (slash == std::string::npos) {
            p_num_ = 1, p_den_ = static_cast<std::uint16_t>(std::stoi(l_.p_interval));
        } else {
            p_num_ = static_cast<std::uint16_t>(std::stoi(l_.p_interval.substr(0, slash)));
            p_den_ = static_cast<std::uint16_t>(std::stoi(l_.p_interval.substr(slash + 1)));
        }
        // When a name occurs twice the later value wins for predictions, although the header
        // contains both lines.
        for (const auto& [k, v] : l_.extra) other_[k] = v;
        out_.text(header_text(l_));
    }

    const LogLayout& layout() const { return l_; }
    // Gives direct access to the buffer. Changes made here, like bytes added through `raw`, do not
    // touch the predictor state that later frames build on.
    std::vector<std::uint8_t>& bytes() { return out_.data; }
    void raw(const std::vector<std::uint8_t>& b) { out_.data.insert(out_.data.end(), b.begin(), b.end()); }

    std::vector<std::int64_t> intra(std::vector<std::int64_t> v) {
        std::vector<std::int64_t> d(v.size());
        std::vector<int> enc;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const auto& f = l_.main[i];
            enc.push_back(f.i_encoding);
            // The base is read before current_[i] is replaced. Motor0 therefore sees this frame's
            // value for a motor[0] at a lower index, and the previous frame's value otherwise.
            const std::int64_t base = i_base(i);
            d[i] = representable(f.i_encoding, wsub(v[i], base));
            current_[i] = wadd(d[i], base);
        }
        // Filling both rows cuts the history before this frame: StraightLine and Average2 both
        // predict exactly these values in the next P frame. It also makes `newer_` irrelevant
        // here.
        rows_[0] = rows_[1] = current_;
        out_.byte('I');
        encode_fields(out_, enc, d);
        return current_;
    }

    std::vector<std::int64_t> inter(std::vector<std::int64_t> v) {
        std::vector<std::int64_t> d(v.size());
        std::vector<int> enc;
        const auto& p1 = rows_[newer_];
        const auto& p2 = rows_[1 - newer_];
        for (std::size_t i = 0; i < v.size(); ++i) {
            const auto& f = l_.main[i];
            enc.push_back(f.p_encoding);
            // The wanted value is ignored and the delta is 0. count_on has to run while
            // current_[i] still holds the previous frame's value, as it continues from there.
            if (f.p_predictor == Increment) {
                d[i] = 0;
                current_[i] = count_on(i);
                continue;
            }
            std::int64_t base = 0;
            if (f.p_predictor == Previous) base = p1[i];
            // Extends the last step: after 100 and 110 the prediction is 120, so a wanted 123
            // costs a delta of 3.
            if (f.p_predictor == StraightLine) base = wsub(wadd(p1[i], p1[i]), p2[i]);
            // The sum may wrap, and the division rounds toward zero: -1 and -2 average to -1.
            if (f.p_predictor == Average2) base = wadd(p1[i], p2[i]) / 2;
            d[i] = representable(f.p_encoding, wsub(v[i], base));
            current_[i] = wadd(d[i], base);
        }
        // Flipping first makes the copy land on the older row, which becomes the newest without
        // moving the other. `p1` and `p2` refer to these rows, so this has to wait until the loop
        // is done.
        newer_ = 1 - newer_;
        rows_[newer_] = current_;
        out_.byte('P');
        encode_fields(out_, enc, d);
        return current_;
    }

    std::vector<std::int64_t> slow(std::vector<std::int64_t> v) {
        std::vector<int> enc;
        for (std::size_t i = 0; i < v.size(); ++i) {
            enc.push_back(l_.slow[i].encoding);
            v[i] = representable(enc.back(), v[i]);
        }
        out_.byte('S');
        encode_fields(out_, enc, v);
        return v;
    }

    std::vector<std::int64_t> gps(std::vector<std::int64_t> v) {
        std::vector<int> enc;
        std::vector<std::int64_t> d(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const auto& f = l_.gps[i];
            enc.push_back(f.encoding);
            std::int64_t base = 0;
            // Still 0 if no home frame was written before this one.
            if (f.predictor == HomeCoord) base = home_[coordinate(f.name)];
            // The time of the latest main frame as carried, after clamping, or 0 before the first
            // one.
            if (f.predictor == LastMainTime) base = current_[time_field()];
            d[i] = representable(f.encoding, wsub(v[i], base));
            gps_[i] = wadd(d[i], base);
        }
        out_.byte('G');
        encode_fields(out_, enc, d);
        return gps_;
    }

    void home(std::vector<std::int64_t> v) {
        std::vector<int> enc;
        for (std::size_t i = 0; i < v.size(); ++i) {
            enc.push_back(l_.home[i].encoding);
            v[i] = representable(enc.back(), v[i]);
        }
        // Kept after clamping, so GPS deltas start from the position a reader sees. A home frame
        // with any other number of values is written but leaves the position alone.
        if (v.size() == 2) home_[0] = v[0], home_[1] = v[1];
        out_.byte('H');
        encode_fields(out_, enc, v);
    }

    void event_log_end() {
        out_.byte('E');
        out_.byte(0xFF);
        // The length of 10 leaves out the literal's closing zero, which the next line writes as a
        // byte of its own.
        out_.text(std::string("End of log", 10));
        out_.byte(0);
    }
    // Neither a count nor a length is written, so a reader must know from the type how many values
    // follow.
    void event_u(std::uint8_t type, std::vector<std::uint32_t> values) {
        out_.byte('E');
        out_.byte(type);
        for (const auto v : values) out_.uvb(v);
    }

private:
    // The count is base + num / den, with the fraction reduced after each step. `last` is the
    // latest answer, used to notice that another frame has set the field.
    struct IncrementState {
        std::int64_t base = 0, last = 0;
        std::uint16_t num = 0, den = 1;
    };

    std::int64_t i_base(std::size_t i) const {
        switch (l_.main[i].i_predictor) {
            case MinThrottle: return std::stoll(other_.at("minthrottle"));
            case VBatRef: return std::stoll(other_.at("vbatref"));
            case MinMotor: return std::stoll(other_.at("motorOutput"));  // stops at the ','
            case Around1500: return 1500;
            case Motor0: return current_[index_of("motor[0]")];
            default: return 0;
        }
    }
    std::size_t index_of(const std::string& name) const {
        // An unknown name gives 0, the first field, rather than an error.
        std::size_t found = 0;
        for (std::size_t i = 0; i < l_.main.size(); ++i)
            if (l_.main[i].name == name) found = i;  // the last one, as a name map keeps it
        return found;
    }
    std::size_t time_field() const { return index_of("time"); }
    // Looks only at the character after the bracket: '1' selects the second coordinate, anything
    // else the first.
    static std::size_t coordinate(const std::string& name) {
        const auto b = name.find('[');
        return b != std::string::npos && b + 1 < name.size() && name[b + 1] == '1' ? 1 : 0;
    }

    // The count an Increment field takes: step = the P interval's reciprocal, added as a
    // fraction whose 16-bit terms wrap.
    std::int64_t count_on(std::size_t i) {
        auto& c = inc_[i];
        if (current_[i] != c.last) c.base = current_[i], c.num = 0, c.den = 1;
        // The interval is turned over: "2/3" steps by 3/2, so from 0 the answers are 1, 3, 4, 6.
        const std::uint16_t sn = p_den_, sd = p_num_;
        std::uint16_t num, den;
        if (c.den == sd) {
            num = static_cast<std::uint16_t>(c.num + sn), den = sd;
        } else {
            // Euclid's algorithm: `a` ends as the greatest common divisor, which gives the least
            // common denominator for the sum.
            std::uint16_t a = sd, b = c.den;
            while (b) { const std::uint16_t t = a % b; a = b; b = t; }
            den = static_cast<std::uint16_t>((sd / a) * c.den);
            num = static_cast<std::uint16_t>(static_cast<std::uint16_t>(c.num * (den / c.den)) +
                                             static_cast<std::uint16_t>(sn * (den / sd)));
        }
        // Reached when the 16-bit sum wraps to 0. With "1/32" the step is 32, so after 2048 P
        // frames in a row the numerator is 65536, which wraps, and the count drops back to its
        // base.
        if (num == 0) {
            den = 1;
        } else {
            std::uint16_t a = num, b = den;
            while (b) { const std::uint16_t t = a % b; a = b; b = t; }
            num = static_cast<std::uint16_t>(num / a), den = static_cast<std::uint16_t>(den / a);
        }
        c.num = num, c.den = den;
        // Only the answer loses the fraction; num and den keep it for the next step.
        c.last = wadd(c.base, num / den);
        return c.last;
    }

    LogLayout l_;
    Bytes out_;
    // rows_ holds the two latest main rows, the newer at index newer_. current_ is filled in place
    // while a main frame is written and keeps its values until the next one.
    std::vector<std::int64_t> rows_[2], current_, gps_;
    int newer_ = 1;
    std::vector<IncrementState> inc_;
    std::int64_t home_[2] = {0, 0};
    std::uint16_t p_num_ = 1, p_den_ = 1;
    std::map<std::string, std::string> other_;
};

// The CSV export of a log: header pairs, the header row, then one row per main frame.
inline std::string csv_export(const std::vector<std::pair<std::string, std::string>>& pairs,
                              const std::vector<std::string>& names,
                              const std::vector<std::vector<std::int64_t>>& rows) {
    std::string out;
    // Quotes inside a name or value are not doubled; the text goes out as it is.
    for (const auto& [k, v] : pairs) out += "\"" + k + "\",\"" + v + "\"\n";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
    out += "\n";
    for (const auto& row : rows) {
        // Values are separated by a comma and a space, but the names above by a comma alone, which
        // matters when files are compared byte for byte.
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + std::to_string(row[i]);
        out += "\n";
    }
    return out;
}

}  // namespace avionlog_test

namespace avionlog_test {

// A flight log of 40 fields at 4 kHz, as a flight controller writes it: an I frame every
// 32 frames, P frames in between, until the log holds at least `bytes`.
inline std::vector<std::uint8_t> synthetic_flight_log(std::size_t bytes) {
    LogLayout l;
    l.p_interval = "1/1";
    l.extra = {{"Firmware revision", "Synthetic 1.0"}, {"acc_1G", "2048"}, {"minthrottle", "1070"}};
    const auto add = [&](const std::string& name, int i_pred, int i_enc, int p_pred, int p_enc) {
        l.main.push_back(MainField{name, true, i_pred, i_enc, p_pred, p_enc});
    };
    add("loopIteration", PNone, UnsignedVB, Increment, Null);
    add("time", PNone, UnsignedVB, StraightLine, SignedVB);
    for (int k = 0; k < 3; ++k) add("axisP[" + std::to_string(k) + "]", PNone, SignedVB, Previous, SignedVB);
    for (int k = 0; k < 3; ++k) add("axisI[" + std::to_string(k) + "]", PNone, SignedVB, Previous, Tag2_3S32);
    for (int k = 0; k < 3; ++k) add("axisD[" + std::to_string(k) + "]", PNone, SignedVB, Previous, SignedVB);
    // Together with setpoint this makes a run of eight Tag8_4S16 fields in P frames, written as
    // two full groups of four.
    for (int k = 0; k < 4; ++k) add("rcCommand[" + std::to_string(k) + "]", PNone, SignedVB, Previous, Tag8_4S16);
    for (int k = 0; k < 4; ++k) add("setpoint[" + std::to_string(k) + "]", PNone, SignedVB, Previous, Tag8_4S16);
    add("vbatLatest", PNone, Neg14, Previous, Tag8_8SVB);
    add("amperageLatest", PNone, SignedVB, Previous, Tag8_8SVB);
    add("rssi", PNone, UnsignedVB, Previous, Tag8_8SVB);
    for (int k = 0; k < 3; ++k) add("gyroADC[" + std::to_string(k) + "]", PNone, SignedVB, Average2, SignedVB);
    for (int k = 0; k < 3; ++k) add("accSmooth[" + std::to_string(k) + "]", PNone, SignedVB, Average2, SignedVB);
    for (int k = 0; k < 8; ++k) add("debug[" + std::to_string(k) + "]", PNone, SignedVB, Average2, SignedVB);
    // The motors have to stay last, because the loop below finds them as the final four values.
    for (int k = 0; k < 4; ++k) add("motor[" + std::to_string(k) + "]", MinThrottle, UnsignedVB, Average2, SignedVB);
    BlackboxWriter w(l);
    std::vector<std::int64_t> v(l.main.size(), 0);
    // A xorshift generator: the start must not be zero, or it would yield zeros forever. Its fixed
    // value makes equal sizes give equal logs.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto noise = [&](int spread) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<std::int64_t>(state % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
    };
    // The size includes the header and is checked before each frame, so the last frame and the end
    // event can go beyond `bytes`. If the header alone is large enough, no main frame is written.
    for (std::int64_t frame = 0; w.bytes().size() < bytes; ++frame) {
        v[0] = frame;
        v[1] = frame * 250;  // 4 kHz, in microseconds
        for (std::size_t k = 2; k < v.size(); ++k) v[k] = std::clamp<std::int64_t>(v[k] + noise(6), -2000, 2000);
        for (std::size_t k = v.size() - 4; k < v.size(); ++k) v[k] = 1070 + std::abs(v[k]) % 900;
        if (frame % 32 == 0)
            w.intra(v);
        else
            w.inter(v);
    }
    w.event_log_end();
    // `bytes` answers a reference to a member of the local writer, so without the move the whole
    // log would be copied.
    return std::move(w.bytes());
}

}  // namespace avionlog_test
