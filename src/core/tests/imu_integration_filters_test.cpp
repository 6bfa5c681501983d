// Physical behaviour of the integrators on synthetic streams, and the rules of their
// common walk over the samples.
#include "imu_integration_streams.hpp"

#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace imu_test;
namespace ii = vantorix_core::imu_integration;

constexpr double kG = 9.81;

struct NamedIntegrator {
    const char* name;
    Integrator fn;
};

const NamedIntegrator kAll[] = {
    {"complementary", ii::complementary}, {"vqf", ii::vqf},         {"simple_gyro_accel", ii::simple_gyro_accel},
    {"mahony", ii::mahony},               {"madgwick", ii::madgwick},
};

// A static sensor ends level whatever the gravity direction; the slowest (the gradient filter
// from its 90° start) needs a few tens of seconds.
TEST(ImuIntegrationPhysics, StaticSensorConvergesToLevel) {
    const Vec3 gravity_dirs[] = {Vec3(0, 0, 1), Vec3(0.3, -0.4, 0.87), Vec3(-0.6, 0.2, 0.4)};
    for (const NamedIntegrator& f : kAll) {
        for (const Vec3& dir : gravity_dirs) {
            const Vec3 sensor_g = dir.normalized() * kG;
            const Stream s = constant_stream(100.0, 120.0, Vector3d{0, 0, 0}, Vector3d{sensor_g.x(), sensor_g.y(), sensor_g.z()});
            const OrientationMap out = f.fn(s.samples, s.duration_ms);
            SCOPED_TRACE(std::string(f.name) + " gravity " + std::to_string(dir.x()) + "," + std::to_string(dir.y()));
            ASSERT_EQ(out.size(), s.samples.size());
            const Vec3 body_up = body_from_sensor(Vector3d{sensor_g.x(), sensor_g.y(), sensor_g.z()});
            EXPECT_LT(tilt_deg(out.rbegin()->second, body_up), 0.05);
        }
    }
}

// A steady turn about the gravity axis: after settling, one second of output turns by the
// rate, about the body axis that the sensor axis maps to.
TEST(ImuIntegrationPhysics, ConstantTurnGivesTheRateAboutTheBodyAxis) {
    struct Case {
        Vector3d gyro_dps;
        Vector3d accl;
    };
    const Case cases[] = {
        {{0, 0, 30}, {0, 0, kG}},    // yaw, sensor Z up
        {{-25, 0, 0}, {kG, 0, 0}},   // about sensor X, which is up
        {{0, 12, 0}, {0, -kG, 0}},   // about sensor Y, upside down along it
    };
    const NamedIntegrator filters[] = {
        {"simple_gyro_accel", ii::simple_gyro_accel}, {"mahony", ii::mahony}, {"madgwick", ii::madgwick}, {"vqf", ii::vqf}};
    for (const NamedIntegrator& f : filters) {
        for (const Case& c : cases) {
            const Stream s = constant_stream(100.0, 120.0, c.gyro_dps, c.accl);
            const OrientationMap out = f.fn(s.samples, s.duration_ms);
            SCOPED_TRACE(std::string(f.name) + " gyro " + std::to_string(c.gyro_dps[0]) + "," +
                         std::to_string(c.gyro_dps[1]) + "," + std::to_string(c.gyro_dps[2]));
            const Vec3 rate = body_from_sensor(c.gyro_dps);
            const Turn t = body_turn(at_ms(out, 100000.0), at_ms(out, 101000.0));
            EXPECT_NEAR(t.angle_deg, rate.norm(), 0.05);
            EXPECT_GT(t.axis.dot(rate.normalized()), 0.9999);
        }
    }
}

