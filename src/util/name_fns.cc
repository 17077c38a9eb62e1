/*
 * Formats process names and ranks into a ring of text buffers that belongs to the calling thread,
 * and compares names with wildcards. A printer fetches its ring through get_buffers, which makes
 * the thread-storage key and the ring when they are first needed, and then takes a slot with
 * next_buffer. Printing a full name also calls the rank printer, so it uses two slots. The
 * matching functions touch no shared state.
 */
#include "util/name_fns.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "threads/tsd.h"
#include "util/output.h"

namespace
{

constexpr int kNumBuffers = 16;
constexpr size_t kBufferSize = 301;
// Every text is cut to this many bytes, terminator included. The bounded
// formatter of the C library allocates nothing, so after a thread's first
// call a name costs no allocation.
constexpr size_t kPrintLimit = 300;

// One thread's ring. The cursor is the slot handed out next and stays within 0 to 15.
struct PrintBuffers {
    char buffers[kNumBuffers][kBufferSize];
    int cursor;
};

std::mutex key_mutex;
duva_tsd_key_t print_key;
// Whether print_key exists, and the generation of the key registry it was
// created in: the registry deletes its keys at shutdown, after which the key
// is made again.
std::atomic<bool> key_created{false};
std::atomic<unsigned> key_generation{0};

void free_buffers(void *value)
{
    free(value);
}

// Makes print_key on first use and again once the registry's generation has changed. The first
// test avoids the lock in the common case; it is repeated under the lock because another thread
// may have made the key meanwhile.
bool ensure_key()
{
    if (key_created.load(std::memory_order_acquire) && key_generation == duva_tsd_generation()) {
        return true;
    }
    std::lock_guard<std::mutex> g(key_mutex);
    if (key_created.load(std::memory_order_relaxed) && key_generation == duva_tsd_generation()) {
        return true;
    }
    key_created.store(false, std::memory_order_relaxed);
    if (0 != duva_tsd_key_create(&print_key, free_buffers)) {
        // No key: no buffers; the next call tries again.
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        return false;
    }
    // The generation is stored before the flag. The release store pairs with the acquire load
    // above, so a thread that sees the new flag also sees the key and its generation.
    key_generation.store(duva_tsd_generation(), std::memory_order_relaxed);
    key_created.store(true, std::memory_order_release);
    return true;
}

PrintBuffers *get_buffers()
{
    if (!ensure_key()) {
        return nullptr;
    }
    auto *ptr = static_cast<PrintBuffers *>(duva_tsd_getspecific(print_key));
    if (nullptr == ptr) {
        // Zeroed memory starts the cursor at slot 0.
        ptr = static_cast<PrintBuffers *>(calloc(1, sizeof(PrintBuffers)));
        if (nullptr == ptr) {
            DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
            return nullptr;
        }
        if (0 != duva_tsd_setspecific(print_key, ptr)) {
            free(ptr);
            DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
            return nullptr;
        }
    }
    return ptr;
}

char *next_buffer(PrintBuffers *ptr)
{
    char *buf = ptr->buffers[ptr->cursor];
    ptr->cursor = (ptr->cursor + 1) % kNumBuffers;
    return buf;
}

const char *print_name(const char *nspace, duva_rank_t rank)
{
    PrintBuffers *ptr = get_buffers();
    if (nullptr == ptr) {
        return "NULL";
    }
    // The rank text takes its slot first and must survive until snprintf has read it. With the
    // cursor at 15, the rank goes to slot 15, the name to slot 0, and the cursor ends at 1.
    const char *rank_text = duva_util_print_rank(rank);
    char *buf = next_buffer(ptr);
    snprintf(buf, kPrintLimit, "[%s,%s]", nspace, rank_text);
    return buf;
}

const char *print_no_name()
{
    PrintBuffers *ptr = get_buffers();
    if (nullptr == ptr) {
        return "NULL";
    }
    char *buf = next_buffer(ptr);
    snprintf(buf, kPrintLimit, "[NO-NAME]");
    return buf;
}

} // namespace

extern "C" {

const char *duva_util_print_rank(duva_rank_t rank) noexcept
{
    PrintBuffers *ptr = get_buffers();
    if (nullptr == ptr) {
        return "NULL";
    }
    char *buf = next_buffer(ptr);
    if (DUVA_RANK_WILDCARD == rank) {
        snprintf(buf, kPrintLimit, "WILDCARD");
    } else if (DUVA_RANK_UNDEF == rank) {
        snprintf(buf, kPrintLimit, "UNDEF");
    } else {
        snprintf(buf, kPrintLimit, "%lu", static_cast<unsigned long>(rank));
    }
    return buf;
}

const char *duva_util_print_name_args(const duva_proc_t *name) noexcept
{
    if (nullptr == name) {
        return print_no_name();
    }
    return print_name(name->nspace, name->rank);
}

const char *duva_util_print_name_ref_args(const duva_name_t *name) noexcept
{
    if (nullptr == name || nullptr == name->nspace) {
        return print_no_name();
    }
    return print_name(name->nspace, name->rank);
}

bool duva_util_nspace_match(const char *a, const char *b) noexcept
{
    // An empty name matches every other, so matching is not transitive: "" matches both "a" and
    // "b", which do not match each other.
    return nullptr == a || nullptr == b || '\0' == a[0] || '\0' == b[0] ||
           0 == strncmp(a, b, DUVA_MAX_NSLEN);
}

bool duva_util_proc_match(const duva_proc_t *a, const duva_proc_t *b) noexcept
{
    return duva_util_nspace_match(a->nspace, b->nspace) &&
           (DUVA_RANK_WILDCARD == a->rank || DUVA_RANK_WILDCARD == b->rank || a->rank == b->rank);
}

} // extern "C"
