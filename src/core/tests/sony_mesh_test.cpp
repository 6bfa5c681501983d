// Forward and inverse mesh-correction lists from the mesh and focal-plane tables.
#include "sony_test_support.hpp"
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/gyro_source/sony/mesh_correction.hpp"
#include "vantorix_core/gyro_source/sony/mesh_solve.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

namespace {

using namespace sony_test;
namespace sony = vantorix_core::gyro_source::sony;
namespace splines = vantorix_core::gyro_source::splines;
namespace mesh_layout = vantorix_core::gyro_source::mesh_layout;
using mesh_layout::Grid;
using sony::MeshCorrection;

// Feeds small hand-made mesh and focal-plane tables through read_mesh_correction and checks the
// two flat lists it returns, a forward one in double and an inverse one in float. The builders
// turn a node function into a table and the tables into tags; the tests then look into the lists
// through Grid's index methods or evaluate them with interpolate_mesh. Two tests break a forward
// mesh to see what the inversion leaves behind, and the last ones exercise the cache passed into
// each read. A cache lives no longer than its test, so no test depends on another's results.
constexpr double kW = 1920.0;  // the grid's extent, in the units of the node positions
constexpr double kH = 1080.0;
using NodeMap = std::function<std::pair<double, double>(double, double)>;

// A mesh table of nx × ny nodes, each the image of its grid position.
Json mesh_table(std::size_t nx, std::size_t ny, const NodeMap& node, bool active = true) {
    // Nodes are appended row by row with x running fastest, so node (i, j) sits at index j·nx + i.
    // Dividing by nx − 1 and ny − 1 puts the last node on the far edge: with nx = 9 the step is
    // 1920 / 8 = 240, and i = 8 gives 1920. Both counts must therefore be at least 2; the
    // single-node case edits the divisions of a finished table instead.
    Json mesh = Json::array();
    for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t i = 0; i < nx; ++i) {
            const auto [x, y] = node(kW * double(i) / double(nx - 1), kH * double(j) / double(ny - 1));
            mesh.push_back({x, y});
        }
    }
    // The only number that can differ from zero is in the last pair, so a reader that looked at
    // the first pair alone would take an active mesh for an inactive one.
    Json raw = Json::array({{0, 0}, {0, 0}, {active ? 7 : 0, 0}});
    return Json{{"raw_mesh", raw}, {"mesh", mesh}, {"size", {kW, kH}}, {"divisions", {nx, ny}}};
}

// Point k goes in as (32768·k, −16384·k) and is expected in the lists divided by 32768: k = 3 is
// stored as (98304, −49152) and comes out as (3, −1.5). Such values are exact in float as well, so
// both lists can be compared for equality.
Json focal_plane_table(std::size_t points) {
    Json unk4 = Json::array();
    for (std::size_t k = 0; k < points; ++k) unk4.push_back({32768.0 * double(k), -16384.0 * double(k)});
    return Json{{"unk1", 3}, {"unk2", -4}, {"scale", 0.5}, {"unk4", unk4}};
}

// A table passed as nullopt leaves its tag out altogether, which is a different input from an
// empty or inactive table. The capture area is put in regardless and fills entries 5 to 8 of a
// result; changing origin_x gives a second input with identical tables.
GroupedTags mesh_tags(std::optional<Json> mesh, std::optional<Json> focal_plane, float origin_x = 100.0f) {
    GroupedTags tags;
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaOrigin, origin_x, 50.0f);
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaSize, 1600.0f, 900.0f);
    if (mesh) put(tags, custom("MeshCorrection"), TagKey::Data, std::move(*mesh));
    if (focal_plane) put(tags, custom("FocalPlaneDistortion"), TagKey::Data, std::move(*focal_plane));
    return tags;
}

std::pair<double, double> identity(double x, double y) { return {x, y}; }

