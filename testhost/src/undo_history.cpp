/*
 * Keeps the steps in one list with done_ as its cursor: the steps below it can be undone, those
 * from it on redone.
 */
#include "testhost/undo_history.hpp"

#include <utility>

namespace testhost {

void UndoHistory::record(std::string what, HostState before, HostState after) {
    steps_.resize(done_);
    steps_.push_back({std::move(what), std::move(before), std::move(after)});
    done_ = steps_.size();
}

const HostState* UndoHistory::undo() {
    if (done_ == 0) return nullptr;
    // The pointer leads into steps_, so use it before the next record.
    return &steps_[--done_].before;
}

const HostState* UndoHistory::redo() {
    if (done_ == steps_.size()) return nullptr;
    return &steps_[done_++].after;
}

std::vector<std::string> UndoHistory::done() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < done_; ++i) names.push_back(steps_[i].what);
    return names;
}

}  // namespace testhost
