/*
 * Declares the pass-through algorithm, which satisfies the same interface as the real filters, so
 * callers need no special case when smoothing is off.
 */
#pragma once
// "No smoothing": the path stays as measured.
#include "vantorix_core/smoothing/mod.hpp"

namespace vantorix_core::smoothing::none {

// It has no data members, so all instances behave alike and setting a parameter has no effect.
class NoSmoothing final : public SmoothingAlgorithm {
public:
    std::unique_ptr<SmoothingAlgorithm> clone_box() const override;
    std::string name() const override;
    vbase::Json parameters_json() const override;
    vbase::Json status_json() const override;
    void set_parameter(std::string_view name, double value) override;
    double get_parameter(std::string_view name) const override;
    std::uint64_t checksum() const override;
    OrientationMap smooth(const OrientationMap& orientations, double duration_ms,
                          const stabilization::ComputeParams& params) const override;
};

}  // namespace vantorix_core::smoothing::none