// Entry 0 of a list is where its focal-plane block starts, and the block ends the list.
template <typename T>
::testing::AssertionResult block_at_entry_0(const std::vector<T>& list) {
    if (list.empty()) return ::testing::AssertionFailure() << "empty list";
    // The start is kept as a number of the list's own type, so it is converted before it serves as
    // an index, and checked against the size before list[start] is read.
    const auto start = static_cast<std::size_t>(list[0]);
    if (start >= list.size()) return ::testing::AssertionFailure() << "entry 0 = " << start << " past the end";
    // A leading 8 means eight points and a block of 20 entries: four values, then 8 · 2
    // coordinates. Otherwise the block is a single entry. A 9 x 9 list thus has 819 + 20 = 839
    // entries or 819 + 1 = 820.
    const std::size_t block = list[start] == T(8) ? mesh_layout::kFocalPlaneBlockSize : 1;
    if (start + block != list.size())
        return ::testing::AssertionFailure() << "block at " << start << " of " << block << " in " << list.size();
    return ::testing::AssertionSuccess();
}

// Each float has an exact double, so widening adds no error and the inverse list can go through
// the same helpers as the forward one.
std::vector<double> widen(const std::vector<float>& list) { return {list.begin(), list.end()}; }

std::pair<double, double> node_of(const std::vector<double>& list, const Grid& grid, std::size_t i, std::size_t j) {
    return {list[grid.node(i, j, 0)], list[grid.node(i, j, 1)]};
}

TEST(SonyMeshCorrection, IdentityMeshInvertsExactly) {
    sony::MeshCorrectionCache cache;
    const auto result = sony::read_mesh_correction(mesh_tags(mesh_table(9, 9, identity), std::nullopt), cache);
    ASSERT_TRUE(result);
    const auto& [forward, inverse] = *result;
    const auto grid = mesh_layout::read_grid(std::span<const double>(forward));
    ASSERT_TRUE(grid);
    EXPECT_EQ(*grid, (Grid{9, 9}));
    EXPECT_TRUE(mesh_layout::read_grid(std::span<const float>(inverse)));
    // Nine header entries and ten for each of the 81 nodes make 819; the one further entry is the
    // empty focal-plane block.
    EXPECT_EQ(forward.size(), 819u + 1u);
    EXPECT_TRUE(block_at_entry_0(forward));
    // Every node maps onto itself, so the inverse is the forward list itself.
    ASSERT_EQ(inverse.size(), forward.size());
    // With an exact comparison, a search that moved a node by more than float rounding before
    // settling shows up here.
    for (std::size_t n = 0; n < forward.size(); ++n) EXPECT_EQ(inverse[n], float(forward[n])) << n;
    // Two of these points are nodes and two are not. The latter depend on the spline coefficients
    // between the nodes, and (1919, 1079.5) falls in the last interval both ways.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {333.3, 71.0}, {1919.0, 1079.5}, {960.0, 540.0}}) {
        const auto image = splines::interpolate_mesh(x, y, kW, kH, forward);
        ASSERT_TRUE(image);
        EXPECT_NEAR(image->first, x, 1e-9);
        EXPECT_NEAR(image->second, y, 1e-9);
    }
}

