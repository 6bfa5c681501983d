#include "smoothing_test_support.hpp"

#include "vantorix_core/smoothing/checksum.hpp"
#include "vantorix_core/smoothing/default_algo.hpp"
#include "vantorix_core/smoothing/fixed.hpp"
#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/smoothing/none.hpp"
#include "vantorix_core/smoothing/plain.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vantorix_core::OrientationMap;
using vantorix_core::smoothing::ChecksumBuilder;
using vantorix_core::smoothing::Smoothing;
using vantorix_core::smoothing::SmoothingAlgorithm;
using vantorix_core::smoothing::default_algo::DefaultAlgo;
using vantorix_core::smoothing::fixed::FixedCamera;
using vantorix_core::smoothing::none::NoSmoothing;
using vantorix_core::smoothing::plain::Plain3D;
using vantorix_core::stabilization::ComputeParams;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SmoothingList, FourAlgorithmsInFixedOrderWithDefaultSelected) {
    Smoothing smoothing;
    EXPECT_EQ(smoothing.names(), (std::vector<std::string>{"No smoothing", "Default", "Plain 3D", "Fixed camera"}));
    EXPECT_EQ(smoothing.current_id, 1u);
    EXPECT_EQ(smoothing.current().name(), "Default");
    EXPECT_EQ(smoothing.horizon_lock.amount, 100.0);
    EXPECT_EQ(smoothing.horizon_lock.roll, 0.0);
    EXPECT_FALSE(smoothing.horizon_lock.enabled);

    const struct {
        std::size_t index;
        const char* name;
        double expected;
    } initial[] = {
        {1, "smoothness", 0.5},     {1, "smoothness_pitch", 0.5}, {1, "smoothness_yaw", 0.5},
        {1, "smoothness_roll", 0.5}, {1, "max_smoothness", 1.0},  {1, "alpha_0_1s", 0.1},
        {1, "per_axis", 0.0},        {1, "trim_range_only", 1.0}, {2, "time_constant", 0.25},
        {2, "trim_range_only", 1.0}, {3, "roll", 0.0},            {3, "pitch", 0.0},
        {3, "yaw", 0.0},
    };
    for (const auto& c : initial) {
        EXPECT_EQ(smoothing.algorithms[c.index]->get_parameter(c.name), c.expected) << c.index << " " << c.name;
    }

    smoothing.select_by_name("Plain 3D");
    EXPECT_EQ(smoothing.current_id, 2u);
    smoothing.select_by_name("No smoothing");
    EXPECT_EQ(smoothing.current_id, 0u);
    smoothing.select_by_name("plain 3d");  // names compare exactly
    EXPECT_EQ(smoothing.current_id, 1u);
    smoothing.set_current(7);
    EXPECT_EQ(smoothing.current_id, 3u);
    EXPECT_EQ(smoothing.current().name(), "Fixed camera");

    // Copies are deep: the algorithms are cloned, not shared.
    Smoothing copy = smoothing;
    copy.current().set_parameter("yaw", 12.0);
    EXPECT_EQ(copy.current().get_parameter("yaw"), 12.0);
    EXPECT_EQ(smoothing.current().get_parameter("yaw"), 0.0);
    EXPECT_EQ(copy.current_id, 3u);
    smoothing = copy;
    EXPECT_EQ(smoothing.current().get_parameter("yaw"), 12.0);
}

