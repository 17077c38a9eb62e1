#include "util/alloc_seam.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{

// Allocations left before the one that fails; 0 when disarmed.
std::atomic<long> countdown{0};

bool should_fail()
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

} // namespace

extern "C" {

void *duva_malloc(size_t size) noexcept
{
    return should_fail() ? nullptr : malloc(size);
}

void *duva_calloc(size_t count, size_t size) noexcept
{
    return should_fail() ? nullptr : calloc(count, size);
}

void *duva_realloc(void *ptr, size_t size) noexcept
{
    return should_fail() ? nullptr : realloc(ptr, size);
}

char *duva_strdup(const char *text) noexcept
{
    return should_fail() ? nullptr : strdup(text);
}

char *duva_strndup(const char *text, size_t length) noexcept
{
    return should_fail() ? nullptr : strndup(text, length);
}

void duva_alloc_seam_fail_nth(long n) noexcept
{
    countdown.store(n > 0 ? n : 0);
}

} // extern "C"
