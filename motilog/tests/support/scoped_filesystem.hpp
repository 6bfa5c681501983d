#pragma once
// The file-access functions replaced for one test: registered through the public call, and
// the cell given back as it was when the scope ends, so that the cases of one test binary can
// each install their own in one process, also after the embedding code has installed its
// functions for good (as the core's first manager does).
#include "motilog/filesystem.hpp"
#include "motilog/filesystem_pvt.hpp"

#include <optional>

namespace motilog::testing {

class ScopedFilesystemFunctions {
public:
    explicit ScopedFilesystemFunctions(filesystem::FilesystemFunctions functions)
        : before_(filesystem::detail::current_functions()) {
        filesystem::detail::clear_functions();
        filesystem::set_functions(functions);
    }
    ~ScopedFilesystemFunctions() {
        filesystem::detail::clear_functions();
        if (before_) filesystem::set_functions(*before_);
    }
    ScopedFilesystemFunctions(const ScopedFilesystemFunctions&) = delete;
    ScopedFilesystemFunctions& operator=(const ScopedFilesystemFunctions&) = delete;

private:
    std::optional<filesystem::FilesystemFunctions> before_;
};

}  // namespace motilog::testing
