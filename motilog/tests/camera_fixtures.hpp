#pragma once
// The files of the Kandao, QooCam EGO, Vuze, CAMM and Freefly tests: clips made by Debian's
// ffmpeg with the cameras' boxes and tracks added by the project's writer script, made once
// per build tree.
#include "motilog/io.hpp"
#include "support/fixture_writer.hpp"
#include "support/byte_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace motilog::testing::camera {

inline std::filesystem::path fixtures() { return writer_fixtures("camera-fixtures", "make_camera_fixtures.py"); }

inline Bytes fixture_bytes(const std::string& name) {
    std::ifstream in(fixtures() / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace motilog::testing::camera
