/*
 * Tests natural cubic splines over a small grid of nodes, from the fit of one row up to a position
 * interpolated from a whole mesh list. Most mesh tests build their list with make_mesh, which
 * writes the header and nodes and lets append_row_splines add the row coefficients, then read it
 * back through interpolate_mesh. Expected values come from identity and affine maps, which such
 * splines reproduce, and from reference numbers for a warp. The remaining tests fix the positions
 * of entries in the list and the refusal of lists or counts that do not fit.
 */
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/gyro_source/splines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

namespace splines = vantorix_core::gyro_source::splines;
namespace mesh_layout = vantorix_core::gyro_source::mesh_layout;
using mesh_layout::Grid;
using mesh_layout::GridError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A mesh list as the mesh-correction writer lays it out: header, nodes, row splines and an
// empty focal-plane block. `node` maps a grid position to the node's recorded position.
std::vector<double> make_mesh(Grid grid, double width, double height,
                              const std::function<std::pair<double, double>(double, double)>& node) {
    // Entry 0 is only a placeholder here, since the position it must hold is unknown until the row
    // splines have been appended.
    std::vector<double> mesh = {0, double(grid.nx), double(grid.ny), width, height, 100, 50, 1600, 900};
    for (std::size_t j = 0; j < grid.ny; ++j) {
        for (std::size_t i = 0; i < grid.nx; ++i) {
            // Dividing by the count less one puts the last node exactly on the far edge. A grid
            // with a single node along an axis would divide 0 by 0, so at least two are needed
            // each way.
            const auto [x, y] = node(width * double(i) / double(grid.nx - 1), height * double(j) / double(grid.ny - 1));
            mesh.push_back(x);
            mesh.push_back(y);
        }
    }
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and the list is still returned.
    EXPECT_TRUE(splines::append_row_splines(mesh, grid, width));
    // Must follow the append and precede the final push: the size at this moment is where the
    // focal-plane block starts, 819 for a 9 × 9 grid.
    mesh[0] = double(mesh.size());
    mesh.push_back(0.0);
    return mesh;
}

std::pair<double, double> identity(double x, double y) { return {x, y}; }

// A smooth warp that no cubic reproduces exactly.
std::pair<double, double> warp(double gx, double gy) {
    return {gx + 5.0 * std::sin(gy / 50.0) + 0.01 * gx * gy / 100.0,
            gy + 3.0 * std::cos(gx / 70.0) - 0.002 * gx * gx};
}

TEST(SplineCoefficients, StraightLinesHaveNoCurvature) {
    for (std::size_t n = 2; n <= 9; ++n) {
        // Every value of a line with slope 0.75 per unit, read two entries apart from entry 3.
        const double size = 6.0 * double(n - 1);
        // The entries in between stay NaN, so a read at a wrong index would spoil the
        // coefficients. The offset is counted in steps: step 2 and offset 3 start at index 6, not
        // 3.
        std::vector<double> values(2 * (n + 3), kNaN);
        for (std::size_t k = 0; k < n; ++k) values[2 * (3 + k)] = -4.0 + 0.75 * 6.0 * double(k);
        // Declared inside the loop because the last check relies on entries past the values still
        // being zero, which a fit of a longer row would have overwritten.
        splines::CubicCoefficients s;
        ASSERT_TRUE(splines::cubic_spline_coefficients(values, 2, 3, size, n, s)) << n;
        // n values bound n − 1 intervals, so the last value has no slope or curvature to compare.
        for (std::size_t k = 0; k + 1 < n; ++k) {
            EXPECT_EQ(s.a[k], -4.0 + 4.5 * double(k)) << n;
            EXPECT_DOUBLE_EQ(s.b[k], 0.75) << n;
            EXPECT_EQ(s.c[k], 0.0) << n;
            EXPECT_EQ(s.d[k], 0.0) << n;
        }
        for (std::size_t k = n; k < 9; ++k) EXPECT_EQ(s.a[k], 0.0) << "untouched past the values";
    }
}

