#include "fxhostkit/suite.hpp"

#include "vbase/log.hpp"

namespace fxhostkit {

namespace {
thread_local const abi::BasicSuite* t_basic_suite = nullptr;
}

const abi::BasicSuite* current_basic_suite() { return t_basic_suite; }

BasicSuiteScope::BasicSuiteScope(const abi::BasicSuite* suite) : previous_(t_basic_suite) { t_basic_suite = suite; }

BasicSuiteScope::~BasicSuiteScope() { t_basic_suite = previous_; }

SuiteRef::SuiteRef(SuiteRef&& other) noexcept
    : basic_(other.basic_), table_(other.table_), name_(other.name_), version_(other.version_) {
    other.basic_ = nullptr;
}

SuiteRef& SuiteRef::operator=(SuiteRef&& other) noexcept {
    if (this != &other) {
        release();
        basic_ = other.basic_;
        table_ = other.table_;
        name_ = other.name_;
        version_ = other.version_;
        other.basic_ = nullptr;
    }
    return *this;
}

SuiteRef::~SuiteRef() { release(); }

void SuiteRef::release() {
    if (basic_ == nullptr) return;
    const auto* basic = basic_;
    basic_ = nullptr;
    // A host without a release function cannot be told; the acquisition is then simply dropped.
    if (basic->release_suite != nullptr) basic->release_suite(name_, version_);
}

abi::SuiteFunction SuiteRef::entry(int position) const {
    VCHECK(table_ != nullptr, "Suite {} {} has no function table", name_, version_);
    const auto fn = reinterpret_cast<const abi::SuiteFunction*>(table_)[position];
    VCHECK(fn != nullptr, "Suite {} {} has no function at position {}", name_, version_, position);
    return fn;
}

std::optional<SuiteRef> try_acquire_suite(const char* name, std::int32_t version) {
    const auto* basic = current_basic_suite();
    if (basic == nullptr) return std::nullopt;
    VCHECK(basic->acquire_suite != nullptr, "The basic suite has no acquire function");
    const void* table = nullptr;
    if (basic->acquire_suite(name, version, &table) != 0) return std::nullopt;
    return SuiteRef(basic, table, name, version);
}

Result<SuiteRef> acquire_suite(const SuiteSpec& spec) {
    auto suite = try_acquire_suite(spec.name, spec.version);
    if (!suite) {
        VLOG_ERROR(spec.log_target, "Suite not found: {}", spec.sdk_names);
        return vbase::err(Error::MissingSuite);
    }
    return std::move(*suite);
}

Result<const SuiteRef*> LazySuite::force() {
    if (auto* spec = std::get_if<const SuiteSpec*>(&state_)) {
        const SuiteSpec* pending = *spec;
        state_ = Taken{};
        auto suite = acquire_suite(*pending);
        if (suite)
            state_ = std::move(suite).value();
        else
            state_ = suite.error();
    }
    if (auto* suite = std::get_if<SuiteRef>(&state_)) return static_cast<const SuiteRef*>(suite);
    if (std::holds_alternative<Error>(state_)) return vbase::err(Error::MissingSuite);
    vbase::fail("LazySuite: the acquiring function was already taken");
}

void LazySuite::reset() {
    if (acquired()) state_ = Error::MissingSuite;
}

}  // namespace fxhostkit