// The complementary filter takes a reading for gyroscope bias only where every component of it
// is steady and near the bias: a still sensor's small bias is taken over and the sensor stops
// turning, while a steady turn, about one axis, two or three, goes on at its rate for a minute.
// Gravity lies along the turn axis, so the accelerometer stays still.
TEST(ImuIntegrationPhysics, ComplementaryTakesOnlyAStillReadingForBias) {
    const struct {
        const char* name;
        Vec3 rate_dps;  // body axes
        Vec3 up;        // body axes
        bool bias;
    } cases[] = {
        {"a turn about one axis", Vec3(0, 0, 20), Vec3(0, 0, 1), false},
        {"a slow turn about one axis", Vec3(0, 2, 0), Vec3(0, 1, 0), false},
        {"a turn about two axes", Vec3(14, -14, 0), Vec3(1, -1, 0), false},
        {"a turn about three axes", Vec3(1, 1, 1).normalized() * 20.0, Vec3(1, 1, 1), false},
        {"a still sensor's bias", Vec3(0.2, -0.3, 0.25), Vec3(0, 0, 1), true},
        {"a still sensor's bias on one axis", Vec3(0, 0, 0.4), Vec3(0, 0, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream s = constant_stream(100.0, 60.0, sensor_from_body(c.rate_dps), sensor_from_body(c.up.normalized() * kG));
        const OrientationMap out = ii::complementary(s.samples, s.duration_ms);
        ASSERT_EQ(out.size(), s.samples.size());
        if (c.bias) {
            // The bias has taken the reading over: the sensor has stopped turning.
            EXPECT_LT(body_turn(at_ms(out, 58000.0), at_ms(out, 59000.0)).angle_deg, 0.01 * c.rate_dps.norm());
            continue;
        }
        for (const double t0 : {1000.0, 58000.0}) {
            const Turn t = body_turn(at_ms(out, t0), at_ms(out, t0 + 1000.0));
            EXPECT_NEAR(t.angle_deg, c.rate_dps.norm(), 0.02) << "at " << t0 << " ms";
            EXPECT_GT(t.axis.dot(c.rate_dps.normalized()), 0.9999) << "at " << t0 << " ms";
        }
    }
}

// The first emitted orientation carries the first accelerometer reading onto world +Z,
// for a reading either side of the horizontal plane; (0, 0, 9.81) gives the identity.
TEST(ImuIntegrationComplementary, FirstSampleLevelsTheAccelerometer) {
    const Vec3 body_dirs[] = {Vec3(0, 0, 1), Vec3(0.3, -0.4, 0.87), Vec3(0.5, 0.5, -0.7), Vec3(0, 0, -1), Vec3(1, 0, 0)};
    for (const Vec3& dir : body_dirs) {
        const std::vector<IMUData> one{sample(5.0, Vector3d{1, 2, 3}, sensor_from_body(dir * kG))};
        const OrientationMap out = ii::complementary(one, 10.0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out.begin()->first, 5000);
        EXPECT_LT(tilt_deg(out.begin()->second, dir), 1e-9) << dir.transpose();
    }
    const std::vector<IMUData> level{sample(0.0, Vector3d{0, 0, 0}, Vector3d{0, 0, kG})};
    EXPECT_EQ(ii::complementary(level, 10.0).begin()->second, Quat::identity());
}

// A sensor turned upside down faster than the gyroscope reports: the low-passed gravity then
// points straight down in the world frame, where the tilt correction has no axis. The filter
// must stay finite and turn back to level.
TEST(ImuIntegrationComplementary, GravityStraightDownStaysFiniteAndRecovers) {
    Stream s = constant_stream(100.0, 120.0, Vector3d{0, 0, 0}, Vector3d{0, 0, kG});
    for (std::size_t i = 100; i < s.samples.size(); ++i) s.samples[i].accl = Vector3d{0, 0, -kG};
    const OrientationMap out = ii::complementary(s.samples, s.duration_ms);
    ASSERT_EQ(out.size(), s.samples.size());
    EXPECT_TRUE(all_finite(out));
    EXPECT_LT(tilt_deg(out.rbegin()->second, Vec3(0, 0, -1)), 1.0);
}

// Samples without a gyroscope reading are passed over, but the first one still sets t0.
TEST(ImuIntegrationWalk, SamplesWithoutGyroscopeAreSkipped) {
    const NamedIntegrator streaming[] = {{"complementary", ii::complementary},
                                         {"simple_gyro_accel", ii::simple_gyro_accel},
                                         {"mahony", ii::mahony},
                                         {"madgwick", ii::madgwick}};
    const std::vector<IMUData> accel_only{sample(0, std::nullopt, Vector3d{0, 0, kG}),
                                          sample(10, std::nullopt, Vector3d{0, 0, kG})};
    for (const NamedIntegrator& f : streaming) {
        EXPECT_TRUE(f.fn({}, 100.0).empty()) << f.name;
        EXPECT_TRUE(f.fn(accel_only, 100.0).empty()) << f.name;
    }
    EXPECT_TRUE(ii::vqf({}, 0.0).empty());

    // t0 comes from a first sample without gyroscope: [no gyro @0, gyro @10] over duration D
    // starts from the same previous time as [gyro @10] alone over a longer duration.
    struct Case {
        NamedIntegrator f;
        double d_two;  // duration for the two-sample stream
        double d_one;  // duration giving the one-sample stream the same first previous time
    };
    const Case cases[] = {{{"simple_gyro_accel", ii::simple_gyro_accel}, 40.0, 30.0},  // t_prev = −20 ms
                          {{"mahony", ii::mahony}, 2000.0, 11000.0},                   // t_prev = −1 ms
                          {{"madgwick", ii::madgwick}, 2000.0, 11000.0}};
    const IMUData turning = sample(10, Vector3d{300, -200, 100}, Vector3d{1, 2, 9});
    for (const Case& c : cases) {
        const std::vector<IMUData> two{sample(0, std::nullopt, Vector3d{0, 0, kG}), turning};
        const std::vector<IMUData> one{turning};
        const OrientationMap a = c.f.fn(two, c.d_two);
        const OrientationMap b = c.f.fn(one, c.d_one);
        ASSERT_EQ(a.size(), 1u) << c.f.name;
        EXPECT_EQ(a, b) << c.f.name;
        EXPECT_NE(a.begin()->second, c.f.fn(one, c.d_two).begin()->second) << c.f.name << ": dt must matter";
    }
}

// A sample with a non-finite time or reading that the filter reads is passed over instead of
// turning every later orientation into NaN: the next step bridges it from both neighbours'
// readings and its slot takes the orientation between theirs, so that the map keeps every
// key and stays close to the sound stream's, with one warning. A faulty accelerometer costs
// only its correction: the sample's own gyroscope step still runs.
TEST(ImuIntegrationWalk, NonFiniteSamplesAreBridgedFromTheirNeighbours) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    enum class Field { Time, Gyro, Accl, Magn };
    struct Case {
        NamedIntegrator f;
        Field field;
    };
    const NamedIntegrator comp{"complementary", ii::complementary}, simple{"simple_gyro_accel", ii::simple_gyro_accel},
        mahony{"mahony", ii::mahony}, madgwick{"madgwick", ii::madgwick}, vqf{"vqf", ii::vqf};
    const Case cases[] = {{comp, Field::Time},      {comp, Field::Gyro},     {comp, Field::Accl},
                          {simple, Field::Time},    {simple, Field::Gyro},   {simple, Field::Accl},
                          {mahony, Field::Time},    {mahony, Field::Gyro},   {mahony, Field::Accl},
                          {mahony, Field::Magn},    {madgwick, Field::Time}, {madgwick, Field::Gyro},
                          {madgwick, Field::Accl},  {madgwick, Field::Magn}, {vqf, Field::Time},
                          {vqf, Field::Gyro},       {vqf, Field::Accl}};

    // Level (up along body +Y, sensor x) and turning about the vertical at a steady rate: the
    // readings agree, so one sample's correction is nothing to miss.
    // The magnetometer, steady in the turning body, only where it is what is faulty.
    const Stream level = constant_stream(50.0, 4.0, Vector3d{8, 0, 0}, Vector3d{kG, 0, 0});
    constexpr std::size_t bad = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f.name) + " field " + std::to_string(static_cast<int>(c.field)));
        Stream base = level;
        if (c.field == Field::Magn) {
            for (IMUData& s : base.samples) s.magn = Vector3d{20, 5, -40};
        }
        Stream poisoned = base;
        IMUData& p = poisoned.samples[bad];
        switch (c.field) {
            case Field::Time: p.timestamp_ms = nan; break;
            case Field::Gyro: (*p.gyro)[1] = nan; break;
            case Field::Accl: (*p.accl)[2] = inf; break;
            case Field::Magn: (*p.magn)[0] = -inf; break;
        }
        vbase::log::ScopedCapture capture;
        const OrientationMap out = c.f.fn(poisoned.samples, poisoned.duration_ms);
        const OrientationMap sound = c.f.fn(base.samples, base.duration_ms);
        EXPECT_EQ(capture.find("Damaged motion data").size(), 1u);
        ASSERT_EQ(out.size(), sound.size());
        // The gradient filter's correction is a step of fixed length, 0.046° at 50 Hz: missing
        // one or two of them is the most any filter may differ by.
        for (auto a = out.begin(), b = sound.begin(); a != out.end(); ++a, ++b) {
            ASSERT_EQ(a->first, b->first);
            EXPECT_LT(body_turn(a->second, b->second).angle_deg, 0.1) << "at " << a->first;
        }
    }
}

