#include "support/allocationcounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KWELO_COUNT_WITH_SANITIZER_HOOKS 1
// The sanitizer runtimes export this; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
        void (*mallocHook)(const volatile void*, std::size_t),
        void (*freeHook)(const volatile void*));
#endif

namespace {

struct ThreadCounts {
    bool active;
    std::uint64_t allocations;
    std::uint64_t frees;
};

// Initial-exec: reading it never allocates, so the allocator can use it.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCounts tl_counts{};

inline void countAllocation() {
    if (tl_counts.active) {
        ++tl_counts.allocations;
    }
}

inline void countFree(const volatile void* pointer) {
    if (pointer && tl_counts.active) {
        ++tl_counts.frees;
    }
}

#ifdef KWELO_COUNT_WITH_SANITIZER_HOOKS

void mallocHook(const volatile void*, std::size_t) {
    countAllocation();
}

void freeHook(const volatile void* pointer) {
    countFree(pointer);
}

void installHooksOnce() {
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
        return true;
    }();
    (void)installed;
}

#endif

} // namespace

#ifndef KWELO_COUNT_WITH_SANITIZER_HOOKS

// The executable's own malloc family forwards to glibc's allocator, counting
// on the way; everything in the process, libraries included, lands here.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    if (size > 0 || !pointer) {
        countAllocation();
    }
    countFree(pointer);
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    countFree(pointer);
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    countAllocation();
    void* const pointer = __libc_memalign(alignment, size);
    if (!pointer) {
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}
} // extern "C"

#endif

namespace kwelo::test {

ScopedAllocationCounter::ScopedAllocationCounter() {
#ifdef KWELO_COUNT_WITH_SANITIZER_HOOKS
    installHooksOnce();
#endif
    tl_counts = ThreadCounts{true, 0, 0};
}

ScopedAllocationCounter::~ScopedAllocationCounter() {
    tl_counts.active = false;
}

std::uint64_t ScopedAllocationCounter::allocations() const {
    return tl_counts.allocations;
}

std::uint64_t ScopedAllocationCounter::frees() const {
    return tl_counts.frees;
}

} // namespace kwelo::test
