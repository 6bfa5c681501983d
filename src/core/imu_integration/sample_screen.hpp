#pragma once
// Which of a clip's motion samples an integrator can take, and on what time axis. Damaged and
// cut recordings, clock jumps and dropped packets give time stamps that fall back, repeat or
// jump, and readings that no sensor gives; each such fault should cost the samples it touches
// and not the rest of the clip.
//
// The screen passes over a sample whose time is not finite or out of line with its
// neighbours' (it falls back, repeats the last time, or jumps far ahead of the sample rate and
// back), one that repeats an earlier sample (a block sent again), and one whose gyroscope
// reading (or another reading the integrator cannot do without) is not finite or beyond any
// sensor's range. Dropped packets and cut recordings lose samples while time passes, and the
// stamps after the loss are the true times: the orientations stay keyed by them. A loss of up
// to kMaxBridgedMs is bridged from the rates on both sides of it, and keeps its time. A longer
// jump forward after which the samples go on at their rate is a gap: the integrators step
// across it by one sample period instead of turning the camera by a reading for all of its
// length, so the orientation is held across it. Only where the clip's duration says that no
// time passed in the gaps (a clock that jumped by seconds) is their time taken out of the keys
// too. A fall back after which the samples go
// on at their rate is a clock set back: the samples after it are re-based to go on from the
// samples before it, as a jump the duration leaves no time for is taken out. An accelerometer
// reading beyond any sensor's range, or a lone one out of line with its neighbours', costs only
// the accelerometer's correction of that step.
#include "motilog/imu_data.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantorix_core::imu_integration {

// Readings beyond these bounds are no measurement but a decoding or transmission fault: the
// integrators pass such a sample over, and the sample filters do not take it in.
//
// Gyroscope, degrees per second, on the length of the reading: the MEMS gyroscopes of cameras,
// phones, drones and flight controllers measure up to ±2000 °/s per axis (Bosch BMI270,
// InvenSense ICM-42688-P), the widest ranges ±4000 °/s (InvenSense ICM-42686-P, ST LSM6DSV),
// by their data sheets. A sensor reports no more than its full scale, and a reading of full
// scale on all three axes, turned by the user's rotation, is at most √3 × 4000 ≈ 6930 °/s
// long.
inline constexpr double kMaxGyroRateDps = 7000.0;
// Accelerometer, m/s², on the length of the reading: the accelerometers of the same cameras,
// phones, drones and flight controllers measure up to ±16 g per axis (Bosch BMI270,
// InvenSense ICM-42688-P, ST LSM6DSO), the widest ±32 g (InvenSense ICM-42686-P, ST
// LSM6DSO32), by their data sheets; full scale on all three axes is √3 × 32 g ≈ 544 m/s².
inline constexpr double kMaxAccelerationMps2 = 550.0;

inline bool plausible_gyro(const motilog::Vector3d& dps) {
    const double length_sq = dps[0] * dps[0] + dps[1] * dps[1] + dps[2] * dps[2];
    // NaN fails the comparison, and so does an infinite or overflowing component.
    return length_sq <= kMaxGyroRateDps * kMaxGyroRateDps;
}
inline bool plausible_accel(const motilog::Vector3d& mps2) {
    const double length_sq = mps2[0] * mps2[0] + mps2[1] * mps2[1] + mps2[2] * mps2[2];
    return length_sq <= kMaxAccelerationMps2 * kMaxAccelerationMps2;
}

// An accelerometer reading within range can still be no measurement: a lone one that lies
// farther than this from the median of its neighbours' (m/s², 3 g), and farther than
// kAccelSpreads times their own spread about it, while the readings next to it on either side
// lie within half that bound, is out of line with them. A camera's body does not change its
// acceleration by several g for one sample and back. An impact (a wheel on a rock, a runner's
// heel) is motion: it lasts milliseconds, and the readings at its edges rise and fall with it.
// A drone's vibration raises the spread, and the bound with it.
inline constexpr double kAccelJumpMps2 = 3.0 * 9.80665;
inline constexpr double kAccelSpreads = 8.0;

