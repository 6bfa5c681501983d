#pragma once
// The entries of the profile readers over text and over parsed values.
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include <string_view>

namespace vantorix_core::lens_profile::detail {

// One profile value and the end of the text; no post-read step.
vbase::Result<LensProfile, JsonError> read_profile_text(std::string_view text);
vbase::Result<LensProfile, JsonError> read_profile_value(const vbase::Json& value);
vbase::Result<LensProfile, JsonError> read_profile_value(vbase::Json&& value);

}  // namespace vantorix_core::lens_profile::detail