// The texts a project export writes, key order and number forms included, as tabled.
constexpr const char* kDefaultJson =
    R"json([{"name":"smoothness","description":"Smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamSmoothness"},)json"
    R"json({"name":"smoothness_pitch","description":"Pitch smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamPitch"},)json"
    R"json({"name":"smoothness_yaw","description":"Yaw smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamYaw"},)json"
    R"json({"name":"smoothness_roll","description":"Roll smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamRoll"},)json"
    R"json({"name":"per_axis","description":"Per axis","advanced":true,"type":"CheckBox","default":false,"value":0.0,"custom_qml":"Connections { function onCheckedChanged() {\n                    const checked = root.getParamElement('per_axis').checked;\n                    root.getParamElement('smoothness-label').visible = !checked;\n                    root.getParamElement('smoothness_pitch-label').visible = checked;\n                    root.getParamElement('smoothness_yaw-label').visible = checked;\n                    root.getParamElement('smoothness_roll-label').visible = checked;\n                }}"},)json"
    R"json({"name":"trim_range_only","description":"Only within trim range","advanced":true,"type":"CheckBox","default":true,"value":1.0},)json"
    R"json({"name":"max_smoothness","description":"Max smoothness","advanced":true,"type":"SliderWithField","from":0.1,"to":5.0,"value":1.0,"default":1.0,"precision":3,"unit":"s","keyframe":"SmoothingParamTimeConstant"},)json"
    R"json({"name":"alpha_0_1s","description":"Max smoothness at high velocity","advanced":true,"type":"SliderWithField","from":0.01,"to":1.0,"value":0.1,"default":0.1,"precision":3,"unit":"s","keyframe":"SmoothingParamTimeConstant2"}])json";

constexpr const char* kPlainJson =
    R"json([{"name":"time_constant","description":"Smoothness","type":"SliderWithField","from":0.01,"to":10.0,"value":0.25,"default":0.25,"unit":"s","keyframe":"SmoothingParamTimeConstant"},)json"
    R"json({"name":"trim_range_only","description":"Only within trim range","advanced":true,"type":"CheckBox","default":true,"value":1.0}])json";

// The unit is the degree sign, U+00B0, two bytes in UTF-8.
constexpr const char* kFixedJson =
    "[{\"name\":\"roll\",\"description\":\"Roll angle\",\"type\":\"SliderWithField\",\"from\":-180,\"to\":180,"
    "\"value\":0.0,\"default\":0,\"unit\":\"\xC2\xB0\",\"keyframe\":\"SmoothingParamRoll\"},"
    "{\"name\":\"pitch\",\"description\":\"Pitch angle\",\"type\":\"SliderWithField\",\"from\":-90,\"to\":90,"
    "\"value\":0.0,\"default\":0,\"unit\":\"\xC2\xB0\",\"keyframe\":\"SmoothingParamPitch\"},"
    "{\"name\":\"yaw\",\"description\":\"Yaw angle\",\"type\":\"SliderWithField\",\"from\":-180,\"to\":180,"
    "\"value\":0.0,\"default\":0,\"unit\":\"\xC2\xB0\",\"keyframe\":\"SmoothingParamYaw\"}]";

TEST(SmoothingParameters, DescriptionsAreTheGoldenTexts) {
    EXPECT_EQ(DefaultAlgo().parameters_json().dump(), kDefaultJson);
    EXPECT_EQ(Plain3D().parameters_json().dump(), kPlainJson);
    EXPECT_EQ(FixedCamera().parameters_json().dump(), kFixedJson);
    EXPECT_EQ(NoSmoothing().parameters_json().dump(), "[]");

    const std::string qml = DefaultAlgo().parameters_json()[4]["custom_qml"];
    EXPECT_EQ(qml.size(), 476u);

    // The descriptions follow the current values; a value that is not finite is null.
    DefaultAlgo per_axis;
    per_axis.set_parameter("per_axis", 1.0);
    per_axis.set_parameter("smoothness_yaw", 0.75);
    const vbase::Json d = per_axis.parameters_json();
    EXPECT_EQ(d[4]["default"].dump(), "true");
    EXPECT_EQ(d[4]["value"].dump(), "1.0");
    EXPECT_EQ(d[2]["value"].dump(), "0.75");
    EXPECT_EQ(d[2]["default"].dump(), "0.5");

    Plain3D plain;
    plain.set_parameter("trim_range_only", 0.0);
    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        plain.set_parameter("time_constant", bad);
        EXPECT_EQ(plain.parameters_json().dump(),
                  R"json([{"name":"time_constant","description":"Smoothness","type":"SliderWithField","from":0.01,"to":10.0,"value":null,"default":0.25,"unit":"s","keyframe":"SmoothingParamTimeConstant"},)json"
                  R"json({"name":"trim_range_only","description":"Only within trim range","advanced":true,"type":"CheckBox","default":false,"value":0.0}])json");
    }

    FixedCamera fixed;
    fixed.set_parameter("pitch", -12.5);
    EXPECT_EQ(fixed.parameters_json()[1]["value"].dump(), "-12.5");
    EXPECT_EQ(fixed.parameters_json()[1]["default"].dump(), "0");

    for (const SmoothingAlgorithm* a : std::vector<const SmoothingAlgorithm*>{&per_axis, &plain, &fixed}) {
        EXPECT_EQ(a->status_json(), vbase::Json::array()) << a->name();
    }
}

