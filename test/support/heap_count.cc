/*
 * Counts the heap blocks and bytes the whole program holds by defining malloc and its relatives
 * over the C library's own. The allocating functions pass their result through one helper that
 * counts it, realloc adjusts the byte count, and free takes the block off again. The figures live
 * in process-wide atomics, so threads need no lock. In a sanitizer build these definitions are
 * left out and the figures stay zero.
 */
#include "support/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "util/sanitizer.h"

namespace
{
std::atomic<long> resizes{0};
} // namespace

#if DUVA_SANITIZE_ADDRESS || DUVA_SANITIZE_THREAD
#define DUVA_TEST_HEAP_COUNTED 0
#else
#define DUVA_TEST_HEAP_COUNTED 1
#endif

namespace
{
std::atomic<long> held{0};
std::atomic<long> held_bytes{0};
std::atomic<long> peak_bytes{0};

// n is negative when realloc shrinks a block. A failed exchange reloads peak: with now at 150 and
// peak at 120, another thread storing 200 meanwhile ends the loop and 200 stays.
[[maybe_unused]] void add_bytes(long n)
{
    const long now = held_bytes.fetch_add(n, std::memory_order_relaxed) + n;
    long peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}
} // namespace

namespace duva_test
{

bool heap_counted()
{
    return DUVA_TEST_HEAP_COUNTED;
}

long heap_blocks()
{
    return held.load();
}

long heap_bytes()
{
    return held_bytes.load();
}

long heap_peak_bytes()
{
    return peak_bytes.load();
}

void heap_peak_reset()
{
    // The new peak starts at what is held now, not at zero.
    peak_bytes.store(held_bytes.load());
}

} // namespace duva_test

#if DUVA_TEST_HEAP_COUNTED
/* The C library's allocator under its own names; the program's definitions
 * below take the place of the public ones for everything in the process. */
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void *__libc_valloc(size_t);
void *__libc_pvalloc(size_t);
void __libc_free(void *);

static void *counted(void *p)
{
    if (nullptr != p) {
        held.fetch_add(1, std::memory_order_relaxed);
        add_bytes(static_cast<long>(malloc_usable_size(p)));
    }
    return p;
}

void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}
void *calloc(size_t n, size_t size)
{
    return counted(__libc_calloc(n, size));
}
void *memalign(size_t align, size_t size)
{
    return counted(__libc_memalign(align, size));
}
void *aligned_alloc(size_t align, size_t size)
{
    return counted(__libc_memalign(align, size));
}
void *valloc(size_t size)
{
    return counted(__libc_valloc(size));
}
void *pvalloc(size_t size)
{
    return counted(__libc_pvalloc(size));
}

int posix_memalign(void **out, size_t align, size_t size)
{
    // An alignment of 24 fails the power-of-two test (24 & 23 is 16); *out is then left untouched.
    if (0 == align || 0 != (align & (align - 1)) || 0 != align % sizeof(void *)) {
        return EINVAL;
    }
    void *p = counted(__libc_memalign(align, size));
    if (nullptr == p) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void *realloc(void *ptr, size_t size)
{
    if (nullptr != ptr && 0 != size) {
        resizes.fetch_add(1, std::memory_order_relaxed);
    }
    if (nullptr == ptr) {
        return malloc(size);
    }
    if (0 == size) {
        free(ptr);
        return nullptr;
    }
    // Measured first, since ptr may be gone after the resize. A failed resize leaves the old block
    // and the byte count as they were.
    const long before = static_cast<long>(malloc_usable_size(ptr));
    void *p = __libc_realloc(ptr, size);
    if (nullptr != p) {
        add_bytes(static_cast<long>(malloc_usable_size(p)) - before);
    }
    return p;
}

void free(void *ptr)
{
    if (nullptr != ptr) {
        held.fetch_sub(1, std::memory_order_relaxed);
        held_bytes.fetch_sub(static_cast<long>(malloc_usable_size(ptr)), std::memory_order_relaxed);
        __libc_free(ptr);
    }
}
}
#endif

long duva_test::heap_resizes()
{
    return resizes.load();
}
