// Printers build some of their texts in std::string; running out of memory
// there must come back as -29 through the C interface, never as an
// exception, and leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_print.h"

namespace
{

// The n-th operator new from arming on (counted from 1) throws
// std::bad_alloc; 0 disarms. Only this file arms it.
std::atomic<long> g_fail_countdown{0};

void *checked_new(std::size_t size)
{
    long left = g_fail_countdown.load(std::memory_order_relaxed);
    if (0 < left && 0 == g_fail_countdown.fetch_sub(1) - 1) {
        throw std::bad_alloc();
    }
    void *p = std::malloc(0 == size ? 1 : size);
    if (nullptr == p) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

// Replacements of the global allocation functions for this test program: the
// plain ones, so that std::string's allocations can be made to fail.
void *operator new(std::size_t size)
{
    return checked_new(size);
}
void *operator new[](std::size_t size)
{
    return checked_new(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

using Printer = std::function<duva_status_t(char **)>;

struct PrintCase {
    const char *name;
    Printer print;
};

duva_storage_accessibility_t kAllAccess = 0x3F;
duva_storage_persistence_t kAllPersist = 0x7F;
duva_locality_t kManyLocal = 0x7F;
char kKeyA[] = "duva.first.key.that.is.long";
char kKeyB[] = "duva.second.key.that.is.long";
char *kKeys[] = {kKeyA, kKeyB, nullptr};
duva_query_t kQuery = {kKeys, nullptr, 0};
duva_coord_t kCoords[1] = {};
duva_geometry_t kGeometry = {};

std::vector<PrintCase> cases()
{
    kGeometry.coordinates = kCoords;
    kGeometry.ncoords = 1;
    return {
        {"stor_access",
         [](char **out) {
             return duva_bfrops_base_print_stor_access(out, "prefix ", &kAllAccess,
                                                       DUVA_STOR_ACCESS);
         }},
        {"stor_persist",
         [](char **out) {
             return duva_bfrops_base_print_stor_persist(out, nullptr, &kAllPersist,
                                                        DUVA_STOR_PERSIST);
         }},
        {"locality",
         [](char **out) {
             return duva_bfrops_base_print_locality(out, nullptr, &kManyLocal, DUVA_LOCTYPE);
         }},
        {"query",
         [](char **out) {
             return duva_bfrops_base_print_query(out, "a prefix longer than fifteen ", &kQuery,
                                                 DUVA_QUERY);
         }},
        {"geometry",
         [](char **out) {
             return duva_bfrops_base_print_geometry(out, "a prefix longer than fifteen ",
                                                    &kGeometry, DUVA_GEOMETRY);
         }},
    };
}

// The first std::string allocation of each printer fails: -29, no text.
TEST(BfropsPrintNoMem, AFailedStringAllocationIsOutOfResource)
{
    for (const PrintCase &c : cases()) {
        SCOPED_TRACE(c.name);
        char *out = nullptr;
        g_fail_countdown = 1;
        EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, c.print(&out));
        g_fail_countdown = 0;
        EXPECT_EQ(nullptr, out);
        free(out);
    }
}

// Each allocation in turn fails: every attempt gives -29 and no text, or
// the same text as a run without failures (under ASan: nothing leaks).
TEST(BfropsPrintNoMem, EveryAllocationInTurnFailsCleanly)
{
    for (const PrintCase &c : cases()) {
        SCOPED_TRACE(c.name);
        char *expected = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, c.print(&expected));
        ASSERT_NE(nullptr, expected);
        bool saw_failure = false;
        for (long n = 1; n < 64; ++n) {
            SCOPED_TRACE(n);
            char *out = nullptr;
            g_fail_countdown = n;
            duva_status_t rc = c.print(&out);
            bool fired = g_fail_countdown.load() <= 0;
            g_fail_countdown = 0;
            if (!fired) {
                EXPECT_EQ(DUVA_SUCCESS, rc);
                EXPECT_STREQ(expected, out);
                free(out);
                break;
            }
            saw_failure = true;
            EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rc);
            EXPECT_EQ(nullptr, out);
            free(out);
        }
        EXPECT_TRUE(saw_failure);
        free(expected);
    }
}

} // namespace