TEST(SmoothingParameters, SetAndGetByExactName) {
    const struct {
        const char* algorithm;
        const char* name;
        double value;
        double expected;  // get_parameter(name) afterwards
        const char* target;  // logged "Invalid parameter name" under this target, or none
    } cases[] = {
        {"Default", "smoothness", 0.3, 0.3, nullptr},
        {"Default", "smoothness_pitch", 2.0, 2.0, nullptr},  // no range check
        {"Default", "smoothness_yaw", -1.0, -1.0, nullptr},
        {"Default", "smoothness_roll", 0.9, 0.9, nullptr},
        {"Default", "max_smoothness", 3.0, 3.0, nullptr},
        {"Default", "alpha_0_1s", 0.2, 0.2, nullptr},
        {"Default", "per_axis", 0.1, 0.0, nullptr},
        {"Default", "per_axis", 0.11, 1.0, nullptr},
        {"Default", "trim_range_only", kNaN, 0.0, nullptr},
        {"Default", "Smoothness", 1.0, 0.0, "vantorix_core::smoothing::default_algo"},
        {"Default", "refinement_pass", 0.0, 0.0, "vantorix_core::smoothing::default_algo"},
        {"Plain 3D", "time_constant", 0.0, 0.0, nullptr},
        {"Plain 3D", "trim_range_only", 0.1, 0.0, nullptr},
        {"Plain 3D", "trim_range_only", 0.1000001, 1.0, nullptr},
        {"Plain 3D", "smoothness", 0.7, 0.0, "vantorix_core::smoothing::plain"},
        {"Fixed camera", "roll", 200.0, 200.0, nullptr},  // not limited to the slider
        {"Fixed camera", "pitch", -95.0, -95.0, nullptr},
        {"Fixed camera", "yaw", 33.0, 33.0, nullptr},
        {"Fixed camera", "Roll", 5.0, 0.0, "vantorix_core::smoothing::fixed"},
        {"No smoothing", "smoothness", 0.9, 0.0, nullptr},
    };
    for (const auto& c : cases) {
        Smoothing smoothing;
        smoothing.select_by_name(c.algorithm);
        SmoothingAlgorithm& a = smoothing.current();
        ASSERT_EQ(a.name(), c.algorithm);
        // Start from the opposite state so that a flag write is seen either way.
        if (std::string(c.name) == "per_axis" || std::string(c.name) == "trim_range_only") {
            a.set_parameter(c.name, c.expected == 0.0 ? 1.0 : 0.0);
        }
        const std::string json_before = a.parameters_json().dump();
        const std::uint64_t checksum_before = a.checksum();

        vbase::log::ScopedCapture capture;
        a.set_parameter(c.name, c.value);
        EXPECT_EQ(a.get_parameter(c.name), c.expected) << c.algorithm << " " << c.name;
        if (c.target) {
            const auto entries = capture.entries();
            ASSERT_EQ(entries.size(), 1u) << c.algorithm << " " << c.name;
            EXPECT_EQ(entries[0].level, vbase::log::Level::Error);
            EXPECT_EQ(entries[0].target, c.target);
            EXPECT_EQ(entries[0].message, fmt::format("Invalid parameter name: {}", c.name));
            EXPECT_EQ(a.parameters_json().dump(), json_before) << "an unknown name changed " << c.algorithm;
            EXPECT_EQ(a.checksum(), checksum_before);
        } else {
            EXPECT_TRUE(capture.entries().empty()) << c.algorithm << " " << c.name;
        }
        // Reading an unknown name answers 0 and says nothing.
        capture.sink().clear();
        EXPECT_EQ(a.get_parameter("no such parameter"), 0.0);
        EXPECT_TRUE(capture.entries().empty());
    }
}

