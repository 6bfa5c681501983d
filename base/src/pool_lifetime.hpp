#pragma once
// The lifetime of the pool's worker threads. A library that a host process unloads must end
// the workers it started before its code, and the scheduler's, go away: parked workers would
// wake up in unmapped memory.
namespace vbase::pool {

// Ends every worker thread of the pool and waits until they have exited; the next parallel
// loop starts the pool again. False, without waiting, while another thread that took part in
// parallel loops is still alive or the scheduler is held elsewhere: the workers then live on.
// Never call it from inside a parallel loop.
bool finish_workers();

}  // namespace vbase::pool
