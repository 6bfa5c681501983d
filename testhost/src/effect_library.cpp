/*
 * Opens an effect's shared library on construction, closes it on destruction and forwards calls to
 * its EffectMain. A failed open does not throw here: the loader's message is kept, and each later
 * symbol lookup gives null.
 */
#include "testhost/effect_library.hpp"

#include "vbase/failure.hpp"

#include <dlfcn.h>

namespace testhost {

EffectLibrary::EffectLibrary(const std::string& path) {
    // Local binding: the library must not see, or be seen by, the symbols of this process.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror() forgets its message once read, so it is called a single time and the result
        // kept.
        const char* message = ::dlerror();
        error_ = message != nullptr ? message : "dlopen failed";
        return;
    }
    // A library without this symbol still counts as loaded; the null pointer is left for
    // effect_main() to check.
    effect_main_ = function<fxhostkit::abi::EffectMainFn>("EffectMain");
}

EffectLibrary::~EffectLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* EffectLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return ::dlsym(handle_, name);
}

std::int32_t EffectLibrary::effect_main(std::uint32_t command, fxhostkit::abi::InData* in_data,
                                        fxhostkit::abi::OutData* out_data, fxhostkit::abi::ParamDef** params,
                                        fxhostkit::abi::World* output, void* extra) const {
    VCHECK(effect_main_ != nullptr, "EffectMain is not exported: {}", error_);
    return effect_main_(command, in_data, out_data, params, output, extra);
}

}  // namespace testhost
