#pragma once
// The predictors of black-box logs, prepared once per log from the header's predictor
// lines, and their application to the decoded values of one frame. Every sum, difference
// and product is signed 64-bit and wraps around.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace avionlog {

// The ids of the predictor lines ("Field I predictor" …).
enum class Predictor : std::uint8_t {
    None = 0,
    Previous = 1,
    StraightLine = 2,
    Average2 = 3,
    MinThrottle = 4,
    Motor0 = 5,
    Increment = 6,
    HomeCoordinates = 7,
    Around1500 = 8,
    VBatRef = 9,
    LastMainFrameTime = 10,
    MinMotor = 11,
};
inline constexpr std::uint16_t kPredictorCount = 12;

// "StraightLine", …
std::string_view predictor_name(Predictor predictor);

// A fraction of two unsigned 16-bit numbers, as the P interval is written.
struct Fraction16 {
    std::uint16_t numerator = 0;
    std::uint16_t denominator = 1;
    friend bool operator==(const Fraction16&, const Fraction16&) = default;
};

// Lowest terms: 0/b gives 0/1, a/a gives 1/1. A zero denominator is left as it is.
Fraction16 reduce(Fraction16 fraction);

// Every field of an I frame adds a constant or another field of the same frame.
struct IFramePredictor {
    enum class Kind : std::uint8_t { Constant, OtherField };
    Kind kind = Kind::Constant;
    std::int64_t constant = 0;      // Constant
    std::uint64_t other_field = 0;  // OtherField: the source field's position
    std::uint64_t field = 0;        // the position the predictor reads and writes
};

struct PFramePredictor {
    enum class Kind : std::uint8_t { None, Previous, Increment, StraightLine, Average2 };
    Kind kind = Kind::None;
    std::uint64_t field = 0;
    // Increment: counts on by `step` (the reciprocal of the P interval) from `base`, the
    // field's value in the last frame that did not come from this count.
    Fraction16 step{};
    std::int64_t base = 0;
    std::int64_t last = 0;
    Fraction16 step_sum{0, 1};
};

struct GFramePredictor {
    enum class Kind : std::uint8_t { None, HomeCoordinates, LastMainFrameTime };
    Kind kind = Kind::None;
    std::uint64_t argument = 0;  // HomeCoordinates: 0 or 1; LastMainFrameTime: the I field "time"
    std::uint64_t field = 0;
};

struct HFramePredictor {
    std::uint64_t field = 0;
};

namespace stream::predictor {

// One main or G frame's history: slots 0 and 1 hold the two previous frames (`newer` and
// `older` name which is which), `current` the frame being predicted.
struct History {
    std::vector<std::int64_t> slots[2];
    std::vector<std::int64_t> current;
    std::uint64_t older = 0;
    std::uint64_t newer = 1;

    explicit History(std::size_t fields = 0);
    // After a P or G frame: the oldest slot takes `current` and becomes `newer`.
    void push_current();
    // After an I frame: both slots take `current`.
    void fill_with_current();
};

// Each apply function computes `current` of `history` from the frame's decoded values, one
// predictor at a time, in list order. The header step guarantees that every position is
// below the sizes of `decoded` and `current`.
void apply_i_frame(std::span<const IFramePredictor> predictors, std::span<const std::int64_t> decoded,
                   History& main);
void apply_p_frame(std::span<PFramePredictor> predictors, std::span<const std::int64_t> decoded, History& main);
void apply_g_frame(std::span<const GFramePredictor> predictors, std::span<const std::int64_t> decoded,
                   const std::int64_t (&home)[2], const History& main, History& gps);

// `sum` + `step` in unsigned 16-bit fraction arithmetic, every product and sum wrapping at
// 65536, then in lowest terms.
Fraction16 add_wrapping(Fraction16 sum, Fraction16 step);

}  // namespace stream::predictor

}  // namespace avionlog
