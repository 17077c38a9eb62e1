#include "util/alloc_seam.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// Set while a failure is armed or a watch is on: the only load on the path
// of an allocation outside tests.
std::atomic<bool> armed{false};

// Allocations left before the one that fails; 0 when disarmed.
std::atomic<long> countdown{0};

// The watch and its record.
std::atomic<bool> watching{false};
std::atomic<size_t> watch_cap{0};
std::atomic<size_t> watch_calls{0};
std::atomic<size_t> watch_largest{0};
std::atomic<size_t> watch_refused{0};

void rearm()
{
    armed.store(0 != countdown.load() || watching.load());
}

bool fail_by_count()
{
    if (0 == countdown.load(std::memory_order_relaxed)) {
        return false;
    }
    // Several threads may allocate at once; exactly one of them sees 1.
    long left = countdown.load(std::memory_order_relaxed);
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    return 1 == left;
}

bool fail_by_watch(size_t bytes)
{
    if (!watching.load(std::memory_order_relaxed)) {
        return false;
    }
    watch_calls.fetch_add(1, std::memory_order_relaxed);
    size_t largest = watch_largest.load(std::memory_order_relaxed);
    while (bytes > largest && !watch_largest.compare_exchange_weak(largest, bytes)) {
    }
    size_t cap = watch_cap.load(std::memory_order_relaxed);
    if (0 != cap && bytes > cap) {
        watch_refused.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// Whether the allocation of `bytes` must fail (SIZE_MAX stands for a size
// that overflows).
bool should_fail(size_t bytes)
{
    if (!armed.load(std::memory_order_relaxed)) {
        return false;
    }
    // Both are asked, so that the watch records a request the count fails.
    bool by_watch = fail_by_watch(bytes);
    bool by_count = fail_by_count();
    return by_watch || by_count;
}

size_t product(size_t count, size_t size)
{
    size_t bytes = 0;
    return __builtin_mul_overflow(count, size, &bytes) ? SIZE_MAX : bytes;
}

} // namespace

extern "C" {

void *duva_malloc(size_t size) noexcept
{
    return should_fail(size) ? nullptr : malloc(size);
}

void *duva_calloc(size_t count, size_t size) noexcept
{
    return should_fail(product(count, size)) ? nullptr : calloc(count, size);
}

void *duva_realloc(void *ptr, size_t size) noexcept
{
    return should_fail(size) ? nullptr : realloc(ptr, size);
}

char *duva_strdup(const char *text) noexcept
{
    return should_fail(strlen(text) + 1) ? nullptr : strdup(text);
}

char *duva_strndup(const char *text, size_t length) noexcept
{
    return should_fail(strnlen(text, length) + 1) ? nullptr : strndup(text, length);
}

void duva_alloc_seam_fail_nth(long n) noexcept
{
    countdown.store(n > 0 ? n : 0);
    rearm();
}

void duva_alloc_seam_watch_start(size_t cap) noexcept
{
    watch_cap.store(cap);
    watch_calls.store(0);
    watch_largest.store(0);
    watch_refused.store(0);
    watching.store(true);
    rearm();
}

duva_alloc_seam_watch_t duva_alloc_seam_watch_end(void) noexcept
{
    watching.store(false);
    rearm();
    duva_alloc_seam_watch_t record;
    record.calls = watch_calls.load();
    record.largest = watch_largest.load();
    record.refused = watch_refused.load();
    return record;
}

} // extern "C"
