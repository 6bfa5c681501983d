#pragma once
// Shared helpers of the telemetry readers: IMU sample normalisation, text search in byte
// buffers, and the partial reading of large MP4 streams.
#include "motilog/util/imu_samples.hpp"
#include "motilog/util/mp4.hpp"
#include "motilog/util/text.hpp"