// No recording lasts this long (ms, a hundred days): motion data whose time stamps span more
// comes from stamps at the ends of their range, not from a clip.
inline constexpr double kMaxMotionSpanMs = 100.0 * 24.0 * 3600.0 * 1000.0;

// A forward jump of the time stamps by more than this many sample periods, after which the
// samples go on at their rate, is a gap; a sample that lies this far off the line of its
// neighbours' times is out of line.
inline constexpr double kGapPeriods = 8.0;

// A step of the stamps longer than this many sample periods has lost samples: a logger that
// dropped them, a packet lost on the way. Jitter of the sampling instants, a fraction of a
// period either way, gives no such step. The integrators bridge it period by period on the
// rate taken as linear from the reading before it to the one after it.
inline constexpr double kDropPeriods = 2.0;

// The longest loss of samples that is bridged (ms). Phone loggers drop 100 to 300 ms of
// samples now and then, flight controllers' logs 1 to 10 ms. Across half a second the rates on
// both sides still tell the turn of a hand's pan or a vehicle's sway, which take a second or
// more to change; what they miss is the shake within the loss. For a phone held for a pan, a
// loss of 300 ms bridged costs about a degree and one of 500 ms about three, where holding the
// orientation costs 8 and 13; past that the miss grows with the loss (5 at 700 ms, 10 at a
// second). Longer gaps (a recording cut for seconds, a clock that jumped) are held: no line of
// rates tells what the camera did in them, and the frames there are left without motion.
inline constexpr double kMaxBridgedMs = 500.0;

// Whether a loss of `lost_ms` (the time a step of the stamps spans beyond the sample periods
// its samples account for) is bridged: the samples lost, that time in whole periods of
// `period_ms`, span at most kMaxBridgedMs. Counted in samples, the jitter of the stamps either
// side, a fraction of a period, does not move a loss of half a second past the bridge.
inline bool bridged_loss(double lost_ms, double period_ms) {
    if (!(period_ms > 0.0)) return lost_ms <= kMaxBridgedMs;
    return std::round(lost_ms / period_ms) * period_ms <= kMaxBridgedMs + period_ms / 2.0;
}

// A fall of the stamps' line by more than this many sample periods, after which the samples go
// on at their rate, is a clock set back. Jitter moves the medians the fall is measured by by a
// fraction of a period.
inline constexpr double kFallPeriods = 1.0;

// How far (ms) the duration measured from entries `period_ms` apart whose stamps have gaps may
// lie from a clip's duration and still agree with it. The duration with the gaps' time and
// the one without it differ by more than kGapPeriods periods per gap: within half of that, at
// most one of them agrees, while a span that the jitter of a few stamps or a first or last
// sample passed over moves by a period or two still does.
inline double gap_tolerance_ms(double period_ms) { return kGapPeriods / 2.0 * period_ms; }

// Whether a clip's duration says that no time passed in the gaps of its time stamps, as where
// a clock jumped: it is known (positive and finite), there are gaps, and the duration of the
// `count` entries without their time ((count + 1) / count of `span_without_gaps_ms`, as for a
// clean clip) agrees with it. Otherwise the gaps keep their time.
bool gaps_take_no_time(std::size_t count, double span_without_gaps_ms, double gaps_ms, double period_ms,
                       double duration_ms);

// The median of the forward steps between the finite stamps of consecutive samples (of those
// with a gyroscope reading, with `gyro_only`), in ms; 0 when no stamp steps forward. Steps
// back, repeats and steps from or to a stamp that is not finite are left out, so that a few
// faulty stamps do not move it.
double median_forward_step_ms(std::span<const motilog::IMUData> samples, bool gyro_only);

// The readings besides the gyroscope that an integrator reads.
struct ReadsOptional {
    bool accl = false;
    bool magn = false;
};

class SampleScreen {
public:
    // Half the number of neighbours a time or an accelerometer reading out of line is measured
    // against.
    static constexpr std::size_t kNeighbours = 16;