TEST(SplineCoefficients, MatchAnIndependentNaturalSpline) {
    // Reference: SciPy's CubicSpline(bc_type='natural') on the same equally spaced knots.
    const struct {
        // Length covered by all the values together, not the spacing. The coefficients apply to
        // the distance from the interval's left knot in this unit: with size 2 and three values
        // the spacing is 1, and 1 − 4.375 + 0 + 1.375 = −2 reaches the second value.
        double size;
        std::vector<double> values, b, c, d;
    } cases[] = {
        {2.0, {1.0, -2.0, 0.5}, {-4.375, -0.25}, {0.0, 4.125}, {1.375, -1.375}},
        {10.0,
         {0.0, 3.0, -1.0, 4.0, 2.5},
         {2.2535714285714286, -0.9071428571428571, 0.175, 1.407142857142857},
         {0.0, -1.2642857142857145, 1.697142857142857, -1.2042857142857142},
         {-0.16857142857142854, 0.3948571428571429, -0.38685714285714284, 0.16057142857142853}},
        {1920.0,
         {0.0, 250.0, 470.0, 730.0, 960.0, 1185.0, 1450.0, 1680.0, 1920.0},
         {1.0891361377025037, 0.9467277245949925, 0.9989529639175257, 1.0574604197349042, 0.8962053571428571,
          1.045218151693667, 1.0479220360824744, 0.9505937039764358},
         {0.0, -0.0005933683879479628, 0.0008109735517918507, -0.0005671924858861055, -0.0001047036082474209,
          0.0007255902522091333, -0.0007143240672557686, 0.00030878935014727604},
         {-8.241227610388365e-07, 1.9504749163052976e-06, -1.914119496774942e-06, 6.423456633870569e-07,
          1.1531859173007624e-06, -1.9998809992568084e-06, 1.4209908575042266e-06, -4.288740974267723e-07}},
    };
    for (const auto& c : cases) {
        const std::size_t n = c.values.size();
        splines::CubicCoefficients s;
        ASSERT_TRUE(splines::cubic_spline_coefficients(c.values, 1, 0, c.size, n, s));
        for (std::size_t k = 0; k + 1 < n; ++k) {
            EXPECT_EQ(s.a[k], c.values[k]);
            // The tolerances shrink from b to d because the coefficients do: at size 1920 the d
            // values are around 1e-6, and a looser bound would let real errors through.
            EXPECT_NEAR(s.b[k], c.b[k], 1e-12 * (1 + std::abs(c.b[k]))) << n << " values, interval " << k;
            EXPECT_NEAR(s.c[k], c.c[k], 1e-14 * (1 + std::abs(c.c[k]))) << n << " values, interval " << k;
            EXPECT_NEAR(s.d[k], c.d[k], 1e-15 * (1 + std::abs(c.d[k]))) << n << " values, interval " << k;
        }
        // The entry past the last interval is written too; it is half the second derivative at the
        // end knot, which a natural spline sets to zero.
        EXPECT_EQ(s.c[n - 1], 0.0) << "natural end";
    }
}

// The last index read is step · (offset + n − 1), and it must lie within the ten values: 2 · (1 +
// 3) = 8 passes and 2 · (1 + 4) = 10 does not. A count of 10 is refused even though ten values
// exist, as 9 is the limit. With the largest possible offset, adding 1 wraps to 0, so a bounds
// check that ignored overflow would accept it.
TEST(SplineCoefficients, RefusesCountsAndReachesBeyondTheValues) {
    const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const struct {
        std::size_t step, offset, n;
        bool ok;
    } cases[] = {
        {1, 0, 9, true},  {1, 1, 9, true},  {1, 2, 9, false}, {1, 0, 10, false}, {1, 0, 0, false},
        {2, 0, 5, true},  {2, 1, 4, true},  {2, 1, 5, false}, {3, 3, 1, true},   {3, 4, 1, false},
        {1, std::numeric_limits<std::size_t>::max(), 2, false},
        {std::numeric_limits<std::size_t>::max(), 1, 1, false},
    };
    for (const auto& c : cases) {
        splines::CubicCoefficients s;
        // Marks the output with a value that the test can recognise if a refused call has left it
        // in place.
        s.b.fill(-1.0);
        EXPECT_EQ(splines::cubic_spline_coefficients(values, c.step, c.offset, 8.0, c.n, s), c.ok)
            << c.step << " " << c.offset << " " << c.n;
        if (!c.ok) {
            EXPECT_EQ(s.b[0], -1.0) << "a refused fit leaves the output alone";
        }
    }
}