// A first sample without a gyroscope reading sets where the walk starts; without a time of its
// own the first gyroscope sample stands in, instead of every step lacking a time.
TEST(ImuIntegrationWalk, AFirstSampleWithoutATimeCostsNothing) {
    Stream s = constant_stream(50.0, 2.0, Vector3d{8, 0, 0}, Vector3d{kG, 0, 0});
    s.samples.insert(s.samples.begin(), sample(std::numeric_limits<double>::quiet_NaN(), std::nullopt, Vector3d{kG, 0, 0}));
    const NamedIntegrator streaming[] = {{"complementary", ii::complementary},
                                         {"simple_gyro_accel", ii::simple_gyro_accel},
                                         {"mahony", ii::mahony},
                                         {"madgwick", ii::madgwick}};
    for (const NamedIntegrator& f : streaming) {
        const OrientationMap out = f.fn(s.samples, s.duration_ms);
        EXPECT_EQ(out.size(), s.samples.size() - 1) << f.name;
        EXPECT_TRUE(all_finite(out)) << f.name;
    }
}

// A magnetometer reading of zero length: a warning with the readings in body axes, no output
// for that sample, and the next sample's step measured from it.
TEST(ImuIntegrationMagnetometer, ZeroReadingWarnsAndEmitsNothing) {
    const NamedIntegrator filters[] = {{"mahony", ii::mahony}, {"madgwick", ii::madgwick}};
    const IMUData s0 = sample(0, Vector3d{10, 20, 30}, Vector3d{0.3, 0.1, kG}, Vector3d{20, 5, -40});
    const IMUData zero_magn = sample(10, Vector3d{0, 0, 0}, Vector3d{1, 2, 3}, Vector3d{0, 0, 0});
    const IMUData s2 = sample(20, Vector3d{-40, 5, 60}, Vector3d{0.2, -0.4, kG}, Vector3d{22, 4, -41});
    for (const NamedIntegrator& f : filters) {
        vbase::log::ScopedCapture capture;
        const std::vector<IMUData> with_zero{s0, zero_magn, s2};
        const OrientationMap a = f.fn(with_zero, 30.0);  // first previous time −0.01 ms
        ASSERT_EQ(a.size(), 2u) << f.name;
        EXPECT_FALSE(a.contains(10000)) << f.name;
        const auto warnings = capture.find("Invalid data!");
        ASSERT_EQ(warnings.size(), 1u) << f.name;
        EXPECT_EQ(warnings[0].level, vbase::log::Level::Warn);
        EXPECT_EQ(warnings[0].target, "vantorix_core::imu_integration");
        EXPECT_EQ(warnings[0].message,
                  "Invalid data! MagnetometerNormZero Gyro: [-0, 0, 0] Accel: [-2, 1, 3] Magn: [-0, 0, 0]");

        // The same last step, 10 ms after s0, with the same first previous time.
        IMUData s2_early = s2;
        s2_early.timestamp_ms = 10;
        const std::vector<IMUData> without{s0, s2_early};
        const OrientationMap b = f.fn(without, 20.0);
        EXPECT_EQ(a.at(20000), b.at(10000)) << f.name;
    }
}

