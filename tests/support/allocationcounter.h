#pragma once

#include <cstdint>

namespace kwelo::test {

// Counts the heap allocations and frees made by the calling thread while it
// lives. Every allocation reaches malloc (operator new included), so linking
// kwelo_allocation_counter interposes the malloc family of the executable
// (under a sanitizer: the sanitizer's allocation hooks). Threads without a
// counter are not counted. Construct and read it on one thread; counters do
// not nest.
class ScopedAllocationCounter {
  public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    // malloc, calloc, realloc to a non-zero size, aligned allocations.
    std::uint64_t allocations() const;
    // free or realloc of a non-null pointer.
    std::uint64_t frees() const;
};

} // namespace kwelo::test