TEST(SonyMeshCorrection, AffineMeshInvertsToTheAnalyticInverse) {
    // x' = 1.02x + 0.03y + 5, y' = −0.01x + 0.98y − 3, on grids of several sizes.
    const double a = 1.02, b = 0.03, c = -0.01, d = 0.98, ex = 5.0, ey = -3.0;
    const NodeMap affine = [&](double x, double y) { return std::pair{a * x + b * y + ex, c * x + d * y + ey}; };
    // Takes off the shift, then applies the inverse of the 2 x 2 matrix. For the corner (0, 0), u
    // = −5, v = 3 and det = 0.9999, which gives about (−4.990, 3.010). The answer lies outside the
    // grid, so the solver has to follow the forward splines past their first node.
    const auto inverse_of = [&](double x, double y) {
        const double det = a * d - b * c;
        const double u = x - ex, v = y - ey;
        return std::pair{(d * u - b * v) / det, (-c * u + a * v) / det};
    };
    // Unequal counts such as 5 x 3 and 9 x 4 catch nx and ny being swapped in the layout, and 2 x
    // 2 is the smallest grid with an interval each way.
    for (const Grid grid : {Grid{9, 9}, Grid{5, 3}, Grid{2, 2}, Grid{9, 4}}) {
        sony::MeshCorrectionCache cache;
        const auto result =
            sony::read_mesh_correction(mesh_tags(mesh_table(grid.nx, grid.ny, affine), std::nullopt), cache);
        ASSERT_TRUE(result) << grid.nx << "x" << grid.ny;
        const std::vector<double> inverse = widen(result->second);
        ASSERT_EQ(mesh_layout::read_grid(std::span<const double>(inverse)).value(), grid);
        EXPECT_TRUE(block_at_entry_0(result->first));
        EXPECT_TRUE(block_at_entry_0(inverse));
        for (std::size_t j = 0; j < grid.ny; ++j) {
            for (std::size_t i = 0; i < grid.nx; ++i) {
                const double nx = kW * double(i) / double(grid.nx - 1), ny = kH * double(j) / double(grid.ny - 1);
                // The checks below allow 1e-4 for the search plus 6e-8 of the value, just above
                // float's relative rounding of 2^-24. Near 1920 that makes about 2.2e-4.
                const auto [qx, qy] = inverse_of(nx, ny);
                const auto [gx, gy] = node_of(inverse, grid, i, j);
                // The run stops once the costs agree to 1e-10, a distance of about 1e-5; then f32.
                EXPECT_NEAR(gx, qx, 1e-4 + std::abs(qx) * 6e-8) << grid.nx << "x" << grid.ny << " node " << i << "," << j;
                EXPECT_NEAR(gy, qy, 1e-4 + std::abs(qy) * 6e-8) << grid.nx << "x" << grid.ny << " node " << i << "," << j;
            }
        }
        // Between the nodes the inverse list continues the analytic inverse.
        for (const auto& [x, y] : {std::pair{123.4, 567.8}, {1500.0, 90.0}, {960.0, 540.0}}) {
            const auto mapped = splines::interpolate_mesh(x, y, kW, kH, inverse);
            ASSERT_TRUE(mapped);
            const auto [qx, qy] = inverse_of(x, y);
            // The inverse of an affine map is affine too, so a spline through exact nodes would
            // follow it between them; 1e-3 leaves room for the small errors of the solved nodes.
            EXPECT_NEAR(mapped->first, qx, 1e-3);
            EXPECT_NEAR(mapped->second, qy, 1e-3);
        }
    }
}

// No formula for the inverse is needed here: each inverse node is put through the forward list and
// has to land on its own grid position. Node (2, 3), for example, must come back to (480, 405).
TEST(SonyMeshCorrection, WarpedMeshInverseUndoesTheForwardMapAtTheNodes) {
    const NodeMap warp = [](double x, double y) {
        return std::pair{x + 12.0 * std::sin(y / 300.0) + 1e-5 * x * y, y - 8.0 * std::cos(x / 400.0) + 2e-5 * x * x};
    };
    sony::MeshCorrectionCache cache;
    const auto result = sony::read_mesh_correction(mesh_tags(mesh_table(9, 9, warp), std::nullopt), cache);
    ASSERT_TRUE(result);
    const std::vector<double> inverse = widen(result->second);
    const Grid grid{9, 9};
    for (std::size_t j = 0; j < 9; ++j) {
        for (std::size_t i = 0; i < 9; ++i) {
            const auto [qx, qy] = node_of(inverse, grid, i, j);
            const auto image = splines::interpolate_mesh(qx, qy, kW, kH, result->first);
            ASSERT_TRUE(image);
            EXPECT_NEAR(image->first, kW * double(i) / 8.0, 1e-3) << i << "," << j;
            EXPECT_NEAR(image->second, kH * double(j) / 8.0, 1e-3) << i << "," << j;
        }
    }
}

