#pragma once
// The five series every WitMotion (and SenseFlow) reader collects and the eleven tags that
// carry them.
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <string>
#include <vector>

namespace motilog::witmotion {

using tags_impl::TimeVector3_i64f64;

// Quat is TimeQuaternion<double> (packet logs, t in ms) or TimeArray4<double> (text logs).
template <typename Quat>
struct Series {
    std::vector<tags_impl::TimeVector3<double>> accel;
    std::vector<tags_impl::TimeVector3<double>> gyro;
    std::vector<tags_impl::TimeVector3<double>> angle;
    std::vector<TimeVector3_i64f64> magn;
    std::vector<Quat> quat;
};

// The eleven tags in their fixed order, filtered by `options`; `orientation` names the axes.
void add_series_tags(tags_impl::GroupedTags& tags, Series<tags_impl::TimeQuaternion<double>> series,
                     const std::string& orientation, const ParseOptions& options);

// The one sample: the eleven tags in their fixed order (filtered by `options`), index 0,
// and the timestamp and duration in seconds.
std::vector<TelemetrySample> series_sample(Series<tags_impl::TimeQuaternion<double>> series, double timestamp, double duration,
                      const ParseOptions& options);
std::vector<TelemetrySample> series_sample(Series<tags_impl::TimeArray4<double>> series, double timestamp, double duration,
                      const ParseOptions& options);

}  // namespace motilog::witmotion
