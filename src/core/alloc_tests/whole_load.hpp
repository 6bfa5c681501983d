#pragma once
// The whole load a user's file goes through, run over the readers' hostile corpus and the
// core's own rows: the video facts of a file with a video's name, then the file metadata
// record (probe, reader, normalised IMU list) into a cache of the load's own, every byte
// served from the hostile file's sparse pieces. Shared by the allocation test and the
// doubling benchmark.
#include "hostile_corpus.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vantorix_core::alloc_testing {

using motilog::alloc_testing::HostileCase;
using motilog::alloc_testing::HostileFile;

// What one load did, and the work it took, counted rather than timed.
struct WholeLoad {
    bool facts = false;      // the video facts were read (whether or not they succeeded)
    bool record = false;     // the record was built
    std::size_t samples = 0;  // of its normalised IMU list
    std::size_t quaternions = 0;  // of its camera orientations
    std::string error;       // of the record's load, when it failed
    std::uint64_t peak = 0;  // bytes held at most, beyond those held before
    std::uint64_t allocations = 0;
    std::uint64_t reads = 0;  // read and seek calls on the file
    std::uint64_t bytes_read = 0;
};

WholeLoad load_whole(const HostileCase& hostile, const HostileFile& file);
// The same of a file on disk, opened as the core opens a user's.
WholeLoad load_whole(const std::string& path);

// An hour of GoPro motion (3600 one-second GPMF payloads, the gyroscope at 400 Hz and the
// accelerometer at 200 Hz, 13.5 MB of telemetry), written once into the build folder by the
// GPMF fixture writer.
const std::string& imu_hour_clip();

// The readers' corpus, then the rows that only the whole load shows.
const std::vector<HostileCase>& whole_load_cases();

}  // namespace vantorix_core::alloc_testing
