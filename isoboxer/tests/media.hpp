/*
 * Makes small media files with the ffmpeg command line and reads them back through ffprobe, which
 * gives tests a second reading to hold a parser's results against. A test first runs the skip
 * macro, then takes a path from make_media, which keeps its output in one directory under the
 * build tree for later runs. The stream and packet helpers go through ffprobe_json, which runs the
 * command and parses its output. Where the command fails, make_media and ffprobe_json record a
 * test failure and return an empty value.
 */
#pragma once
// Real files made by Debian's ffmpeg at test time, and ffprobe's view of them.
#include "isoboxer/isoboxer.hpp"
#include "vbase/json.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace isoboxer::testing {

using vbase_test::run_capture;

// The static keeps the outcome, so the two commands run at most once per process.
inline bool have_ffmpeg() {
    static const bool found = run_capture("ffmpeg -version").has_value() && run_capture("ffprobe -version").has_value();
    return found;
}

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper it would
// leave the helper and not the test.
#define ISOBOXER_REQUIRE_FFMPEG()                                                   \
    do {                                                                            \
        if (!::isoboxer::testing::have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed"; \
    } while (false)

inline std::filesystem::path media_dir() {
    const auto dir = std::filesystem::path(VANTORIX_BINARY_DIR) / "isoboxer-media";
    std::filesystem::create_directories(dir);
    return dir;
}

// Two seconds of 64x48 test picture and a sine tone.
inline const std::string kPicture = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2";
inline const std::string kTone = "-f lavfi -i sine=f=440:sample_rate=48000:duration=2";

// Makes `name` with ffmpeg once; tests in parallel processes may race, so the file is
// written under a private name and renamed into place.
inline std::string make_media(const std::string& name, const std::string& args) {
    const auto path = media_dir() / name;
    // An existing file is returned whatever args says, so different arguments need a different
    // name.
    if (std::filesystem::exists(path)) return path.string();
    // The .part ending hides the container from ffmpeg, hence the explicit -f below.
    const auto tmp = media_dir() / (name + "." + std::to_string(::getpid()) + ".part");
    // Drops the dot; a name without an extension makes substr throw std::out_of_range.
    const auto ext = path.extension().string().substr(1);
    const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " -f " + (ext == "mov" ? "mov" : ext == "3gp" ? "3gp" : "mp4") +
                            " '" + tmp.string() + "'";
    if (!run_capture(cmd)) {
        ADD_FAILURE() << "ffmpeg failed: " << cmd;
        return {};
    }
    std::filesystem::rename(tmp, path);
    return path.string();
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline vbase::Json ffprobe_json(const std::string& args, const std::string& path) {
    const auto out = run_capture("ffprobe -v error " + args + " -of json '" + path + "'");
    if (!out) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return vbase::Json::object();
    }
    return vbase::Json::parse(*out);
}

inline vbase::Json ffprobe_streams(const std::string& path, const std::string& extra = "") {
    return ffprobe_json("-ignore_editlist 1 -show_streams " + extra, path)["streams"];
}

struct Packet {
    std::uint64_t pos;
    std::uint64_t size;
    bool key;
};

// ffprobe prints pos and size as JSON strings, so they go through stoull; a K in flags marks a key
// frame.
inline std::vector<Packet> ffprobe_packets(const std::string& path, std::size_t stream) {
    const auto j = ffprobe_json(
        "-ignore_editlist 1 -select_streams " + std::to_string(stream) + " -show_entries packet=pos,size,flags", path);
    std::vector<Packet> out;
    for (const auto& p : j["packets"])
        out.push_back({std::stoull(p["pos"].get<std::string>()), std::stoull(p["size"].get<std::string>()),
                       p["flags"].get<std::string>().find('K') != std::string::npos});
    return out;
}

// Bytes of ffprobe's hex dump (-show_data), e.g. "00000000: 0164 000a ffe1 ...  .d......".
inline std::vector<std::uint8_t> parse_hex_dump(const std::string& dump) {
    std::vector<std::uint8_t> out;
    std::size_t line_start = 0;
    while (line_start < dump.size()) {
        std::size_t line_end = dump.find('\n', line_start);
        if (line_end == std::string::npos) line_end = dump.size();
        const std::string line = dump.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        const auto colon = line.find(':');
        // Lines without an offset, such as blank ones, carry no bytes.
        if (colon == std::string::npos) continue;
        // Groups of 4 hex digits separated by one blank; the ASCII column follows two blanks.
        const std::string rest = line.substr(colon + 2);
        // Cutting at the two blanks matters because the ASCII text can itself hold hex digits.
        const std::string hex = rest.substr(0, rest.find("  "));
        std::string digits;
        for (char c : hex)
            if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        // Two digits make one byte, so 0164 gives 0x01 and 0x64; an odd last digit is dropped.
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace isoboxer::testing
