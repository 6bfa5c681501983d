#include "avionlog/stream/predictor.hpp"

#include <numeric>

namespace avionlog {

namespace {

// Signed 64-bit arithmetic that wraps: done in unsigned, where overflow is defined.
std::int64_t add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t twice(std::int64_t a) { return add(a, a); }

// (p1 + p2) / 2 with the wrapped sum, truncating toward zero.
std::int64_t average(std::int64_t p1, std::int64_t p2) { return add(p1, p2) / 2; }

}  // namespace

std::string_view predictor_name(Predictor predictor) {
    // Indexed by the numeric id, so the order here must follow the enumerators of Predictor.
    static constexpr std::string_view names[kPredictorCount] = {
        "None",      "Previous",       "StraightLine", "Average2", "MinThrottle",       "Motor0",
        "Increment", "HomeCoordinates", "Around1500",  "VBatRef",  "LastMainFrameTime", "MinMotor"};
    const auto id = static_cast<std::size_t>(predictor);
    return id < kPredictorCount ? names[id] : "Unknown";
}

Fraction16 reduce(Fraction16 fraction) {
    // Tested first so that 0/0 also comes back unchanged; past this line the denominator is
    // nonzero and the gcd is at least 1.
    if (fraction.denominator == 0) return fraction;
    if (fraction.numerator == 0) return {0, 1};
    if (fraction.numerator == fraction.denominator) return {1, 1};
    const auto g = std::gcd(fraction.numerator, fraction.denominator);
    return {static_cast<std::uint16_t>(fraction.numerator / g), static_cast<std::uint16_t>(fraction.denominator / g)};
}

namespace stream::predictor {

History::History(std::size_t fields) : slots{std::vector<std::int64_t>(fields), std::vector<std::int64_t>(fields)}, current(fields) {}

void History::push_current() {
    // Swapping the two indexes avoids moving a row: with older 0 and newer 1, slot 0 becomes the
    // newer one and is overwritten, while slot 1 stays as the older. `current` keeps its values,
    // which the next frame still reads.
    std::swap(older, newer);
    slots[newer] = current;
}

void History::fill_with_current() {
    slots[0] = current;
    slots[1] = current;
}

Fraction16 add_wrapping(Fraction16 sum, Fraction16 step) {
    Fraction16 out;
    if (sum.denominator == step.denominator) {
        out = {static_cast<std::uint16_t>(sum.numerator + step.numerator), sum.denominator};
    } else {
        // The denominators differ here, so at least one is nonzero and g cannot be 0. For 3/1 +
        // 3/2, g is 1, the common denominator 2 and the sum 9/2.
        const auto g = std::gcd(step.denominator, sum.denominator);
        const auto common = static_cast<std::uint16_t>((step.denominator / g) * sum.denominator);
        // A denominator of 0 never arises from a valid step; it only guards the divisions.
        const auto scale = [common](std::uint16_t den) -> std::uint16_t {
            return den == 0 ? 0 : static_cast<std::uint16_t>(common / den);
        };
        out.numerator = static_cast<std::uint16_t>(static_cast<std::uint16_t>(sum.numerator * scale(sum.denominator)) +
                                                   static_cast<std::uint16_t>(step.numerator * scale(step.denominator)));
        out.denominator = common;
    }
    out = reduce(out);
    // apply_p_frame divides by this denominator, so 0 must not leave the function.
    if (out.denominator == 0) out = {0, 1};
    return out;
}

void apply_i_frame(std::span<const IFramePredictor> predictors, std::span<const std::int64_t> decoded, History& main) {
    for (const auto& p : predictors) {
        const auto d = decoded[p.field];
        // Reads the row in place: a source field handled earlier in the list gives this frame's
        // value, a later one still holds the previous frame's.
        main.current[p.field] =
            p.kind == IFramePredictor::Kind::Constant ? add(d, p.constant) : add(d, main.current[p.other_field]);
    }
}

void apply_p_frame(std::span<PFramePredictor> predictors, std::span<const std::int64_t> decoded, History& main) {
    const auto& p1_row = main.slots[main.newer];
    const auto& p2_row = main.slots[main.older];
    for (auto& p : predictors) {
        const auto i = p.field;
        const auto d = decoded[i];
        std::int64_t value = d;
        switch (p.kind) {
            case PFramePredictor::Kind::None: break;
            case PFramePredictor::Kind::Previous: value = add(d, p1_row[i]); break;
            // With p1 = 10, p2 = 4 and d = 1 this gives 1 + (20 - 4) = 17.
            case PFramePredictor::Kind::StraightLine: value = add(d, sub(twice(p1_row[i]), p2_row[i])); break;
            case PFramePredictor::Kind::Average2: value = add(d, average(p1_row[i], p2_row[i])); break;
            case PFramePredictor::Kind::Increment:
                if (main.current[i] != p.last) {
                    p.base = main.current[i];
                    p.step_sum = {0, 1};
                }
                p.step_sum = add_wrapping(p.step_sum, p.step);
                // The division drops the fraction from the value only; step_sum keeps it. A step
                // of 3/2 from base 0 gives 1, 3, 4, 6. The decoded value plays no part in this
                // kind.
                value = add(p.base, static_cast<std::int64_t>(p.step_sum.numerator / p.step_sum.denominator));
                p.last = value;
                break;
        }
        main.current[i] = value;
    }
}

void apply_g_frame(std::span<const GFramePredictor> predictors, std::span<const std::int64_t> decoded,
                   const std::int64_t (&home)[2], const History& main, History& gps) {
    for (const auto& p : predictors) {
        const auto d = decoded[p.field];
        std::int64_t value = d;
        switch (p.kind) {
            case GFramePredictor::Kind::None: break;
            case GFramePredictor::Kind::HomeCoordinates: value = add(d, home[p.argument]); break;
            // Takes the time from the main frame decoded last, or 0 if there was none yet.
            case GFramePredictor::Kind::LastMainFrameTime: value = add(d, main.current[p.argument]); break;
        }
        gps.current[p.field] = value;
    }
}

}  // namespace stream::predictor

}  // namespace avionlog