TEST(MeshLayout, RowSplinesSitWhereTheKernelsReadThem) {
    // On a 9 × 9 grid the a-coefficient of interval i, row j, pass p is node (i, j)'s
    // coordinate p, at 171 + 324·p + 36·j + i; the focal-plane block starts at 819.
    const Grid grid{9, 9};
    const auto mesh = make_mesh(grid, 1920, 1080, warp);
    // 9 header entries, 162 node values, two passes of 9 rows with 36 coefficients each, and one
    // entry for the focal-plane block.
    ASSERT_EQ(mesh.size(), 820u);
    EXPECT_EQ(mesh[0], 819.0);
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t j = 0; j < 9; ++j)
            for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(mesh[171 + 324 * p + 36 * j + i], mesh[9 + 2 * (9 * j + i) + p]);

    // Other grids keep 36 numbers per row and 2·nx·ny node values.
    const Grid small{3, 5};
    EXPECT_EQ(small.coefficients_begin(), 9u + 30u);
    // Starting from 39, the second pass skips 180, row 2 skips 72, coefficient 3 skips 27 and
    // interval 1 adds 1, which makes 319.
    EXPECT_EQ(small.coefficient(1, 2, 3, 1), 39u + 36u * 5u + 36u * 2u + 27u + 1u);
    EXPECT_EQ(small.end(), 39u + 2u * 5u * 36u);
    EXPECT_EQ(make_mesh(small, 10, 10, identity).size(), small.end() + 1);

    // The header announces 3 × 5 nodes but none follow. The append must refuse and leave the
    // length at 9, without adding part of the rows.
    std::vector<double> wrong_length = {0, 3, 5, 10, 10, 0, 0, 1, 1};
    EXPECT_FALSE(splines::append_row_splines(wrong_length, small, 10.0)) << "nodes missing";
    EXPECT_EQ(wrong_length.size(), 9u);
}

TEST(InterpolateMesh, IdentityMeshReturnsThePoint) {
    // The largest grid accepted, the smallest with one interval per axis, and one with unequal
    // sides that would expose swapped axes.
    for (const Grid grid : {Grid{9, 9}, Grid{2, 2}, Grid{4, 7}}) {
        const auto mesh = make_mesh(grid, 1920, 1080, identity);
        // The far corner is included: unlike the point splines, a mesh has a value at its end and
        // beyond it.
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {960.0, 540.0}, {123.4, 1000.1}, {1919.9, 1.5}, {1920.0, 1080.0}}) {
            const auto p = splines::interpolate_mesh(x, y, 1920, 1080, mesh);
            ASSERT_TRUE(p) << grid.nx << "x" << grid.ny;
            EXPECT_NEAR(p->first, x, 1e-9) << grid.nx << "x" << grid.ny << " at " << x << ", " << y;
            EXPECT_NEAR(p->second, y, 1e-9) << grid.nx << "x" << grid.ny << " at " << x << ", " << y;
        }
    }
}