TEST(SonyMeshSolve, AFailedNodeKeepsItsPlaceAndTheOthersTheirs) {
    // A forward mesh shifted by (3, 2), whose first column of intervals is broken.
    const NodeMap shifted = [](double x, double y) { return std::pair{x + 3.0, y + 2.0}; };
    sony::MeshCorrectionCache cache;
    const auto result = sony::read_mesh_correction(mesh_tags(mesh_table(9, 9, shifted), std::nullopt), cache);
    ASSERT_TRUE(result);
    std::vector<double> forward = result->first;
    const Grid grid{9, 9};
    // This one NaN coefficient fails all nine nodes of column 0, not just the one in its own row,
    // as the loop over j below expects.
    forward[grid.coefficient(0, 0, 0, 0)] = std::numeric_limits<double>::quiet_NaN();

    // Positions are given in grid steps. The step {240, 135} passed to the solver turns (2, 1)
    // into (480, 135).
    std::vector<std::pair<double, double>> nodes;
    for (std::size_t j = 0; j < 9; ++j) {
        for (std::size_t i = 0; i < 9; ++i) nodes.emplace_back(double(i), double(j));
    }
    vbase::log::ScopedCapture capture;
    const std::vector<double> solved = sony::solve_mesh_points(nodes, {kW / 8.0, kH / 8.0}, {kW, kH}, forward);
    // Results are flat pairs in input order: node n has its x at 2n and its y at 2n + 1. A failed
    // node must still fill its two entries, since dropping them would shift all the nodes after
    // it.
    ASSERT_EQ(solved.size(), 2 * nodes.size());
    for (std::size_t j = 0; j < 9; ++j) {
        // Column 0 lies in the broken intervals: each node stays at its own position.
        const std::size_t n = 9 * j;
        EXPECT_EQ(solved[2 * n], 0.0) << j;
        EXPECT_EQ(solved[2 * n + 1], kH / 8.0 * double(j)) << j;
        // Columns 2 on still find the shifted inverse.
        for (std::size_t i = 2; i < 9; ++i) {
            EXPECT_NEAR(solved[2 * (n + i)], kW / 8.0 * double(i) - 3.0, 1e-4) << i << "," << j;
            EXPECT_NEAR(solved[2 * (n + i) + 1], kH / 8.0 * double(j) - 2.0, 1e-4) << i << "," << j;
        }
    }
    // Messages name a node by its index in the input. Column 0 runs from node 0 to node 9 · 8 =
    // 72, so these are its first and last.
    EXPECT_FALSE(capture.find("Mesh inversion kept node 0 in place").empty());
    EXPECT_FALSE(capture.find("Mesh inversion kept node 72 in place").empty());
}

TEST(SonyMeshSolve, AMeshThatBreaksEveryNodeStillGivesTheWholeGrid) {
    // Two nodes at the ends of the float range make every row spline NaN.
    vbase::log::ScopedCapture capture;
    sony::MeshCorrectionCache cache;
    Json table = mesh_table(3, 3, identity);
    // The step between these two nodes is −2e308, beyond the double limit of about 1.8e308, so it
    // overflows to infinity although both inputs are finite.
    table["mesh"][0] = {1e308, 0.0};
    table["mesh"][1] = {-1e308, 0.0};
    const auto result = sony::read_mesh_correction(mesh_tags(table, std::nullopt), cache);
    ASSERT_TRUE(result);
    const std::vector<double> inverse = widen(result->second);
    const Grid grid{3, 3};
    // The length is that of a good 3 x 3 result: a failed inversion must not shorten the list or
    // drop its closing block.
    ASSERT_EQ(inverse.size(), grid.end() + 1);
    EXPECT_TRUE(block_at_entry_0(inverse));
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Kept positions are multiples of 960 and 540, which float holds exactly, so no
            // tolerance is needed.
            EXPECT_EQ(node_of(inverse, grid, i, j), (std::pair{kW / 2.0 * double(i), kH / 2.0 * double(j)}));
        }
    }
    // Both edited nodes belong to the first row, yet all nine nodes are reported, once each.
    EXPECT_EQ(capture.find("Mesh inversion kept node").size(), 9u);
}

