#pragma once
// The end of the threads that run the library's code, before a host unloads it.
//
// The library is often the only user of the worker pool's scheduler in the host process.
// Unloading the library would then unload the scheduler too, while its workers still run
// inside it. So the workers are ended when the last registration of the effect is set down,
// and again when the library itself is unloaded; the scheduler's code, when it came in
// with the library, stays loaded for the life of the process, and so does the small library
// of the scheduler's side of the loops, whose code the workers run last in each loop.
namespace vantorix_adobe {

// Keeps the loops' library loaded for the life of the process, and the scheduler's code when
// it came into the process with this library. Its workers are ended before the library goes, but a worker it
// was still starting when told to finish runs its first steps after that wait has returned.
// Called when the library is loaded: the loader refuses the change while it unloads.
void keep_scheduler_code();

// Ends the pool's worker threads and waits for them. False while another host thread that
// rendered is still alive: the workers cannot be ended yet, and live on in the scheduler's
// code. The pool starts again on its next use. Logs nothing: it also runs while the library's
// static objects are destroyed.
bool end_library_threads();

}  // namespace vantorix_adobe