TEST(InterpolateMesh, AffineMeshIsReproducedInsideAndOutside) {
    // A natural spline through points on a line is that line, and its end intervals continue it,
    // so points outside must match as well: (−50, 120) maps to (−28, 114).
    const auto affine = [](double x, double y) { return std::pair{1.1 * x + 0.2 * y + 3.0, -0.1 * x + 0.9 * y + 1.0}; };
    const auto mesh = make_mesh(Grid{5, 3}, 400, 300, affine);
    for (const auto& [x, y] : {std::pair{10.0, 20.0}, {399.0, 299.0}, {-50.0, 120.0}, {450.0, -30.0}}) {
        const auto p = splines::interpolate_mesh(x, y, 400, 300, mesh);
        ASSERT_TRUE(p);
        const auto [ex, ey] = affine(x, y);
        EXPECT_NEAR(p->first, ex, 1e-9) << x << ", " << y;
        EXPECT_NEAR(p->second, ey, 1e-9) << x << ", " << y;
    }
}

TEST(InterpolateMesh, MatchesAnIndependentTensorProductSpline) {
    // Reference: SciPy's natural CubicSpline along each row at x, then along the column of
    // those values at y, for the warp on a 4 × 6 grid over 300 × 200 (outside points
    // extrapolate the end intervals).
    const auto mesh = make_mesh(Grid{4, 6}, 300, 200, warp);
    // Some rows can be checked by hand, because they lie on nodes and must return the warp itself.
    // At (0, 0) that is (0, 3), and at (100, 80) the x value is 100 + 5 · sin(1.6) + 0.8 ≈
    // 105.798.
    const struct {
        double x, y, ex, ey;
    } cases[] = {
        {0.0, 0.0, 0.0, 3.0},
        {150.0, 100.0, 156.04921923574057, 54.45694405643146},
        {37.5, 12.25, 38.75690804762902, 9.53150558782581},
        {299.0, 199.0, 301.24972193098927, 18.80840963938509},
        {300.0, 200.0, 302.21598752346034, 18.758462256370677},
        {-20.0, 50.0, -15.897581221557594, 55.87831510991131},
        {330.0, 230.0, 331.2350687371032, 17.438941203867103},
        {100.0, 80.0, 105.79786801520753, 60.42523769176903},
    };
    for (const auto& c : cases) {
        const auto p = splines::interpolate_mesh(c.x, c.y, 300, 200, mesh);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->first, c.ex, 1e-9) << c.x << ", " << c.y;
        EXPECT_NEAR(p->second, c.ey, 1e-9) << c.x << ", " << c.y;
        // Pass 0 is the x coordinate and pass 1 the y. The equality is exact, so the single-pass
        // form may not differ from the pair even in rounding.
        EXPECT_EQ(splines::bivariate_spline_interpolate(4, 6, 300, 200, mesh, 0, c.x, c.y), p->first);
        EXPECT_EQ(splines::bivariate_spline_interpolate(4, 6, 300, 200, mesh, 1, c.x, c.y), p->second);
    }
}

// The list copied into a buffer of exactly its length, so that a read past the end is caught
// by the address sanitizer rather than landing in spare vector capacity.
struct ExactBuffer {
    // An empty list still allocates one element, while the recorded size stays 0 and the span is
    // therefore empty.
    explicit ExactBuffer(const std::vector<double>& v) : data(new double[v.size() + (v.empty() ? 1 : 0)]), size(v.size()) {
        std::copy(v.begin(), v.end(), data.get());
    }
    // The span only borrows the array, so the buffer has to outlive every use of it.
    std::span<const double> span() const { return {data.get(), size}; }
    std::unique_ptr<double[]> data;
    std::size_t size;
};

