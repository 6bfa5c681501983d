#pragma once
// Shared helpers of the telemetry readers: IMU sample normalisation, text search in byte
// buffers, the partial reading of large MP4 streams, and the reading toolkit of the text
// logs (buffered stream, CSV records, numbers, dates, Unicode rules, YAML).
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/calendar.hpp"
#include "motilog/util/csv.hpp"
#include "motilog/util/imu_samples.hpp"
#include "motilog/util/mp4.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"
#include "motilog/util/yaml_json.hpp"