// Runs CPython with a zero hash key: its hash() of a byte string is SipHash-1-3 keyed
// (0, 0), except that it gives 0 for no bytes and maps -1 to -2. Each case is a list of
// items "d<hex float>" (packed by Python as 8 little-endian bytes), "b0"/"b1" (one byte) or
// "x<hex bytes>"; one hash per case comes back.
std::vector<std::uint64_t> python_hashes(const std::vector<std::string>& cases) {
    std::string command =
        "PYTHONHASHSEED=0 python3 -c \"import struct,sys\n"
        "for case in sys.argv[1:]:\n"
        "    data = b''\n"
        "    for item in case.split(','):\n"
        "        if item[0] == 'd': data += struct.pack('<d', float.fromhex(item[1:]))\n"
        "        elif item[0] == 'b': data += struct.pack('<?', item[1:] == '1')\n"
        "        else: data += bytes.fromhex(item[1:])\n"
        "    print(hash(data) & 0xFFFFFFFFFFFFFFFF)\"";
    for (const std::string& c : cases) command += " '" + c + "'";
    std::vector<std::uint64_t> hashes;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return hashes;
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) hashes.push_back(std::stoull(line));
    EXPECT_EQ(pclose(pipe), 0) << "python3 failed";
    return hashes;
}

std::string py_double(double v) { return fmt::format("d{:a}", v); }
std::string py_flag(bool b) { return b ? "b1" : "b0"; }

TEST(SmoothingChecksum, SipHashMatchesPythonForEveryTailLength) {
    std::mt19937_64 rng(11);
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<std::string> cases;
    for (std::size_t n = 1; n <= 40; ++n) {
        std::vector<std::uint8_t> bytes(n);
        std::string hex = "x";
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
            hex += fmt::format("{:02x}", b);
        }
        inputs.push_back(bytes);
        cases.push_back(hex);
    }
    const auto expected = python_hashes(cases);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::uint64_t h = vantorix_core::smoothing::siphash13(inputs[i]);
        // Python answers -1 as -2; never met with these inputs, but checked for.
        if (expected[i] == 0xFFFFFFFFFFFFFFFEull) continue;
        EXPECT_EQ(h, expected[i]) << inputs[i].size() << " bytes";
    }
}