TEST(InterpolateMesh, MalformedListsGiveNoPosition) {
    const auto good = make_mesh(Grid{3, 3}, 30, 30, warp);
    // For 3 × 3 this is 9 + 18 + 216 = 243, one less than the full list, whose last entry belongs
    // to the focal-plane block.
    const std::size_t needed = Grid{3, 3}.end();
    // Changes one entry in a copy, so the rows stay independent of each other and the original
    // list stays usable after the table.
    const auto with = [&](std::size_t entry, double value) {
        auto m = good;
        m[entry] = value;
        return m;
    };
    // The layout judges only the list, and the size arguments are judged by the interpolation.
    // Rows with a bad width or height therefore carry no layout error and still expect no
    // position. A changed grid also changes the length required: ny 2.9 is cut to 2 and needs 165
    // entries, so the list is long enough.
    const struct {
        const char* name;
        std::vector<double> mesh;
        double width, height;
        std::optional<GridError> error;  // what the layout reports, when it refuses the list
    } cases[] = {
        {"the well-formed list", good, 30, 30, std::nullopt},
        {"the list cut to the row splines' end", {good.begin(), good.begin() + long(needed)}, 30, 30, std::nullopt},
        {"one entry short", {good.begin(), good.begin() + long(needed) - 1}, 30, 30, GridError::TooShort},
        {"empty", {}, 30, 30, GridError::TooShort},
        {"two entries", {0, 3}, 30, 30, GridError::TooShort},
        {"header only", {good.begin(), good.begin() + 9}, 30, 30, GridError::TooShort},
        {"nx 1", with(1, 1), 30, 30, GridError::TooSmall},
        {"ny 0", with(2, 0), 30, 30, GridError::TooSmall},
        {"nx negative", with(1, -3), 30, 30, GridError::TooSmall},
        {"nx NaN", with(1, kNaN), 30, 30, GridError::TooSmall},
        {"nx 10", with(1, 10), 30, 30, GridError::TooLarge},
        {"ny infinite", with(2, kInf), 30, 30, GridError::TooLarge},
        {"ny 2.9 reads as 2 and fits", with(2, 2.9), 30, 30, std::nullopt},
        {"zero width", good, 0, 30, std::nullopt},
        {"negative height", good, 30, -1, std::nullopt},
        {"NaN width", good, kNaN, 30, std::nullopt},
    };
    for (const auto& c : cases) {
        const ExactBuffer buffer(c.mesh);
        const auto grid = mesh_layout::read_grid(buffer.span());
        EXPECT_EQ(grid ? std::nullopt : std::optional{grid.error()}, c.error) << c.name;
        // Written as comparisons with zero so that a NaN width counts as unusable, since NaN > 0
        // is false.
        const bool usable = !c.error && c.width > 0 && c.height > 0;
        EXPECT_EQ(splines::interpolate_mesh(12.0, 7.0, c.width, c.height, buffer.span()).has_value(), usable) << c.name;
    }
    EXPECT_EQ(mesh_layout::describe(GridError::TooLarge), "Grid size is too large");

    // The f32 copy of a list reads the same way.
    const std::vector<float> single(good.begin(), good.end());
    EXPECT_EQ(mesh_layout::read_grid(single).value(), (Grid{3, 3}));
    // Twenty entries hold the whole header, so the 3 × 3 grid is readable, but they end among the
    // nodes, far short of 243.
    EXPECT_EQ(mesh_layout::read_grid(std::span<const float>(single.data(), 20)).error(), GridError::TooShort);

    // The single-pass form checks the grid it is given against the list, and the pass.
    const ExactBuffer buffer(good);
    // The refusals that follow each break one rule: passes are 0 and 1, a 3 × 4 grid would need
    // 321 entries where the list has 244, and each side must have 2 to 9 nodes.
    EXPECT_TRUE(splines::bivariate_spline_interpolate(3, 3, 30, 30, buffer.span(), 1, 5, 5));
    EXPECT_FALSE(splines::bivariate_spline_interpolate(3, 3, 30, 30, buffer.span(), 2, 5, 5));
    EXPECT_FALSE(splines::bivariate_spline_interpolate(3, 4, 30, 30, buffer.span(), 0, 5, 5)) << "list too short";
    EXPECT_FALSE(splines::bivariate_spline_interpolate(10, 3, 30, 30, buffer.span(), 0, 5, 5));
    EXPECT_FALSE(splines::bivariate_spline_interpolate(1, 3, 30, 30, buffer.span(), 0, 5, 5));
}

}  // namespace
