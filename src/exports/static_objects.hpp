#pragma once
// The destructors of the library's static objects, run at its unload and never at the
// process's exit.
//
// A host may return from `main` while one of its threads is still inside the effect (a
// render, a parameter change). The exit then runs the static destructors of every library
// while that thread still reaches the objects: the log, the instances, the caches, the tables.
// So the library keeps the registrations of its static objects' destructors itself, in place
// of the C library, which would run them at the exit: an unload runs them, newest first, as
// the C library would (no call is in flight then); an exit leaves the objects as they are, and
// the process ends around them.
namespace vantorix_adobe::exports {

// Runs the destructors registered so far, newest first, and forgets them; those registered
// meanwhile run too. For the library's unload only.
void run_static_destructors() noexcept;

// True once the process has begun to exit: the C library's exit handlers run before the
// loader's finishing functions of the libraries, at the exit only.
bool process_exits() noexcept;

}  // namespace vantorix_adobe::exports