    // Screens `samples` (kept by reference: they must outlive the screen) for an integrator
    // that reads `reads`, of a clip that lasts `duration_ms` (not positive or not finite where
    // that is not known). Samples without a gyroscope reading are no fault: the integrators
    // pass them over by their own rule. A clean clip of even steps takes no memory; per-sample
    // lists are kept only for a clip with damage.
    SampleScreen(std::span<const motilog::IMUData> samples, ReadsOptional reads, double duration_ms);

    // Nothing is passed over, re-based, no gap bridged, no accelerometer correction dropped.
    // Samples lost in a drop may be bridged.
    bool clean() const { return clean_; }
    // No time stamp is passed over or re-based, no gap bridged and no sample lost in a drop.
    bool stamps_clean() const { return bad_stamps_ == 0 && repeats_ == 0 && gaps_ == 0 && falls_ == 0 && drops_ == 0; }
    // Steps of the stamps that lost samples (kDropPeriods) and are bridged period by period.
    std::size_t drops() const { return drops_; }

    // The sample has a gyroscope reading and the integrator takes it.
    bool taken(std::size_t i) const { return has_gyro(i) && stamp_sound(i) && reading_sound(i); }
    // The sample repeats an earlier one, its stamp and its readings: a block sent again, a
    // buffer read twice. It is no sample of its own: the integrators pass it over without a
    // place in time or a slot in the orientation map.
    bool repeat(std::size_t i) const { return !flags_.empty() && (flags_[i] & kRepeat) != 0; }
    // The sample's time stamp is in line (its readings may still be faulty): an orientation
    // may be keyed by it. Samples without a gyroscope reading are not screened.
    bool stamp_sound(std::size_t i) const { return flags_.empty() || (flags_[i] & kBadStamp) == 0; }
    // The sample's gyroscope reading, and every other reading the integrator cannot do
    // without, is finite and within any sensor's range.
    bool reading_sound(std::size_t i) const { return flags_.empty() || (flags_[i] & kBadReading) == 0; }
    // The sample's accelerometer reading (when the integrator reads one) is within any
    // sensor's range and in line with its neighbours'.
    bool accel_sound(std::size_t i) const { return flags_.empty() || (flags_[i] & kBadAccel) == 0; }
    // A taken sample whose accelerometer reading is not sound: its step runs without the
    // accelerometer's correction.
    bool accel_dropped(std::size_t i) const { return taken(i) && !accel_sound(i); }
    // A gyroscope sample that is taken, or passed over within the bridging distance of a
    // taken one (kGapPeriods samples): its slot in the orientation map is bridged from its
    // neighbours. Farther from any, the camera's motion there is not known.
    bool within_reach(std::size_t i) const { return flags_.empty() || (flags_[i] & kOutOfReach) == 0; }
    // The stamp a sample stands at (ms): its own, less where the clock fell back before it
    // (re-based), when that is sound; for a gyroscope sample whose stamp is not sound, the
    // time its place puts it at, between the nearest sound stamps by the number of samples
    // between (a sample period on from the last one, or back from the first, at either end);
    // NaN when no stamp is sound.
    double stamp_ms(std::size_t i) const { return flags_.empty() ? samples_[i].timestamp_ms : stamps_ms_[i]; }
    // A gyroscope sample's time on the bridged axis (ms), which the integration steps along:
    // its stamp less the time of the gaps before it, so that a step across a gap is one
    // sample period.
    double time_ms(std::size_t i) const {
        return offsets_ms_.empty() ? samples_[i].timestamp_ms : stamp_ms(i) - offsets_ms_[i];
    }
    // The time a sample's orientation is keyed by (ms): its stamp, less the time of the gaps
    // before it where the gaps take no time.
    double key_ms(std::size_t i) const {
        if (offsets_ms_.empty()) return samples_[i].timestamp_ms;
        return gaps_taken_out_ ? stamp_ms(i) - offsets_ms_[i] : stamp_ms(i);
    }
    // The time the first sample stands at on the bridged axis: its stamp, unless the screen
    // passed that over; then where the samples after it put it.
    double first_time_ms() const { return first_time_ms_; }

