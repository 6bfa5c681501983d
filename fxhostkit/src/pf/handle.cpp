#include "fxhostkit/pf/handle.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/ending.hpp"
#include "fxhostkit/suites.hpp"

#include <cstring>
#include <string_view>
#include <utility>

namespace fxhostkit::pf {

namespace hs = abi::handle_suite;

namespace {

constexpr std::string_view kTarget = "fxhostkit::pf::suites::handle";

// Makes an owned handle of `size` bytes and fills it; `lock_error` is what a lock without
// memory gives.
template <typename Fill>
Result<abi::Handle> make_handle(const SuiteRef& suite, std::uint64_t size, Error lock_error, Fill fill) {
    const abi::Handle handle = suite.function<hs::NewHandle>(hs::kNewHandle)(size);
    if (handle == nullptr) return vbase::err(Error::OutOfMemory);
    void* data = suite.function<hs::Lock>(hs::kLock)(handle);
    if (data == nullptr) {
        suite.function<hs::Dispose>(hs::kDispose)(handle);
        return vbase::err(lock_error);
    }
    fill(data);
    suite.function<hs::Unlock>(hs::kUnlock)(handle);
    return handle;
}

}  // namespace

Result<Handle> Handle::new_with_bytes(std::vector<std::uint8_t> bytes) {
    VTRY(auto suite, acquire_suite(suites::kHandle));
    VTRY(const auto handle, make_handle(suite, bytes.size(), Error::OutOfMemory, [&](void* data) {
             if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
         }));
    return Handle(std::move(suite), handle, Ownership::Owned);
}

Result<Handle> Handle::new_text(ArbTextValue value) {
    auto suite = try_acquire_suite(suites::kHandle.name, suites::kHandle.version);
    if (!suite) {
        free_text_value(value);
        return vbase::err(Error::InvalidCallback);
    }
    auto handle = make_handle(*suite, sizeof value, Error::InvalidIndex,
                              [&](void* data) { std::memcpy(data, &value, sizeof value); });
    if (!handle) {
        free_text_value(value);
        return vbase::err(handle.error());
    }
    return Handle(std::move(*suite), *handle, Ownership::OwnedText);
}

Result<Handle> Handle::new_u64(std::uint64_t value) {
    auto suite = try_acquire_suite(suites::kHandle.name, suites::kHandle.version);
    if (!suite) return vbase::err(Error::InvalidCallback);
    VTRY(const auto handle, make_handle(*suite, sizeof value, Error::InvalidIndex,
                                        [&](void* data) { std::memcpy(data, &value, sizeof value); }));
    return Handle(std::move(*suite), handle, Ownership::Owned);
}

Result<Handle> Handle::from_raw(abi::Handle handle) {
    VCHECK(handle != nullptr, "assertion failed: !handle.is_null()");
    VTRY(auto suite, acquire_suite(suites::kHandle));
    return Handle(std::move(suite), handle, Ownership::Borrowed);
}

Handle::Handle(Handle&& other) noexcept
    : suite_(std::move(other.suite_)), handle_(other.handle_), ownership_(other.ownership_) {
    other.handle_ = nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        end_quietly(kTarget, "a memory handle", [&] { end(); });
        suite_ = std::move(other.suite_);
        handle_ = other.handle_;
        ownership_ = other.ownership_;
        other.handle_ = nullptr;
    }
    return *this;
}

Handle::~Handle() { end_quietly(kTarget, "a memory handle", [&] { end(); }); }

void Handle::end() {
    if (handle_ == nullptr || ownership_ == Ownership::Borrowed) return;
    // Cleared first: a handle that cannot be disposed is not tried again.
    const abi::Handle handle = std::exchange(handle_, nullptr);
    if (ownership_ == Ownership::OwnedText) {
        if (auto* data = static_cast<ArbTextValue*>(suite_.function<hs::Lock>(hs::kLock)(handle))) {
            free_text_value(*data);
            suite_.function<hs::Unlock>(hs::kUnlock)(handle);
        }
    }
    suite_.function<hs::Dispose>(hs::kDispose)(handle);
}

abi::Handle Handle::give_to_host() {
    const auto handle = handle_;
    ownership_ = Ownership::Borrowed;
    return handle;
}

void* Handle::lock() const { return suite_.function<hs::Lock>(hs::kLock)(handle_); }

void Handle::unlock() const { suite_.function<hs::Unlock>(hs::kUnlock)(handle_); }

Result<HandleLock> HandleLock::new_for(const abi::ParamDef& def) {
    const abi::Handle handle = def.u.arbitrary.value;
    if (handle == nullptr) return vbase::err(Error::InvalidParms);
    auto suite = try_acquire_suite(suites::kHandle.name, suites::kHandle.version);
    if (!suite) return vbase::err(Error::InvalidCallback);
    void* data = suite->function<hs::Lock>(hs::kLock)(handle);
    if (data == nullptr) return vbase::err(Error::Generic);
    return HandleLock(std::move(*suite), handle, data);
}

HandleLock::HandleLock(HandleLock&& other) noexcept
    : suite_(std::move(other.suite_)), handle_(other.handle_), data_(other.data_) {
    other.handle_ = nullptr;
}

HandleLock::~HandleLock() {
    if (handle_ == nullptr) return;
    end_quietly(kTarget, "a handle lock", [&] { suite_.function<hs::Unlock>(hs::kUnlock)(handle_); });
}

}  // namespace fxhostkit::pf
