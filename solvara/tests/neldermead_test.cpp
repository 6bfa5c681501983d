/*
 * Tests the simplex solver from whole runs down to single decisions. Whole runs go through
 * NelderMead::run; tests that need the step kind, the simplex or the stop reason build a solver
 * and pass it to solvara::run. Costs are small lambdas, some of them scripted to return chosen
 * values, NaN, infinity or an error at chosen points. Many expected values depend on the order of
 * the starting points, because ties keep that order.
 */
#include "solvara/solver/neldermead/neldermead.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

using solvara::CostFunction;
using solvara::NelderMead;
using solvara::NelderMeadSettings;
using solvara::NelderMeadStep;
using solvara::Point;
using solvara::SolverError;
using solvara::SolverErrorKind;
using solvara::Termination;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adapts a plain function to the cost type, for costs that never fail. It takes a function
// pointer, so only lambdas without captures fit.
CostFunction of(double (*f)(const Point&)) {
    return [f](const Point& p) -> vbase::Result<double, SolverError> { return f(p); };
}

// Runs with the default settings and compares each coordinate of the result with the known
// minimum, within the row's tolerance.
TEST(NelderMead, FindsKnownMinima) {
    const struct {
        const char* name;
        double (*cost)(const Point&);
        std::vector<Point> start;
        Point minimum;
        double tolerance;
    } cases[] = {
        {"tilted quadratic bowl",
         [](const Point& p) {
             // The cross term tilts the bowl but leaves the minimum where x and y are both 0, at
             // (3, -1).
             const double x = p[0] - 3.0, y = p[1] + 1.0;
             return x * x + 2.0 * y * y + 0.5 * x * y;
         },
         {{0, 0}, {1, 0}, {0, 1}},
         {3, -1},
         1e-4},
        {"Rosenbrock from a nearby start",
         [](const Point& p) {
             // Both squares vanish only at (1, 1), which lies at the end of a narrow curved
             // valley; the tolerance is looser than in the other rows.
             const double a = 1.0 - p[0], b = p[1] - p[0] * p[0];
             return a * a + 100.0 * b * b;
         },
         {{0.8, 0.7}, {0.9, 0.7}, {0.8, 0.8}},
         {1, 1},
         1e-3},
        {"bowl in three dimensions, four vertices",
         [](const Point& p) {
             const double x = p[0] - 1.0, y = p[1] - 2.0, z = p[2] + 0.5;
             return x * x + y * y + 3.0 * z * z;
         },
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {1, 2, -0.5},
         1e-4},
        {"parabola on a two-vertex simplex", [](const Point& p) { return (p[0] - 2.0) * (p[0] - 2.0); },
         {{0}, {1}}, {2}, 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto best = NelderMead::run(of(c.cost), c.start);
        ASSERT_TRUE(best) << best.error().display();
        ASSERT_EQ(best->size(), c.minimum.size());
        for (std::size_t k = 0; k < c.minimum.size(); ++k) EXPECT_NEAR((*best)[k], c.minimum[k], c.tolerance);
    }
}

// A cost known only at scripted points: any other point fails, so a step that evaluates a
// wrongly placed point shows up as an error.
CostFunction scripted(std::map<Point, double> costs) {
    // The map compares coordinates exactly, so this suits only points whose arithmetic has no
    // rounding. The halves and quarters used below are exact in binary.
    return [costs = std::move(costs)](const Point& p) -> vbase::Result<double, SolverError> {
        const auto it = costs.find(p);
        if (it == costs.end())
            return vbase::err(SolverError::condition_violated(fmt::format("unexpected point {}", fmt::join(p, ", "))));
        return it->second;
    };
}

// Starting simplex (0, 0) cost 1, (1, 0) cost 2, (0, 1) cost 3, given unsorted. Centroid (0.5, 0);
// reflection (1, -1); expansion (1.5, -2); outside contraction (0.75, -0.5); inside
// contraction (0.25, 0.5); shrink (0.5, 0) and (0, 0.5).
TEST(NelderMead, OneStepFollowsTheBranchAndTieRules) {
    const Point xr{1, -1}, xe{1.5, -2}, xo{0.75, -0.5}, xi{0.25, 0.5}, s1{0.5, 0}, s2{0, 0.5};
    // Each row scripts just the points its branch should evaluate, so an extra trial fails the
    // run. For instance, a reflection cost of 2.5 lies between 2 and 3 and tries the outside
    // contraction; its 2.75 is worse than 2.5, so the simplex shrinks to costs 1.5 and 0.5, and
    // the vertex with 0.5 sorts to the front.
    const struct {
        const char* name;
        std::map<Point, double> extra;
        NelderMeadStep step;
        std::vector<NelderMead::Vertex> simplex;  // after the step, sorted
    } cases[] = {
        {"reflection", {{xr, 1.5}}, NelderMeadStep::Reflection, {{{0, 0}, 1}, {xr, 1.5}, {{1, 0}, 2}}},
        {"reflection tied with the best stays behind it", {{xr, 1}}, NelderMeadStep::Reflection,
         {{{0, 0}, 1}, {xr, 1}, {{1, 0}, 2}}},
        {"expansion better than the reflection", {{xr, 0.5}, {xe, 0.25}}, NelderMeadStep::Expansion,
         {{xe, 0.25}, {{0, 0}, 1}, {{1, 0}, 2}}},
        {"expansion tied with the reflection keeps the reflection", {{xr, 0.5}, {xe, 0.5}},
         NelderMeadStep::Expansion, {{xr, 0.5}, {{0, 0}, 1}, {{1, 0}, 2}}},
        {"reflection tied with the second worst contracts outside", {{xr, 2}, {xo, 2}},
         NelderMeadStep::ContractionOutside, {{{0, 0}, 1}, {{1, 0}, 2}, {xo, 2}}},
        {"outside contraction tied with the reflection is taken", {{xr, 2.5}, {xo, 2.5}},
         NelderMeadStep::ContractionOutside, {{{0, 0}, 1}, {{1, 0}, 2}, {xo, 2.5}}},
        {"outside contraction worse than the reflection shrinks", {{xr, 2.5}, {xo, 2.75}, {s1, 1.5}, {s2, 0.5}},
         NelderMeadStep::Shrink, {{s2, 0.5}, {{0, 0}, 1}, {s1, 1.5}}},
        {"reflection tied with the worst contracts inside", {{xr, 3}, {xi, 2.5}}, NelderMeadStep::ContractionInside,
         {{{0, 0}, 1}, {{1, 0}, 2}, {xi, 2.5}}},
        {"inside contraction tied with the worst shrinks", {{xr, 4}, {xi, 3}, {s1, 1.5}, {s2, 1.25}},
         NelderMeadStep::Shrink, {{{0, 0}, 1}, {s2, 1.25}, {s1, 1.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto costs = c.extra;
        // The starting points need costs too, because init evaluates them before the step.
        costs.insert({{{0, 0}, 1}, {{1, 0}, 2}, {{0, 1}, 3}});
        NelderMead solver({{0, 1}, {1, 0}, {0, 0}});
        // A limit of 1 gives exactly one step here: the starting costs 1, 2, 3 have a standard
        // deviation of 1, far above the tolerance.
        const auto state = solvara::run(solver, scripted(costs), 1);
        ASSERT_TRUE(state) << state.error().display();
        EXPECT_EQ(state->iteration, 1u);
        EXPECT_EQ(solver.last_step(), c.step);
        ASSERT_EQ(solver.simplex().size(), c.simplex.size());
        // Compares position by position, so the order of tied vertices is tested along with their
        // values.
        for (std::size_t i = 0; i < c.simplex.size(); ++i) {
            EXPECT_EQ(solver.simplex()[i].point, c.simplex[i].point) << "vertex " << i;
            EXPECT_EQ(solver.simplex()[i].cost, c.simplex[i].cost) << "vertex " << i;
        }
        EXPECT_EQ(state->current, c.simplex[0].point);
        // In the row where the reflection ties with the best, the earlier point (0, 0) has to
        // remain the best.
        EXPECT_EQ(state->best, c.simplex[0].point);
    }
}

TEST(NelderMead, StoppingRules) {
    // Costs within the tolerance of each other: no step, the first vertex after sorting.
    {
        // The costs 1, 1 - 1e-12 and 1 have a standard deviation near 5.8e-13, below the default
        // 1e-10. The loop therefore stops before its first step, and sorting alone has put (1, 0)
        // in front.
        const auto state_cost = [](const Point& p) -> vbase::Result<double, SolverError> {
            return p == Point{1, 0} ? 1.0 - 1e-12 : 1.0;
        };
        NelderMead solver({{0, 0}, {1, 0}, {0, 1}});
        const auto state = solvara::run(solver, state_cost, 400);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->termination, Termination::SolverConverged);
        EXPECT_EQ(state->iteration, 0u);
        EXPECT_EQ(state->best, (Point{1, 0}));
    }
    // The test is on the sample standard deviation (divisor m - 1): costs 0, 0, d spread by
    // d / sqrt(3), so 1.7e-10 stops at once and 2e-10 takes a step first.
    for (const auto& [spread, steps] : {std::pair{1.7e-10, 0u}, std::pair{2e-10, 1u}}) {
        // The larger spread needs just one step: the reflection (1, -1) costs 0, which ties with
        // the second worst, and the outside contraction (0.75, -0.5) also costs 0 and replaces the
        // vertex that held the spread. All costs are then equal and the deviation is 0.
        const CostFunction cost = [spread = spread](const Point& p) -> vbase::Result<double, SolverError> {
            return p == Point{0, 1} ? spread : 0.0;
        };
        NelderMead solver({{0, 0}, {1, 0}, {0, 1}});
        const auto state = solvara::run(solver, cost, 400);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->iteration, steps) << spread;
        EXPECT_EQ(state->termination, Termination::SolverConverged);
    }
    // A start at the exact minimum is returned exactly: nothing later is strictly better.
    {
        const Point t{0.37, -12.5};
        // The cost is a sum of squares and exactly 0 at t, so no other point can be strictly
        // lower. The other two vertices cost about 1e-8, which puts the deviation above the
        // tolerance and forces at least one step.
        const CostFunction distance = [t](const Point& p) -> vbase::Result<double, SolverError> {
            return (p[1] - t[1]) * (p[1] - t[1]) + (p[0] - t[0]) * (p[0] - t[0]);
        };
        NelderMead solver({t, {t[0] + 0.0001, t[1]}, {t[0], t[1] + 0.0001}});
        const auto state = solvara::run(solver, distance, 400);
        ASSERT_TRUE(state);
        EXPECT_GT(state->iteration, 0u);
        EXPECT_EQ(state->best, t);
    }
    // An unbounded cost never converges: the limit ends the run with the best point so far.
    {
        const CostFunction downhill = [](const Point& p) -> vbase::Result<double, SolverError> { return p[0] + p[1]; };
        NelderMead solver({{0, 0}, {1, 0}, {0, 1}});
        const auto state = solvara::run(solver, downhill, 400);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->termination, Termination::MaxItersReached);
        EXPECT_EQ(state->iteration, 400u);
        // The front vertex of the final simplex and the recorded best must agree, as each step
        // publishes its front vertex.
        EXPECT_EQ(state->best, solver.simplex()[0].point);
        EXPECT_TRUE(std::isfinite(state->best_cost));
        EXPECT_LT(state->best_cost, -1e6);
        // The static run uses the default limit, also 400, so it repeats the same steps and must
        // return the identical point.
        const auto best = NelderMead::run(downhill, {{0, 0}, {1, 0}, {0, 1}});
        ASSERT_TRUE(best);
        EXPECT_EQ(*best, solver.simplex()[0].point);
    }
    // An iteration limit of 0 takes no step.
    {
        NelderMeadSettings settings;
        settings.max_iterations = 0;
        // The starting costs are 18, 2 and 8. Sorting in init and the update that follows it are
        // enough to make (1, 1) the best without a step.
        const auto best = NelderMead::run(of([](const Point& p) { return p[0] * p[0] + p[1] * p[1]; }),
                                          {{3, 3}, {1, 1}, {2, 2}}, settings);
        ASSERT_TRUE(best);
        EXPECT_EQ(*best, (Point{1, 1}));
    }
}

// NaN is accepted while the simplex is built and matters only once costs are compared. A step
// fails when no branch condition holds, whereas a NaN in the worst vertex can be worked away.
TEST(NelderMead, CostsThatAreNotNumbers) {
    // Two periods follow "point" because the error's text ends in one and the display form adds
    // another.
    const char* const unreachable =
        "Potential bug: `NelderMead`: Reached unreachable point.. This is potentially a bug. Please file a report "
        "on the Vantorix issue tracker";
    // With an error text set, only the failure is checked; otherwise best must hold a point. In
    // the row with cost 5 everywhere but the origin, the NaN vertex stays in front and every step
    // shrinks until the limit, so update_best never sees a number. In the infinite row each step
    // shrinks too, and the tied front vertex (2, 3) keeps its place.
    const struct {
        const char* name;
        CostFunction cost;
        std::vector<Point> start;
        std::optional<Point> best;       // expected result, or
        const char* error;               // the expected failure's display text
    } cases[] = {
        {"every cost NaN fails in the first step", [](const Point&) -> vbase::Result<double, SolverError> { return kNaN; },
         {{0, 0}, {1, 0}, {0, 1}}, std::nullopt, unreachable},
        {"a NaN reflection fails the run",
         [](const Point& p) -> vbase::Result<double, SolverError> {
             // This is the first reflection: (1, 0) and (0, 1) tie at cost 1, the stable sort
             // leaves (0, 1) last, and reflecting it through (0.5, 0) gives (1, -1).
             if (p == Point{1, -1}) return kNaN;
             return p[0] * p[0] + p[1] * p[1];
         },
         {{0, 0}, {1, 0}, {0, 1}}, std::nullopt, unreachable},
        {"a NaN first vertex never becomes the best, so the run ends without one",
         [](const Point& p) -> vbase::Result<double, SolverError> { return p == Point{0, 0} ? kNaN : 5.0; },
         {{0, 0}, {1, 0}, {0, 1}}, std::nullopt,
         "Condition violated: `NelderMead`: the run ended without a best point, since no cost was a number."},
        {"a NaN worst vertex is replaced and the run converges",
         [](const Point& p) -> vbase::Result<double, SolverError> {
             // The first step removes this vertex. Its reflection (-3.5, -4) costs 45.25 and the
             // inside contraction (2.125, 2) about 2.27, but neither compares below NaN, so the
             // simplex shrinks toward (0.5, 0) and the vertex becomes (2.25, 2) with an ordinary
             // cost.
             if (p == Point{4, 4}) return kNaN;
             return (p[0] - 1) * (p[0] - 1) + (p[1] - 1) * (p[1] - 1);
         },
         {{0, 0}, {0.5, 0}, {4, 4}}, Point{1, 1}, nullptr},
        {"an infinite cost everywhere keeps the first start point as the best",
         [](const Point&) -> vbase::Result<double, SolverError> { return kInf; }, {{2, 3}, {1, 0}, {0, 1}},
         Point{2, 3}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto best = NelderMead::run(c.cost, c.start);
        if (c.error) {
            ASSERT_FALSE(best);
            EXPECT_EQ(best.error().display(), c.error);
        } else {
            ASSERT_TRUE(best) << best.error().display();
            ASSERT_EQ(best->size(), 2u);
            EXPECT_NEAR((*best)[0], (*c.best)[0], 1e-4);
            EXPECT_NEAR((*best)[1], (*c.best)[1], 1e-4);
        }
    }
}

// Calls update_best on a hand-made state, with no solver involved. Equal finite costs keep the old
// point, while equal infinities of the same sign replace it.
TEST(NelderMead, BestPointUpdateKeepsTiesAndSkipsNaN) {
    const struct {
        double best, current;
        bool replaced;
    } cases[] = {
        {1.0, 0.5, true},   {1.0, 1.0, false}, {1.0, 2.0, false},  {1.0, kNaN, false},
        {kInf, kInf, true}, {-kInf, -kInf, true}, {kInf, -kInf, true}, {-kInf, kInf, false},
    };
    for (const auto& c : cases) {
        solvara::RunState state;
        // The points {0} and {1} are only markers that show afterwards which of the two was kept.
        state.best = Point{0};
        state.best_cost = c.best;
        state.current = Point{1};
        state.current_cost = c.current;
        state.update_best();
        EXPECT_EQ(state.best == Point{1}, c.replaced) << c.best << " then " << c.current;
    }
}

TEST(NelderMead, RefusesBadSetupsAndPassesCostErrorsOn) {
    const auto bowl = of([](const Point& p) { return p[0] * p[0] + p[1] * p[1]; });
    // Starts from the default settings and changes one field, so a refused row has a single cause.
    const auto with = [](auto change) {
        NelderMeadSettings s;
        change(s);
        return s;
    };
    // In the row with unequal vertices, the first vertex sets the expected count of 2 and the
    // second is reported with 1. The NaN sigma is refused because it fails the range comparison.
    const struct {
        std::vector<Point> start;
        NelderMeadSettings settings;
        const char* error;
    } refused[] = {
        {{}, {}, "Invalid parameter: `NelderMead`: the simplex needs at least 2 vertices, got 0."},
        {{{1, 1}}, {}, "Invalid parameter: `NelderMead`: the simplex needs at least 2 vertices, got 1."},
        {{{1, 1}, {2}, {3, 3}}, {}, "Invalid parameter: `NelderMead`: every vertex needs 2 parameters, one has 1."},
        {{{0, 0}, {1, 0}}, with([](auto& s) { s.alpha = 0; }), "Invalid parameter: `NelderMead`: alpha must be > 0, got 0."},
        {{{0, 0}, {1, 0}}, with([](auto& s) { s.gamma = 1; }), "Invalid parameter: `NelderMead`: gamma must be > 1, got 1."},
        {{{0, 0}, {1, 0}}, with([](auto& s) { s.rho = 1; }), "Invalid parameter: `NelderMead`: rho must be in (0, 1), got 1."},
        {{{0, 0}, {1, 0}}, with([](auto& s) { s.sigma = kNaN; }),
         "Invalid parameter: `NelderMead`: sigma must be in (0, 1), got nan."},
        {{{0, 0}, {1, 0}}, with([](auto& s) { s.sd_tolerance = -1; }),
         "Invalid parameter: `NelderMead`: sd_tolerance must be >= 0, got -1."},
    };
    for (const auto& c : refused) {
        const auto best = NelderMead::run(bowl, c.start, c.settings);
        ASSERT_FALSE(best);
        EXPECT_EQ(best.error().display(), c.error);
    }

    // A failing cost ends the run with its own error, during the start or in a later step.
    for (const int failing_call : {2, 9}) {
        int calls = 0;
        // Captures by reference so that the count can be read after the run, even if the function
        // object is copied.
        const CostFunction flaky = [&](const Point& p) -> vbase::Result<double, SolverError> {
            if (++calls == failing_call) return vbase::err(SolverError{SolverErrorKind::NotImplemented, "cost"});
            return p[0] * p[0] + p[1] * p[1];
        };
        const auto best = NelderMead::run(flaky, {{3, 3}, {4, 3}, {3, 4}});
        ASSERT_FALSE(best) << failing_call;
        EXPECT_EQ(best.error(), (SolverError{SolverErrorKind::NotImplemented, "cost"}));
        // Equality shows that no cost was evaluated after the one that failed.
        EXPECT_EQ(calls, failing_call);
    }
}

}  // namespace
