#pragma once
// The built effect library, opened as a host opens it (dlopen, its own copy of everything it
// links), with its entries looked up by name.
#include "fxhostkit/abi/records.hpp"

#include <cstdint>
#include <string>

namespace testhost {

class EffectLibrary {
public:
    // Fails the process's test with the loader's message when the library cannot be opened.
    explicit EffectLibrary(const std::string& path);
    ~EffectLibrary();
    EffectLibrary(const EffectLibrary&) = delete;
    EffectLibrary& operator=(const EffectLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    std::int32_t effect_main(std::uint32_t command, fxhostkit::abi::InData* in_data, fxhostkit::abi::OutData* out_data,
                             fxhostkit::abi::ParamDef** params = nullptr, fxhostkit::abi::World* output = nullptr,
                             void* extra = nullptr) const;

private:
    void* handle_ = nullptr;
    std::string error_;
    fxhostkit::abi::EffectMainFn effect_main_ = nullptr;
};

}  // namespace testhost
