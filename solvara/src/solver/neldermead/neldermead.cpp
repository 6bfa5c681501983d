/*
 * Minimises a cost by moving a simplex of points, kept sorted by ascending cost so that index 0 is
 * the best vertex and the last index the worst. The static run builds a solver and hands it to the
 * shared loop, which calls init once and then alternates converged with next_iter. Each step
 * replaces the worst vertex or, failing that, shrinks the others toward the best, and then sorts
 * again. The branch choices and the published current point both rely on that order.
 */
#include "solvara/solver/neldermead/neldermead.hpp"

#include <cmath>
#include <utility>

namespace solvara {
namespace {

// factor × (to − origin) + origin, component by component.
Point scaled_from(const Point& origin, double factor, const Point& to) {
    Point out(origin.size());
    for (std::size_t k = 0; k < origin.size(); ++k) out[k] = factor * (to[k] - origin[k]) + origin[k];
    return out;
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

NelderMead::NelderMead(std::vector<Point> start, NelderMeadSettings settings)
    : settings_(settings), start_(std::move(start)) {}

// Refuses settings and starting points that the steps cannot work with, before any cost is
// evaluated. The conditions are written as negated requirements because NaN fails every comparison
// and is thus refused too.
vbase::Result<void, SolverError> NelderMead::check_setup() const {
    const auto& s = settings_;
    if (!(finite(s.alpha) && s.alpha > 0.0))
        return vbase::err(SolverError::invalid_parameter(fmt::format("`NelderMead`: alpha must be > 0, got {}.", s.alpha)));
    if (!(finite(s.gamma) && s.gamma > 1.0))
        return vbase::err(SolverError::invalid_parameter(fmt::format("`NelderMead`: gamma must be > 1, got {}.", s.gamma)));
    if (!(finite(s.rho) && s.rho > 0.0 && s.rho < 1.0))
        return vbase::err(
            SolverError::invalid_parameter(fmt::format("`NelderMead`: rho must be in (0, 1), got {}.", s.rho)));
    if (!(finite(s.sigma) && s.sigma > 0.0 && s.sigma < 1.0))
        return vbase::err(
            SolverError::invalid_parameter(fmt::format("`NelderMead`: sigma must be in (0, 1), got {}.", s.sigma)));
    // Zero is allowed, but then the strict test in converged can never hold and only the iteration
    // limit or an error ends the run. Infinity passes as well.
    if (!(s.sd_tolerance >= 0.0))
        return vbase::err(SolverError::invalid_parameter(
            fmt::format("`NelderMead`: sd_tolerance must be >= 0, got {}.", s.sd_tolerance)));
    // A step reads the vertex at m - 2 and divides by m - 1, so one vertex is not enough.
    if (start_.size() < 2)
        return vbase::err(SolverError::invalid_parameter(
            fmt::format("`NelderMead`: the simplex needs at least 2 vertices, got {}.", start_.size())));
    for (const auto& point : start_) {
        if (point.size() != start_.front().size())
            return vbase::err(SolverError::invalid_parameter(
                fmt::format("`NelderMead`: every vertex needs {} parameters, one has {}.", start_.front().size(),
                            point.size())));
    }
    return {};
}

// Builds the simplex from start_, which stays unchanged, so a further call starts afresh. If a
// cost fails, the error returns with the simplex only partly filled.
vbase::Result<void, SolverError> NelderMead::init(const CostFunction& cost, RunState& state) {
    VTRY_VOID(check_setup());
    simplex_.clear();
    simplex_.reserve(start_.size());
    for (const auto& point : start_) {
        VTRY(const double c, cost(point));
        simplex_.push_back({point, c});
    }
    last_step_.reset();
    sort_simplex();
    state.current = simplex_.front().point;
    state.current_cost = simplex_.front().cost;
    return {};
}

bool NelderMead::converged() const {
    // Sample standard deviation of the costs. A cost that is not a number makes it NaN, and
    // the comparison then keeps the run going.
    const std::size_t m = simplex_.size();
    // Before initialisation there are no costs to compare, and m - 1 must not be zero below.
    if (m < 2) return false;
    double sum = 0.0;
    for (const auto& v : simplex_) sum += v.cost;
    const double mean = sum / static_cast<double>(m);
    double squares = 0.0;
    for (const auto& v : simplex_) squares += (v.cost - mean) * (v.cost - mean);
    const double sd = std::sqrt((1.0 / static_cast<double>(m - 1)) * squares);
    // Infinite costs also give NaN here, through infinity minus infinity, so they never count as
    // converged.
    return settings_.sd_tolerance > sd;
}

// Tries the reflection of the worst vertex first and lets its cost choose the branch. With best 1,
// second worst 2 and worst 3, a cost of 1.5 is accepted, 0.5 tries an expansion, 2.5 an outside
// contraction and 3 an inside one.
vbase::Result<void, SolverError> NelderMead::next_iter(const CostFunction& cost, RunState& state) {
    const std::size_t m = simplex_.size();
    VCHECK(m >= 2, "NelderMead: step before initialisation");
    const std::size_t dims = simplex_.front().point.size();

    // The centroid leaves out the worst vertex, which is why the loop stops at i + 1 < m. Vertices
    // (0, 0) and (1, 0) with worst (0, 1) give (0.5, 0).
    Point centroid = simplex_[0].point;
    for (std::size_t i = 1; i + 1 < m; ++i)
        for (std::size_t k = 0; k < dims; ++k) centroid[k] += simplex_[i].point[k];
    const double inv = 1.0 / static_cast<double>(m - 1);
    for (auto& value : centroid) value *= inv;

    const double best = simplex_[0].cost;
    const double second_worst = simplex_[m - 2].cost;
    const double worst = simplex_[m - 1].cost;
    // This reference stays valid because a step never resizes the simplex, but after sort_simplex
    // it may name a different vertex.
    Vertex& last = simplex_[m - 1];

    // xr = α × (x̄ − worst) + x̄
    Point reflected(dims);
    for (std::size_t k = 0; k < dims; ++k)
        reflected[k] = settings_.alpha * (centroid[k] - last.point[k]) + centroid[k];
    VTRY(const double cr, cost(reflected));

    // With two vertices, second worst and best are the same, so this branch cannot be taken and a
    // step expands, contracts or shrinks.
    if (cr < second_worst && cr >= best) {
        last = {std::move(reflected), cr};
        last_step_ = NelderMeadStep::Reflection;
    } else if (cr < best) {
        Point expanded = scaled_from(centroid, settings_.gamma, reflected);
        VTRY(const double ce, cost(expanded));
        // An expansion only wins when strictly better than the reflection.
        if (ce < cr)
            last = {std::move(expanded), ce};
        else
            last = {std::move(reflected), cr};
        // Recorded even when the plain reflection was kept, since the expansion was tried.
        last_step_ = NelderMeadStep::Expansion;
    } else if (cr >= second_worst) {
        if (cr < worst) {
            // Halfway from the centroid to the reflection with the default rho: centroid (0.5, 0)
            // and reflection (1, -1) give (0.75, -0.5).
            Point contracted = scaled_from(centroid, settings_.rho, reflected);
            VTRY(const double cc, cost(contracted));
            if (cc <= cr) {
                last = {std::move(contracted), cc};
                last_step_ = NelderMeadStep::ContractionOutside;
            } else {
                VTRY_VOID(shrink(cost));
            }
        } else {
            // Contracts toward the old worst vertex instead. A worst cost of NaN also leads here,
            // and since nothing compares below NaN, the step then shrinks.
            Point contracted = scaled_from(centroid, settings_.rho, last.point);
            VTRY(const double cc, cost(contracted));
            if (cc < worst) {
                last = {std::move(contracted), cc};
                last_step_ = NelderMeadStep::ContractionInside;
            } else {
                VTRY_VOID(shrink(cost));
            }
        }
    } else {
        // Every comparison above failed, which only a cost that is not a number allows.
        return vbase::err(SolverError::potential_bug("`NelderMead`: Reached unreachable point."));
    }

    sort_simplex();
    state.current = simplex_.front().point;
    state.current_cost = simplex_.front().cost;
    return {};
}

// Pulls each vertex but the best toward the best one and evaluates it again; with sigma 0.5 and
// the best at (0, 0), (1, 0) becomes (0.5, 0). An error part-way leaves the earlier vertices
// already moved.
vbase::Result<void, SolverError> NelderMead::shrink(const CostFunction& cost) {
    const Point& anchor = simplex_[0].point;
    for (std::size_t i = 1; i < simplex_.size(); ++i) {
        simplex_[i].point = scaled_from(anchor, settings_.sigma, simplex_[i].point);
        VTRY(simplex_[i].cost, cost(simplex_[i].point));
    }
    last_step_ = NelderMeadStep::Shrink;
    return {};
}

void NelderMead::sort_simplex() {
    // Stable insertion sort: a vertex moves forward only past strictly greater costs, so ties
    // and costs that are not numbers keep their order. (A comparison sort from the library
    // would need a strict weak ordering, which NaN breaks.)
    for (std::size_t i = 1; i < simplex_.size(); ++i) {
        // NaN acts as a barrier: costs NaN, 5, 1 end as NaN, 1, 5.
        for (std::size_t j = i; j > 0 && simplex_[j - 1].cost > simplex_[j].cost; --j)
            std::swap(simplex_[j - 1], simplex_[j]);
    }
}

vbase::Result<Point, SolverError> NelderMead::run(const CostFunction& cost, std::vector<Point> start,
                                                  const NelderMeadSettings& settings) {
    NelderMead solver(std::move(start), settings);
    // The qualified name is needed, since a plain run would find this class's static member.
    VTRY(RunState state, solvara::run(solver, cost, settings.max_iterations));
    if (!state.best)
        return vbase::err(SolverError::condition_violated(
            "`NelderMead`: the run ended without a best point, since no cost was a number."));
    return std::move(*state.best);
}

}  // namespace solvara
