/*
 * Turns the five collected series into tags and, for the readers' final step, wraps those tags in
 * one sample. `add_series_tags` files into a table the caller owns and takes the orientation from
 * it; `series_sample` goes through `build`, which makes its own table and fixes the orientation.
 * Both end in `add_tags`, where the options are applied to each tag.
 */
#include "motilog/witmotion/series.hpp"

#include <string>
#include <utility>

namespace motilog::witmotion {

namespace {

using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValue;

// The value is complete already, so it goes in as parsed and is moved, not copied.
template <typename T>
TagValue value_of(T value) {
    return LazyValue<T>::from_parsed(std::move(value), tags_impl::format_as_debug<T>);
}

TagValue text_of(std::string text) {
    return LazyValue<std::string>::from_parsed(std::move(text), tags_impl::format_text_itself);
}

// One body serves both quaternion element types, as only the type of `s.quat` differs. The series
// is taken by value and each vector is moved out once, so none may be used again after its own
// line. No series is tested for being empty: a log without magnetometer columns still passes an
// empty vector and its unit on.
template <typename Quat>
void add_tags(tags_impl::GroupedTags& tags, Series<Quat> s, const std::string& orientation,
              const ParseOptions& options) {
    const auto add = [&](TagGroup group, TagKey key, const char* description, TagValue value) {
        tags_impl::add_tag(tags, TagDescription{std::move(group), std::move(key), std::nullopt, description,
                                                std::move(value)},
                           options);
    };
    add(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", value_of(std::move(s.accel)));
    add(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", value_of(std::move(s.gyro)));
    add(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", text_of("g"));
    add(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", text_of("deg/s"));
    add(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", text_of(orientation));
    add(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", text_of(orientation));
    add(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data", value_of(std::move(s.magn)));
    // The two escaped bytes are the UTF-8 form of the Greek mu. "T" is no hex digit, so the second
    // escape ends before it.
    add(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", text_of("\xCE\xBCT"));
    add(TagGroup::custom("Angle"), TagKey::Data, "Angle data", value_of(std::move(s.angle)));
    add(TagGroup::custom("Angle"), TagKey::Unit, "Angle unit", text_of("deg"));
    add(TagGroup::Quaternion, TagKey::Data, "Quaternion data", value_of(std::move(s.quat)));
}

template <typename Quat>
std::vector<TelemetrySample> build(Series<Quat> s, double timestamp, double duration, const ParseOptions& options) {
    tags_impl::GroupedTags tags;
    add_tags(tags, std::move(s), "ZYx", options);
    TelemetrySample sample;
    sample.tag_map = std::move(tags);
    // Seconds, the unit of the series' times.
    sample.timestamp_ms = timestamp;
    sample.duration_ms = duration;
    std::vector<TelemetrySample> out;
    // An initializer list would copy the sample with all its tags; `push_back` can move it.
    out.push_back(std::move(sample));
    return out;
}

}  // namespace

void add_series_tags(tags_impl::GroupedTags& tags, Series<tags_impl::TimeQuaternion<double>> series,
                     const std::string& orientation, const ParseOptions& options) {
    add_tags(tags, std::move(series), orientation, options);
}

std::vector<TelemetrySample> series_sample(Series<tags_impl::TimeQuaternion<double>> series, double timestamp,
                                           double duration, const ParseOptions& options) {
    return build(std::move(series), timestamp, duration, options);
}

std::vector<TelemetrySample> series_sample(Series<tags_impl::TimeArray4<double>> series, double timestamp,
                                           double duration, const ParseOptions& options) {
    return build(std::move(series), timestamp, duration, options);
}

}  // namespace motilog::witmotion