// With a magnetometer, a static sensor also settles its heading: the horizontal part of the
// field ends along world +X.
TEST(ImuIntegrationMagnetometer, StaticSensorSettlesHeadingOnTheField) {
    const NamedIntegrator filters[] = {{"mahony", ii::mahony}, {"madgwick", ii::madgwick}};
    const Vector3d field{-12.0, 25.0, -40.0};  // sensor axes, dipping
    for (const NamedIntegrator& f : filters) {
        Stream s = constant_stream(50.0, 300.0, Vector3d{0, 0, 0}, Vector3d{0, 0, kG});
        for (IMUData& x : s.samples) x.magn = field;
        const OrientationMap out = f.fn(s.samples, s.duration_ms);
        const Quat q = out.rbegin()->second;
        EXPECT_LT(tilt_deg(q, Vec3(0, 0, 1)), 0.05) << f.name;
        const Vec3 m = vbase::rotate(q, body_from_sensor(field).normalized());
        EXPECT_NEAR(std::atan2(m.y(), m.x()) * vbase::kRadToDeg, 0.0, 0.1) << f.name;
    }
}

// The gradient of an estimate that matches the accelerometer exactly is zero; the step then
// follows the gyroscope alone instead of normalising a zero vector.
TEST(ImuIntegrationMadgwick, ExactlyZeroGradientKeepsTheOrientation) {
    // The up direction that the start orientation expects, as the filter computes it.
    const Quat q0{.x = 0.7071067811865475, .y = 0.0, .z = 0.0, .w = 0.7071067811865476};
    const Vec3 up(2.0 * (q0.x * q0.z - q0.w * q0.y), 2.0 * (q0.w * q0.x + q0.y * q0.z),
                  2.0 * (0.5 - q0.x * q0.x - q0.y * q0.y));
    ASSERT_EQ(up.norm(), 1.0) << "the fixture needs a reading that normalises exactly";
    const Stream s = constant_stream(100.0, 1.0, Vector3d{0, 0, 0}, sensor_from_body(up));
    const OrientationMap out = ii::madgwick(s.samples, s.duration_ms);
    ASSERT_EQ(out.size(), s.samples.size());
    EXPECT_TRUE(all_finite(out));
    for (const auto& [key, q] : out) EXPECT_LT(body_turn(q0, q).angle_deg, 1e-12) << key;
}

}  // namespace
