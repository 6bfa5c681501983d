#pragma once
// The small records the telemetry readers decode into, and the run-time typed `Scalar`.
#include "vbase/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

namespace motilog::tags_impl {

template <typename T>
struct Vector3 {
    T x{};
    T y{};
    T z{};
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

// `t` is the sample's time; its unit is the carrying tag's. The time type follows the
// axes except for the one instance with integer axes and a float time.
template <typename T, typename Time = T>
struct TimeVector3 {
    Time t{};
    T x{};
    T y{};
    T z{};
    friend bool operator==(const TimeVector3&, const TimeVector3&) = default;
};

template <typename T>
struct TimeScalar {
    double t = 0.0;
    T v{};
    friend bool operator==(const TimeScalar&, const TimeScalar&) = default;
};

// `v` holds N values of one sample in the source's order.
template <typename T, std::size_t N>
struct TimeArray {
    double t = 0.0;
    std::array<T, N> v{};
    friend bool operator==(const TimeArray&, const TimeArray&) = default;
};
template <typename T>
using TimeArray2 = TimeArray<T, 2>;
template <typename T>
using TimeArray4 = TimeArray<T, 4>;
template <typename T>
using TimeArray8 = TimeArray<T, 8>;

// Scalar part first.
template <typename T>
struct Quaternion {
    T w{};
    T x{};
    T y{};
    T z{};
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

template <typename T>
struct TimeQuaternion {
    double t = 0.0;
    Quaternion<T> v{};
    friend bool operator==(const TimeQuaternion&, const TimeQuaternion&) = default;
};

// One position fix.
struct GpsData {
    bool is_acquired = false;
    double unix_timestamp = 0.0;  // seconds
    double lat = 0.0;             // degrees, south negative
    double lon = 0.0;             // degrees, west negative
    double speed = 0.0;           // km/h
    double track = 0.0;           // course over ground, as the source gives it
    double altitude = 0.0;        // metres
    friend bool operator==(const GpsData&, const GpsData&) = default;
};

// One value of a self-describing stream; the alternatives in their fixed order.
using Scalar = std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t,
                            std::uint64_t, std::int64_t, float, double, std::string, bool>;

// The plain tuples held by tag values.
using U32x2 = std::tuple<std::uint32_t, std::uint32_t>;
using F32x2 = std::tuple<float, float>;
using F64x3 = std::tuple<double, double, double>;
using Uuid = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

using Json = vbase::Json;

}  // namespace motilog::tags_impl