TEST(SonyMeshCorrection, ResultShapes) {
    const std::size_t kNoMesh = mesh_layout::kHeaderSize;
    // Each malformed case starts from a valid, active 9 x 9 table and changes one thing in it, so
    // the outcome can be put down to that edit.
    const auto with = [](std::function<void(Json&)> edit) {
        Json table = mesh_table(9, 9, identity);
        edit(table);
        return table;
    };
    // Three outcomes are told apart. No result at all is an absent block_index. A result without a
    // mesh has its block right after the nine header entries, so 9 + 20 = 29 entries with eight
    // points and 9 + 1 = 10 without. A result with a 9 x 9 mesh has its block at 819. An active
    // mesh with an unusable grid still gives the ten entries, whereas an inactive mesh alone gives
    // nothing.
    const struct {
        const char* name;
        std::optional<Json> mesh;
        std::optional<Json> focal_plane;
        std::optional<std::size_t> block_index;  // nothing: no result
        // Here 20 is a block of eight points and 1 an empty block; 0 only fills the field where no
        // result is expected.
        std::size_t block_size;
    } cases[] = {
        {"neither table", std::nullopt, std::nullopt, std::nullopt, 0},
        {"an inactive mesh alone", mesh_table(9, 9, identity, false), std::nullopt, std::nullopt, 0},
        {"an inactive mesh with a focal-plane table", mesh_table(9, 9, identity, false), focal_plane_table(8),
         kNoMesh, 20},
        {"a focal-plane table alone", std::nullopt, focal_plane_table(8), kNoMesh, 20},
        {"an empty focal-plane table alone", std::nullopt, focal_plane_table(0), std::nullopt, 0},
        {"a focal-plane table of 7 points alone", std::nullopt, focal_plane_table(7), kNoMesh, 1},
        {"an active mesh with a focal-plane table", mesh_table(9, 9, identity), focal_plane_table(8), 819, 20},
        {"an active 3 x 2 mesh", mesh_table(3, 2, identity), std::nullopt, Grid{3, 2}.end(), 1},
        // Grids the layout cannot hold leave the lists without a mesh, but in place.
        {"no divisions", with([](Json& t) { t.erase("divisions"); }), std::nullopt, kNoMesh, 1},
        {"divisions as floating numbers", with([](Json& t) { t["divisions"] = {9.0, 9.0}; }), std::nullopt, kNoMesh, 1},
        {"one division", with([](Json& t) { t["divisions"] = {9}; }), std::nullopt, kNoMesh, 1},
        {"a single node across", with([](Json& t) { t["divisions"] = {1, 9}; }), std::nullopt, kNoMesh, 1},
        {"ten nodes down", with([](Json& t) { t["divisions"] = {9, 10}; }), std::nullopt, kNoMesh, 1},
        {"negative divisions", with([](Json& t) { t["divisions"] = {-9, 9}; }), std::nullopt, kNoMesh, 1},
        {"huge divisions", with([](Json& t) { t["divisions"] = {std::numeric_limits<std::uint64_t>::max(), 9}; }),
         std::nullopt, kNoMesh, 1},
        {"fewer nodes than the grid", with([](Json& t) { t["mesh"].erase(80); }), std::nullopt, kNoMesh, 1},
        {"no size", with([](Json& t) { t.erase("size"); }), std::nullopt, kNoMesh, 1},
        {"a size of 0", with([](Json& t) { t["size"] = {0.0, kH}; }), std::nullopt, kNoMesh, 1},
        {"more nodes than the grid: the first ones count",
         with([](Json& t) { t["mesh"].push_back({1.0, 2.0}); }), std::nullopt, 819, 1},
        // Malformed tables give nothing.
        {"a mesh table that is not an object", Json::array({1}), focal_plane_table(8), std::nullopt, 0},
        {"no raw mesh", with([](Json& t) { t.erase("raw_mesh"); }), std::nullopt, std::nullopt, 0},
        {"a raw-mesh pair of one zero", with([](Json& t) { t["raw_mesh"] = {{0}}; }), std::nullopt, std::nullopt, 0},
        {"a raw-mesh entry that is not a list", with([](Json& t) { t["raw_mesh"] = {3}; }), std::nullopt,
         std::nullopt, 0},
        {"no node list", with([](Json& t) { t.erase("mesh"); }), std::nullopt, std::nullopt, 0},
        {"a node that is text", with([](Json& t) { t["mesh"][4] = {"1", 2}; }), std::nullopt, std::nullopt, 0},
        {"a node of one number", with([](Json& t) { t["mesh"][4] = {1}; }), std::nullopt, std::nullopt, 0},
        {"a floating unk1", mesh_table(9, 9, identity),
         [] { Json f = focal_plane_table(8); f["unk1"] = 1.5; return f; }(), std::nullopt, 0},
        {"an unk2 beyond 64 bits signed", mesh_table(9, 9, identity),
         [] { Json f = focal_plane_table(8); f["unk2"] = std::numeric_limits<std::uint64_t>::max(); return f; }(),
         std::nullopt, 0},
        {"a focal-plane point of one number", mesh_table(9, 9, identity),
         [] { Json f = focal_plane_table(8); f["unk4"][3] = {1.0}; return f; }(), std::nullopt, 0},
    };
    // The cache is new for each case, so its size tells whether this very input was stored.
    for (const auto& c : cases) {
        sony::MeshCorrectionCache cache;
        const auto result = sony::read_mesh_correction(mesh_tags(c.mesh, c.focal_plane), cache);
        ASSERT_EQ(result.has_value(), c.block_index.has_value()) << c.name;
        // Inputs that give no result must leave no entry behind, while lists without a mesh are
        // stored like any others.
        EXPECT_EQ(cache.size(), result ? 1u : 0u) << c.name;
        if (!result) continue;
        const auto& [forward, inverse] = *result;
        EXPECT_EQ(forward[0], double(*c.block_index)) << c.name;
        EXPECT_EQ(inverse[0], float(*c.block_index)) << c.name;
        EXPECT_EQ(forward.size(), *c.block_index + c.block_size) << c.name;
        EXPECT_EQ(inverse.size(), *c.block_index + c.block_size) << c.name;
        EXPECT_TRUE(block_at_entry_0(forward)) << c.name;
        EXPECT_TRUE(block_at_entry_0(inverse)) << c.name;
        // The capture area stays at entries 5 to 8 whether or not a mesh follows; the first and
        // last of the four are checked.
        EXPECT_EQ(forward[5], 100.0) << c.name;
        EXPECT_EQ(forward[8], 900.0) << c.name;
    }
}

