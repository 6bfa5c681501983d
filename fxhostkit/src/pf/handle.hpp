#pragma once
// Host memory handles through "PF Handle Suite" 2: owned ones (made here, disposed when the
// wrapper ends) and borrowed ones (made by the host, never disposed here).
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/suite.hpp"

#include <cstdint>
#include <vector>

namespace fxhostkit::pf {

class Handle {
public:
    // A handle holding the bytes (the flattened sequence data).
    static Result<Handle> new_with_bytes(std::vector<std::uint8_t> bytes);
    // A handle holding a parameter's text value; the value's buffer belongs to the handle
    // from then on, and is freed before the handle is disposed.
    static Result<Handle> new_text(ArbTextValue value);
    // A handle of 8 bytes holding the value (the instance id of the sequence data).
    static Result<Handle> new_u64(std::uint64_t value);
    // Wraps a host handle, borrowed; a null handle is an internal failure.
    static Result<Handle> from_raw(abi::Handle handle);

    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    abi::Handle raw() const { return handle_; }
    bool owned() const { return ownership_ != Ownership::Borrowed; }
    // Hands the handle to the host (written into a record by the caller): it is not disposed.
    abi::Handle give_to_host();

    // Locks the handle: the data pointer, or null when the host gives no memory. Every lock
    // must be matched by `unlock`.
    void* lock() const;
    void unlock() const;

private:
    enum class Ownership { Owned, OwnedText, Borrowed };
    Handle(SuiteRef suite, abi::Handle handle, Ownership ownership)
        : suite_(std::move(suite)), handle_(handle), ownership_(ownership) {}
    void end();

    SuiteRef suite_;
    abi::Handle handle_;
    Ownership ownership_;
};

// A locked handle with its data pointer; ending it unlocks the handle, then releases the
// suite.
class HandleLock {
public:
    // Locks the value handle of an arbitrary-data parameter definition: a null handle is
    // `InvalidParms`, a missing suite `InvalidCallback`, a lock without memory `Generic`.
    static Result<HandleLock> new_for(const abi::ParamDef& def);

    HandleLock(HandleLock&& other) noexcept;
    HandleLock& operator=(HandleLock&&) = delete;
    HandleLock(const HandleLock&) = delete;
    ~HandleLock();

    void* data() const { return data_; }

private:
    HandleLock(SuiteRef suite, abi::Handle handle, void* data)
        : suite_(std::move(suite)), handle_(handle), data_(data) {}

    SuiteRef suite_;
    abi::Handle handle_;
    void* data_;
};

}  // namespace fxhostkit::pf
