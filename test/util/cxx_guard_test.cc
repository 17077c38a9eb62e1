/*
 * Runs callables through guards that turn allocation exceptions into return values, so that none
 * leaves the guard. Normal results pass through unchanged.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/cxx_guard.h"

namespace
{

TEST(CxxGuard, AllocationFailuresBecomeOutOfResource)
{
    EXPECT_EQ(DUVA_SUCCESS, duva::cxx_guard([] { return DUVA_SUCCESS; }));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva::cxx_guard([] { return DUVA_ERR_NOT_FOUND; }));
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva::cxx_guard([]() -> int { throw std::bad_alloc(); }));
    // A container asked for more than it can ever hold.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva::cxx_guard([] {
                  std::vector<int> v;
                  // Asking for more than max_size() throws std::length_error, not std::bad_alloc,
                  // so this covers a second exception type.
                  v.reserve(v.max_size() + 1);
                  return DUVA_SUCCESS;
              }));
    static_assert(DUVA_ERR_OUT_OF_RESOURCE == -29);
}

TEST(CxxGuard, OtherResultsGetTheNamedValue)
{
    const char *fallback = "none";
    EXPECT_STREQ("none", duva::cxx_guard_or<const char *>(
                             fallback, []() -> const char * { throw std::bad_alloc(); }));
    EXPECT_STREQ("x", duva::cxx_guard_or<const char *>(fallback, [] { return "x"; }));
    bool ran = false;
    duva::cxx_guard_void([&] {
        // Set before the throw, to show that the body ran and the exception stopped at the guard.
        ran = true;
        throw std::bad_alloc();
    });
    EXPECT_TRUE(ran);
    // noexcept inspects the expression at compile time without calling it.
    static_assert(noexcept(duva::cxx_guard([] { return 0; })));
}

} // namespace
