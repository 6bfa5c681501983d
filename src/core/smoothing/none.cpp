/*
 * Implements the algorithm that hands its input back, with empty parameter and status lists.
 */
#include "vantorix_core/smoothing/none.hpp"

namespace vantorix_core::smoothing::none {

std::unique_ptr<SmoothingAlgorithm> NoSmoothing::clone_box() const { return std::make_unique<NoSmoothing>(*this); }

std::string NoSmoothing::name() const { return "No smoothing"; }

vbase::Json NoSmoothing::parameters_json() const { return vbase::Json::array(); }

vbase::Json NoSmoothing::status_json() const { return vbase::Json::array(); }

// It has no parameters, and says nothing about names it does not know.
void NoSmoothing::set_parameter(std::string_view, double) {}

double NoSmoothing::get_parameter(std::string_view) const { return 0.0; }

// There is no setting that could change the result, so a constant is enough.
std::uint64_t NoSmoothing::checksum() const { return 0; }

OrientationMap NoSmoothing::smooth(const OrientationMap& orientations, double,
                                   const stabilization::ComputeParams&) const {
    // Returns a full copy, whatever the duration, so an empty map or a zero duration needs no
    // special case.
    return orientations;
}

}  // namespace vantorix_core::smoothing::none