TEST(SmoothingChecksum, AlgorithmsHashTheirParametersInOrder) {
    // Computed once with the same route: PYTHONHASHSEED=0 python3 -c
    // "import struct; print(hex(hash(struct.pack('<6d??', 0.5, 0.5, 0.5, 0.5, 1.0, 0.1, False, True)) & (2**64 - 1)))"
    // and likewise '<d' with 0.25 and '<3d' with (0, 0, 0) and (10, 20, 30).
    EXPECT_EQ(DefaultAlgo().checksum(), 0x082fc0098dfde79aull);
    EXPECT_EQ(Plain3D().checksum(), 0x69b93fe830d62a14ull);
    EXPECT_EQ(FixedCamera().checksum(), 0xf9003207cf9e4d4cull);
    FixedCamera turned;
    turned.set_parameter("roll", 10.0);
    turned.set_parameter("pitch", 20.0);
    turned.set_parameter("yaw", 30.0);
    EXPECT_EQ(turned.checksum(), 0x5c026449e572fe14ull);
    EXPECT_EQ(NoSmoothing().checksum(), 0u);

    // Random parameter sets, packed and hashed by Python.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-200.0, 200.0);
    std::vector<std::unique_ptr<SmoothingAlgorithm>> algorithms;
    std::vector<std::string> cases;
    for (int i = 0; i < 12; ++i) {
        auto d = std::make_unique<DefaultAlgo>();
        std::string c;
        for (const char* name : {"smoothness", "smoothness_pitch", "smoothness_yaw", "smoothness_roll", "max_smoothness",
                                 "alpha_0_1s"}) {
            const double v = i == 0 ? -0.0 : u(rng);
            d->set_parameter(name, v);
            c += py_double(v) + ",";
        }
        const bool per_axis = i % 2 == 1;
        d->set_parameter("per_axis", per_axis ? 1.0 : 0.0);
        d->set_parameter("trim_range_only", i % 3 == 0 ? 1.0 : 0.0);  // not hashed
        c += py_flag(per_axis) + "," + py_flag(true);
        cases.push_back(c);
        algorithms.push_back(std::move(d));

        auto p = std::make_unique<Plain3D>();
        const double tc = i == 0 ? std::numeric_limits<double>::infinity() : u(rng);
        p->set_parameter("time_constant", tc);
        p->set_parameter("trim_range_only", i % 2 == 0 ? 1.0 : 0.0);
        cases.push_back(py_double(tc));
        algorithms.push_back(std::move(p));

        auto f = std::make_unique<FixedCamera>();
        std::string fc;
        for (const char* name : {"roll", "pitch", "yaw"}) {
            const double v = u(rng);
            f->set_parameter(name, v);
            fc += (fc.empty() ? "" : ",") + py_double(v);
        }
        cases.push_back(fc);
        algorithms.push_back(std::move(f));
    }
    const auto expected = python_hashes(cases);
    ASSERT_EQ(expected.size(), algorithms.size());
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        EXPECT_EQ(algorithms[i]->checksum(), expected[i]) << algorithms[i]->name() << " " << cases[i];
        EXPECT_EQ(algorithms[i]->clone_box()->checksum(), expected[i]) << "clone of " << algorithms[i]->name();
    }
}

TEST(SmoothingChecksum, TrimFlagIsNotHashedButSignOfZeroIs) {
    const struct {
        const char* algorithm;
        const char* name;
        double value;
        bool changes;
    } cases[] = {
        {"Default", "trim_range_only", 0.0, false},
        {"Default", "per_axis", 1.0, true},
        {"Default", "smoothness", 0.5, false},  // the same value again
        {"Default", "alpha_0_1s", 0.1000000001, true},
        {"Plain 3D", "trim_range_only", 0.0, false},
        {"Plain 3D", "time_constant", 0.2500000001, true},
        {"Fixed camera", "yaw", -0.0, true},
        {"Fixed camera", "pitch", 0.0, false},
    };
    for (const auto& c : cases) {
        Smoothing smoothing;
        smoothing.select_by_name(c.algorithm);
        const std::uint64_t before = smoothing.current().checksum();
        smoothing.current().set_parameter(c.name, c.value);
        EXPECT_EQ(smoothing.current().checksum() != before, c.changes) << c.algorithm << " " << c.name;
    }
}

