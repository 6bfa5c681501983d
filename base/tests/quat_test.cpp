#include "vbase/quat.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vbase::Mat3;
using vbase::Quat;
using vbase::Vec3;

constexpr double kQuarter = M_PI / 2.0;

void expect_vec_near(const Vec3& actual, const Vec3& expected, double tolerance = 1e-12) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

void expect_same_rotation(const Quat& a, const Quat& b, double tolerance = 1e-12) {
    // q and -q are the same rotation.
    EXPECT_NEAR(std::abs(vbase::dot(a, b)), 1.0, tolerance);
}

TEST(Quat, QuarterTurnsMoveUnitVectorsRightHanded) {
    struct Case {
        Quat q;
        Vec3 in;
        Vec3 out;
    };
    const Case cases[] = {
        {vbase::rot_x(kQuarter), Vec3::UnitY(), Vec3::UnitZ()},
        {vbase::rot_x(kQuarter), Vec3::UnitZ(), -Vec3::UnitY()},
        {vbase::rot_y(kQuarter), Vec3::UnitZ(), Vec3::UnitX()},
        {vbase::rot_y(kQuarter), Vec3::UnitX(), -Vec3::UnitZ()},
        {vbase::rot_z(kQuarter), Vec3::UnitX(), Vec3::UnitY()},
        {vbase::rot_z(kQuarter), Vec3::UnitY(), -Vec3::UnitX()},
        {vbase::from_axis_angle(Vec3(1, 1, 1).normalized(), 2.0 * M_PI / 3.0), Vec3::UnitX(), Vec3::UnitY()},
    };
    for (const auto& c : cases) {
        expect_vec_near(vbase::rotate(c.q, c.in), c.out);
        expect_vec_near(vbase::to_matrix(c.q) * c.in, c.out);
    }
    // The same turns as matrices.
    expect_vec_near(vbase::mat_x(kQuarter) * Vec3::UnitY(), Vec3::UnitZ());
    expect_vec_near(vbase::mat_y(kQuarter) * Vec3::UnitZ(), Vec3::UnitX());
    expect_vec_near(vbase::mat_z(kQuarter) * Vec3::UnitX(), Vec3::UnitY());
}

TEST(Quat, ProductAppliesRightFactorFirst) {
    const Quat a = vbase::rot_z(kQuarter);
    const Quat b = vbase::rot_x(kQuarter);
    // b takes Y to Z, then a leaves Z alone.
    expect_vec_near(vbase::rotate(a * b, Vec3::UnitY()), Vec3::UnitZ());
    // a takes Y to -X, then b leaves X alone.
    expect_vec_near(vbase::rotate(b * a, Vec3::UnitY()), -Vec3::UnitX());
    const Mat3 product = vbase::to_matrix(a) * vbase::to_matrix(b);
    EXPECT_TRUE(vbase::to_matrix(a * b).isApprox(product, 1e-12));
}

TEST(Quat, ConjugateIsInverseOfUnit) {
    const Quat q = vbase::normalize(Quat::from_wxyz(0.9, 0.1, -0.3, 0.2));
    const Quat id = q * vbase::conj(q);
    EXPECT_NEAR(id.w, 1.0, 1e-15);
    EXPECT_NEAR(id.x, 0.0, 1e-15);
    EXPECT_NEAR(vbase::norm(q), 1.0, 1e-15);
    const Quat named = Quat::from_xyzw(1, 2, 3, 4);
    EXPECT_EQ(named.x, 1);
    EXPECT_EQ(named.w, 4);
    EXPECT_EQ(Quat::from_wxyz(4, 1, 2, 3), named);
}

TEST(Quat, MatrixRoundTripOnEveryBranch) {
    // One rotation per branch of the conversion: trace > 0, then each largest diagonal.
    const Quat rotations[] = {
        vbase::from_euler(0.1, 0.2, 0.3),
        vbase::rot_x(3.0),
        vbase::rot_y(3.0),
        vbase::rot_z(3.0),
        vbase::from_euler(2.9, -1.2, 0.7),
        Quat::identity(),
    };
    for (const auto& q : rotations) {
        const Mat3 m = vbase::to_matrix(q);
        const Quat back = vbase::from_matrix(m);
        expect_same_rotation(back, q);
        EXPECT_TRUE(vbase::to_matrix(back).isApprox(m, 1e-12));
    }
}

TEST(Quat, MatrixConversionSignFollowsBranchOrder) {
    // A half turn about X has trace -1; the m00 branch gives x = +1 whatever the input sign.
    const Quat q = vbase::from_matrix(vbase::mat_x(M_PI));
    EXPECT_NEAR(q.x, 1.0, 1e-15);
    EXPECT_NEAR(q.w, 0.0, 1e-15);
    const Quat t = vbase::from_matrix(vbase::mat_z(0.5));
    EXPECT_GT(t.w, 0.0);
}

TEST(Quat, EulerIsZyxAndInverts) {
    const Quat e = vbase::from_euler(0.3, -0.4, 1.1);
    const Quat expected = vbase::rot_z(1.1) * vbase::rot_y(-0.4) * vbase::rot_x(0.3);
    expect_same_rotation(e, expected);
    const auto angles = vbase::euler(e);
    EXPECT_NEAR(angles.roll, 0.3, 1e-12);
    EXPECT_NEAR(angles.pitch, -0.4, 1e-12);
    EXPECT_NEAR(angles.yaw, 1.1, 1e-12);

    // Gimbal lock: pitch +90° puts R20 at -1; yaw folds into roll.
    const auto locked = vbase::euler(vbase::from_euler(0.2, kQuarter, 0.0));
    EXPECT_NEAR(locked.pitch, kQuarter, 1e-6);
    EXPECT_EQ(locked.yaw, 0.0);
}

TEST(Quat, SlerpEndsMidpointAndSignChoice) {
    const Quat a = Quat::identity();
    const Quat b = vbase::rot_z(1.0);
    expect_same_rotation(vbase::slerp(a, b, 0.0), a);
    expect_same_rotation(vbase::slerp(a, b, 1.0), b);
    expect_same_rotation(vbase::slerp(a, b, 0.5), vbase::rot_z(0.5));
    // -b is the same rotation; the sign choice keeps the short way.
    expect_same_rotation(vbase::slerp(a, -b, 0.5), vbase::rot_z(0.5));
    // Equal inputs: the first one comes back unchanged.
    EXPECT_EQ(vbase::slerp(a, a, 0.3), a);
}

}  // namespace
