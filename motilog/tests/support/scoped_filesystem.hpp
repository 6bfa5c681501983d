#pragma once
// The file-access functions replaced for one test: registered through the public call, and
// the cell emptied again when the scope ends, so that the cases of one test binary can each
// install their own in one process.
#include "motilog/filesystem.hpp"
#include "motilog/filesystem_pvt.hpp"

namespace motilog::testing {

class ScopedFilesystemFunctions {
public:
    explicit ScopedFilesystemFunctions(filesystem::FilesystemFunctions functions) {
        filesystem::set_functions(functions);
    }
    ~ScopedFilesystemFunctions() { filesystem::detail::clear_functions(); }
    ScopedFilesystemFunctions(const ScopedFilesystemFunctions&) = delete;
    ScopedFilesystemFunctions& operator=(const ScopedFilesystemFunctions&) = delete;
};

}  // namespace motilog::testing