    // The samples' own period (ms): the median of the forward steps of their stamps (their mean
    // where no step is out of the gap rule of another); 0 when no stamp steps forward.
    double period_ms() const { return period_ms_; }
    // Samples with a sound time stamp and gyroscope reading.
    std::size_t usable() const { return usable_; }
    // The time the gyroscope samples account for (ms), from the first to the last, each gap
    // counted as one sample period, and each sample passed over for its time before the
    // first or after the last sound one as one period. For a clean clip, the span of its
    // stamps.
    double covered_span_ms() const { return covered_span_ms_; }
    // The time of the gaps beyond one sample period each (ms).
    double bridged_ms() const { return bridged_ms_; }
    // The clip's duration says that no time passed in the gaps (gaps_take_no_time): their
    // time is taken out of the keys as well.
    bool gaps_taken_out() const { return gaps_taken_out_; }
    // Where the runs of samples between the gaps begin after the first: the index of the
    // first sample after each gap, ascending.
    const std::vector<std::size_t>& gap_starts() const { return gap_starts_; }

    // What was passed over, re-based, bridged or dropped, as one sentence; empty when nothing
    // was. `failed_steps` (the first at `failed_step_ms`) are samples that the integration
    // itself passed over, because their step left the filter not finite.
    std::string damage_text(std::size_t failed_steps = 0, double failed_step_ms = 0.0) const;
    // The one warning of an integration, under the integrators' log target; nothing when
    // there is nothing to say.
    void warn(std::size_t failed_steps = 0, double failed_step_ms = 0.0) const;

private:
    static constexpr std::uint8_t kBadStamp = 1;
    static constexpr std::uint8_t kBadReading = 2;
    static constexpr std::uint8_t kBadAccel = 4;
    static constexpr std::uint8_t kOutOfReach = 8;
    static constexpr std::uint8_t kRepeat = 16;

    bool has_gyro(std::size_t i) const { return samples_[i].gyro.has_value(); }
    void rebase_falls(std::vector<double>& stamps);
    void pass_over_repeats(std::vector<std::size_t>& gyro_samples);
    void screen_stamps(const std::vector<std::size_t>& gyro_samples, double duration_ms);
    void screen_readings(const std::vector<std::size_t>& gyro_samples, ReadsOptional reads,
                         const std::vector<std::size_t>& accel_out_of_line);
    void mark_reach(const std::vector<std::size_t>& gyro_samples);

    std::span<const motilog::IMUData> samples_;
    bool clean_ = true;
    bool gaps_taken_out_ = false;
    double period_ms_ = 0.0;
    std::size_t usable_ = 0;
    double covered_span_ms_ = 0.0;
    double bridged_ms_ = 0.0;
    double first_time_ms_ = 0.0;
    // Per sample, only for a clip with damage: the faults found, the gap time before it (for a
    // sample without a gyroscope reading, that of the gyroscope sample before it), and the
    // stamp it stands at.
    std::vector<std::uint8_t> flags_;
    std::vector<double> offsets_ms_;
    std::vector<double> stamps_ms_;
    std::vector<std::size_t> gap_starts_;

    // For the warning.
    std::size_t bad_stamps_ = 0;
    double bad_stamp_after_ms_ = 0.0;  // the last sound stamp before the first, NaN for none
    std::size_t repeats_ = 0;
    double repeat_after_ms_ = 0.0;  // the stamp of the sample before the first
    std::size_t drops_ = 0;
    std::size_t bad_readings_ = 0;
    double bad_reading_ms_ = 0.0;
    std::size_t dropped_accels_ = 0;
    double dropped_accel_ms_ = 0.0;
    std::size_t gaps_ = 0;
    double first_gap_after_ms_ = 0.0;
    double first_gap_ms_ = 0.0;
    std::size_t falls_ = 0;
    double fallen_ms_ = 0.0;  // in all
    double first_fall_after_ms_ = 0.0;
    double first_fall_ms_ = 0.0;
};

}  // namespace vantorix_core::imu_integration
