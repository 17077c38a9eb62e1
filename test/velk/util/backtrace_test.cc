// Stack traces are not available: both calls say so and give nothing.
#include <gtest/gtest.h>

#include "velk/util/backtrace.h"

namespace
{

TEST(Backtrace, NotAvailable)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BACKTRACE_NOT_AVAILABLE,
              velk_backtrace_print(stderr, const_cast<char *>("x"), 0));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    char **messages = reinterpret_cast<char **>(1);
    int len = 5;
    EXPECT_EQ(VELK_ERR_BACKTRACE_NOT_AVAILABLE, velk_backtrace_buffer(&messages, &len));
    EXPECT_EQ(nullptr, messages);
    EXPECT_EQ(0, len);
}

} // namespace
