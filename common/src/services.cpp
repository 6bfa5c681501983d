/*
 * Answers the services in place through one process-wide pointer, null for the defaults; each
 * scope restores its predecessor, so nested scopes must end in reverse order.
 */
#include "vantorix_plugin_base/services.hpp"

namespace vantorix_plugin_base {

namespace {
const BaseServices* g_services = nullptr;
}

const BaseServices& services() {
    static const BaseServices defaults;
    return g_services ? *g_services : defaults;
}

ScopedServices::ScopedServices(BaseServices replacement) : services_(std::move(replacement)), previous_(g_services) {
    g_services = &services_;
}

ScopedServices::~ScopedServices() { g_services = previous_; }

}  // namespace vantorix_plugin_base