// Empty input gives an empty map; a duration that is not positive gives the input back.
TEST(SmoothingAlgorithms, TrivialInputsComeBackAsTheyAre) {
    const OrientationMap path{{-5000, vbase::rot_x(0.3)}, {0, vbase::rot_y(-0.2)}, {7000, vbase::rot_z(1.1)}};
    ComputeParams params;
    params.trim_ranges = {{0.4, 0.6}};
    params.duration_ms = 10.0;
    Smoothing smoothing;
    for (std::size_t i = 0; i < smoothing.algorithms.size(); ++i) {
        const SmoothingAlgorithm& a = *smoothing.algorithms[i];
        EXPECT_TRUE(a.smooth({}, 1000.0, params).empty()) << a.name();
        for (const double duration : {0.0, -1.0, kNaN}) {
            EXPECT_EQ(a.smooth(path, duration, params), path) << a.name() << " duration " << duration;
        }
        const OrientationMap one{{123, vbase::normalize(vbase::Quat{.x = 0.1, .y = -0.4, .z = 0.2, .w = 0.8})}};
        if (i == 3) continue;  // "Fixed camera" replaces every orientation
        const OrientationMap single = a.smooth(one, 1000.0, ComputeParams{});
        ASSERT_EQ(single.size(), 1u) << a.name();
        EXPECT_TRUE(smoothing_test::same_rotation(single.at(123), one.at(123), 1e-15)) << a.name();
    }
}

double degrees_between(const vbase::Quat& a, const vbase::Quat& b) {
    const vbase::Quat d = vbase::conj(a) * b;
    return 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::abs(d.w)) / smoothing_test::kDeg;
}

// An orientation that is not finite stays at its own sample: every other sample of every
// algorithm comes out finite, and farther than 50 ms from it within 0.1° of the smoothing of
// the path without the fault, whether the fault is the first sample, one in the middle or
// the first of a trim range that bridges the samples outside it.
TEST(SmoothingAlgorithms, AnOrientationThatIsNotFiniteStaysAtItsSample) {
    // Two seconds at 100 Hz of a shaking turn about all three axes.
    OrientationMap path;
    for (int i = 0; i < 200; ++i) {
        const double t = i / 100.0;
        path[i * 10'000] = vbase::rot_z(0.2 * t + 0.03 * std::sin(9.0 * t)) * vbase::rot_y(0.05 * std::sin(5.0 * t)) *
                           vbase::rot_x(0.04 * std::cos(7.0 * t));
    }
    struct Case {
        const char* name;
        std::int64_t key;
        std::vector<std::pair<double, double>> trim_ranges;
        // The recursive filters start from the first sample, and the samples outside a trim
        // range hold the first one inside it: where that sample is its neighbour instead, a
        // start a step apart shows for about a time constant, so only finiteness is asked.
        bool compared = true;
    };
    const Case cases[] = {
        {"first", 0, {}, false},
        {"middle", 1'000'000, {}},
        {"start_of_a_trim_range", 500'000, {{0.25, 0.75}}, false},
        {"inside_a_trim_range", 1'000'000, {{0.25, 0.75}}},
    };
    const vbase::Quat spoils[] = {{.x = kNaN, .y = 0.0, .z = 0.0, .w = 1.0},
                                  {.x = 0.0, .y = std::numeric_limits<double>::infinity(), .z = 0.0, .w = 0.0}};
    Smoothing smoothing;
    for (const Case& c : cases) {
        ComputeParams params;
        params.duration_ms = 2000.0;
        params.fps = 30.0;
        params.trim_ranges = c.trim_ranges;
        for (const vbase::Quat& spoil : spoils) {
            OrientationMap spoilt = path;
            spoilt.at(c.key) = spoil;
            for (const auto& algorithm : smoothing.algorithms) {
                SCOPED_TRACE(algorithm->name() + ", " + c.name);
                const OrientationMap expected = algorithm->smooth(path, 2000.0, params);
                const OrientationMap got = algorithm->smooth(spoilt, 2000.0, params);
                ASSERT_EQ(got.size(), expected.size());
                std::size_t not_finite = 0;
                for (const auto& [key, q] : got) {
                    if (key == c.key) continue;
                    if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) {
                        ++not_finite;
                        continue;
                    }
                    if (!c.compared || std::abs(key - c.key) <= 50'000) continue;
                    EXPECT_LT(degrees_between(q, expected.at(key)), 0.1) << key;
                }
                EXPECT_EQ(not_finite, 0u);
            }
        }
    }
}

}  // namespace
