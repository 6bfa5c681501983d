#pragma once
// "PF AE App Suite" 6: the host's user-interface background colour.
#include "fxhostkit/abi/suites.hpp"

namespace fxhostkit::pf::suites {

struct AppSuite {
    // Read once per process; without the suite or on a host error the grey 9830 / 65535.
    static abi::DrawColor bg_color();
};

}  // namespace fxhostkit::pf::suites
