#pragma once
// The lifetime of the pool's worker threads. A library that a host process unloads must end
// the workers it started before its code, and the scheduler's, go away: parked workers would
// wake up in unmapped memory.
#include <chrono>

namespace vbase::pool {

// Ends every worker thread of the pool and waits until they have exited; the next parallel
// loop starts the pool again. False, without waiting, while another thread that took part in
// parallel loops is still alive or the scheduler is held elsewhere, and once the exit has begun
// (`close_for_exit`): the workers then live on. Never call it from inside a parallel loop.
bool finish_workers();

// For a process that exits while other threads may still be in parallel loops: the pool's
// scheduler is torn down by the exit, under their feet. Closes the pool, so that every loop
// from now on runs on its caller's thread alone, then waits, at most `wait`, until the loops
// still on the pool and the teardowns held (`TeardownGuard`) have ended. True when they have.
// Run it where the exit begins, before the scheduler's own exit work; the pool stays closed for
// the rest of the process.
bool close_for_exit(std::chrono::milliseconds wait);

// Held by a teardown that reaches the pool's scheduler or other libraries' static objects,
// which the process's exit destroys: none is granted once `close_for_exit` has begun, and it
// waits for those held. A teardown that is refused leaves what it would end as it is; the
// process ends around it.
class TeardownGuard {
public:
    TeardownGuard() noexcept;
    ~TeardownGuard();
    TeardownGuard(const TeardownGuard&) = delete;
    TeardownGuard& operator=(const TeardownGuard&) = delete;
    // False once the exit has begun.
    explicit operator bool() const noexcept { return granted_; }

private:
    bool granted_ = false;
};

}  // namespace vbase::pool