TEST(SonyMeshCorrection, FocalPlaneBlock) {
    sony::MeshCorrectionCache cache;
    const auto result = sony::read_mesh_correction(mesh_tags(std::nullopt, focal_plane_table(8)), cache);
    ASSERT_TRUE(result);
    std::vector<double> block(result->first.begin() + 9, result->first.end());
    // The block opens with the point count, unk1, unk2 and scale, followed by the points as x, y
    // pairs. The scale is stored as it is and not applied to them: point 2 is (2, −1).
    std::vector<double> expected = {8, 3, -4, 0.5};
    for (int k = 0; k < 8; ++k) {
        expected.push_back(k);
        expected.push_back(-0.5 * k);
    }
    EXPECT_EQ(block, expected);
    EXPECT_EQ(std::vector<double>(result->first.begin(), result->first.begin() + 9),
              (std::vector<double>{9, 0, 0, 0, 0, 100, 50, 1600, 900}));
    // With no mesh to invert, the two lists carry the same values, all of them exact in float.
    EXPECT_EQ(widen(result->second), result->first);

    // A table of another count is reported, and the lists end in the empty block.
    vbase::log::ScopedCapture capture;
    // The cache already holds the eight-point result; this input differs, so it has to be worked
    // out anew and its error logged.
    const auto seven =
        sony::read_mesh_correction(mesh_tags(mesh_table(9, 9, identity), focal_plane_table(7)), cache);
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->first.back(), 0.0);
    EXPECT_EQ(seven->second.back(), 0.0f);
    EXPECT_EQ(seven->first.size(), 820u);
    const auto messages = capture.find("Invalid FocalPlaneDistortion data: ");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, vbase::log::Level::Error);
    EXPECT_EQ(messages[0].message,
              "Invalid FocalPlaneDistortion data: [7.0, 3.0, -4.0, 0.5, 0.0, -0.0, 1.0, -0.5, 2.0, -1.0, 3.0, -1.5, "
              "4.0, -2.0, 5.0, -2.5, 6.0, -3.0]");
}

