#pragma once

#include <QtGlobal>
#include <chrono>

namespace kwelo::test {

// The kernel's id of the calling thread, for the functions below.
qint64 currentKernelThreadId();

// Whether the thread sleeps in the kernel (on a lock, a condition variable
// or anything else it waits for) rather than runs or is ready to run.
// A thread woken by another counts as ready to run when the waking call
// returns, so a test can tell whether a wake-up happened. (A thread that
// was still leaving its processor can look asleep for some microseconds
// more: that hides a wake-up at worst, it never invents one.)
bool threadIsBlocked(qint64 threadId);

// Waits until the thread is blocked; false at the deadline.
bool waitUntilThreadBlocks(
        qint64 threadId, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace kwelo::test
