#pragma once

#include <thread>
#include <utility>

// Moves the calling thread to a processor other than the one it runs on, where there is one.
void MoveToAnotherProcessor();

// Starts work that a start-up would otherwise wait for, on a thread of its own. A new thread
// starts on its creator's processor, and some kernels leave it there for longer than the work
// takes, so that the two would only take turns; this one moves to another processor first.
template <class Work> std::jthread Meanwhile(Work work) {
    return std::jthread([work = std::move(work)]() mutable {
        MoveToAnotherProcessor();
        work();
    });
}