TEST(SonyMeshCorrection, CacheReturnsCopiesOfEqualInputsOnly) {
    sony::MeshCorrectionCache cache;
    const GroupedTags tags = mesh_tags(mesh_table(5, 5, identity), focal_plane_table(8));
    const auto first = sony::read_mesh_correction(tags, cache);
    // The tags are built a second time, so a hit has to come from equal content and not from the
    // same objects.
    const auto second = sony::read_mesh_correction(mesh_tags(mesh_table(5, 5, identity), focal_plane_table(8)), cache);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(cache.size(), 1u);
    // The capture-area origin alone makes another input.
    const auto moved = sony::read_mesh_correction(mesh_tags(mesh_table(5, 5, identity), focal_plane_table(8), 101.0f),
                                                  cache);
    ASSERT_TRUE(moved);
    // A key that left out the origin would return the first result here, with 100 in this entry.
    EXPECT_EQ(moved->first[5], 101.0);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(SonyMeshCorrection, InputsWithTheSameChecksumStayApart) {
    // Two inputs whose key texts differ, with equal CRC-32: a padding text in the mesh table
    // is varied until two keys collide, one for each capture-area origin.
    const auto table = [](const std::string& pad) {
        // The mesh is inactive, so the padding changes the key text without changing the resulting
        // lists, and no inversion has to run.
        Json t = mesh_table(2, 2, identity, false);
        t["pad"] = pad;
        return t;
    };
    const Json focal = focal_plane_table(8);
    // The 50, 1600 and 900 repeat what mesh_tags puts in, so the texts searched here stand for the
    // inputs that are read at the end.
    const auto key = [&](const std::string& pad, float origin_x) {
        const Json t = table(pad);
        return sony::mesh_cache_key(&t, &focal, {origin_x, 50.0f}, {1600.0f, 900.0f});
    };
    const auto crc = [](const std::string& text) {
        return std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
    };
    // Both key texts once with a placeholder, then only the padding changes.
    const std::string marker = "PADDING_PADDING_";
    // Building a key serialises both tables, which is too slow for the many tries below, so each
    // text is made once and then patched. The marker must appear in it verbatim: if find came back
    // empty-handed, replace would throw.
    const std::string text_a = key(marker, 100.0f), text_b = key(marker, 200.0f);
    const auto with_pad = [&](const std::string& text, const std::string& pad) {
        std::string out = text;
        out.replace(out.find(marker), marker.size(), pad);
        return out;
    };
    // Sixteen scrambled hex digits, so that the paddings' differences span every CRC bit.
    const auto pad_of = [](std::uint64_t n) {
        // Multiplying by an odd constant and xoring with a right shift can both be undone in 64
        // bits, so different n always give different paddings.
        std::uint64_t z = n * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return fmt::format("{:016x}", z ^ (z >> 31));
    };
    std::unordered_map<std::uint32_t, std::uint64_t> seen;
    constexpr std::uint64_t kStored = 1u << 16;
    // If two paddings share a checksum, emplace keeps the first, and either would do.
    for (std::uint64_t n = 0; n < kStored; ++n) seen.emplace(crc(with_pad(text_a, pad_of(n))), n);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> collision;
    // With 65536 checksums stored, a try hits one with a chance of about 2^16 / 2^32, or 1 in
    // 65536. A hit is expected after some 65536 tries, and the limit of 2^22 is 64 times that, so
    // running out is practically impossible.
    for (std::uint64_t n = kStored; !collision && n < kStored + (1u << 22); ++n) {
        const auto found = seen.find(crc(with_pad(text_b, pad_of(n))));
        if (found != seen.end()) collision = std::pair{found->second, n};
    }
    ASSERT_TRUE(collision);
    const std::string pad_a = pad_of(collision->first), pad_b = pad_of(collision->second);
    // Checked on freshly built keys, which also proves that patching the marker gives the same
    // checksums as serialising the padded table.
    ASSERT_EQ(crc(key(pad_a, 100.0f)), crc(key(pad_b, 200.0f)));
    ASSERT_NE(key(pad_a, 100.0f), key(pad_b, 200.0f));

    sony::MeshCorrectionCache cache;
    const auto a = sony::read_mesh_correction(mesh_tags(table(pad_a), focal, 100.0f), cache);
    const auto b = sony::read_mesh_correction(mesh_tags(table(pad_b), focal, 200.0f), cache);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->first[5], 100.0);
    EXPECT_EQ(b->first[5], 200.0);
    // A cache that went by checksum alone would hold one entry and give b the origin of a.
    EXPECT_EQ(cache.size(), 2u);
    // And each is found again under its own text.
    EXPECT_EQ(sony::read_mesh_correction(mesh_tags(table(pad_a), focal, 100.0f), cache), a);
    // The size has not grown, so the repeated read was answered from the cache.
    EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
