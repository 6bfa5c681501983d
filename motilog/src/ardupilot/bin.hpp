#pragma once
// DataFlash binary logs: records framed by A3 95 and a type byte, whose layouts the log
// defines itself in FMT records; UNIT, MULT and FMTU records attach units and multipliers.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace motilog::ardupilot::bin {

// One column's value; the alternatives in their kind order. c, C, e and E columns keep the
// stored integer (hundredths of their unit); L keeps the stored integer too.
using FieldValue = std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t,
                                std::uint64_t, std::int64_t, float, double, std::string, std::vector<std::int16_t>>;

struct LogField {
    FieldValue value;
    std::optional<std::string> unit;
    std::optional<double> multiplier;  // never applied to the value
};

struct LogMessage {
    std::string name;
    std::uint8_t typ = 0;
    std::map<std::string, LogField> fields;  // by label; a repeated label keeps the later column
};

// A message type's layout as its FMT record gives it, with what FMTU attached.
struct Format {
    std::uint8_t typ = 0;
    std::uint8_t length = 0;  // of a whole record, its 3 head bytes included
    std::string name;
    std::string format;  // one character per column
    std::optional<std::string> multipliers;
    std::optional<std::string> units;
    std::vector<std::string> labels;

    // Format { typ: 1, length: 20, name: "IMU", format: "Qf", multipliers: None, units: Some("s-"), labels: ["TimeUS", "GyrX"] }
    std::string fmt_debug() const;
};

using MessageVisitor = std::function<void(LogMessage&&)>;

// One pass over `size` bytes from the stream's position: every decoded record but FMT goes
// to `visit` in file order. What cannot be decoded is logged and skipped; a set cancel flag
// ends the pass early with success. Fails with the stream's errors, a cut FMT record, or
// OutOfMemory when the read buffer cannot be had.
IoResult<void> read_messages(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                             const CancelFlag& cancel, const MessageVisitor& visit);

// The same pass collected into one list.
IoResult<std::vector<LogMessage>> read_messages(SeekableStream& stream, std::uint64_t size,
                                                const ProgressCallback& progress, const CancelFlag& cancel);

// What the reader keeps of a binary log: gyroscope and accelerometer lists by message name,
// and the orientation quaternions.
struct SensorLists {
    using Readings = std::vector<tags_impl::TimeVector3<double>>;
    Readings vstb_gyro, imu_gyro, gyr_gyro;
    Readings vstb_accel, imu_accel, acc_accel;
    std::vector<tags_impl::TimeQuaternion<double>> quaternions;  // t in ms from the first
    std::optional<std::uint64_t> first_quaternion_us;

    void add(const LogMessage& message);
    // The first non-empty list in the order VSTB, IMU, GYR (ACC for the accelerometer).
    const Readings& gyroscope() const;
    const Readings& accelerometer() const;
};

IoResult<SensorLists> read_sensor_lists(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel);

}  // namespace motilog::ardupilot::bin
