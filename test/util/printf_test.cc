/*
 * Checks two formatting calls: one cuts the text to a given buffer yet returns the uncut length,
 * the other allocates the complete text, which the caller frees.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/printf.h"

namespace
{

TEST(Printf, SnprintfCutsAndReportsTheWholeLength)
{
    // Ten bytes hold nine characters and the terminator, so 15 characters are cut to "fifteen-c"
    // while "nine-char" just fits.
    char buf[10];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(15, duva_snprintf(buf, sizeof(buf), "%s", "fifteen-charact"));
    EXPECT_STREQ("fifteen-c", buf);
    EXPECT_EQ(9, duva_snprintf(buf, sizeof(buf), "%s", "nine-char"));
    EXPECT_STREQ("nine-char", buf);
    EXPECT_EQ(5, duva_snprintf(nullptr, 0, "%d", 12345));
    // Size 0 writes nothing at all.
    buf[0] = 'q';
    EXPECT_EQ(3, duva_snprintf(buf, 0, "abc"));
    EXPECT_EQ('q', buf[0]);
}

TEST(Printf, AsprintfProducesTheCompleteText)
{
    // Widths, precisions and pointers are what a size estimate gets wrong;
    // the text must come out complete anyway.
    char *text = nullptr;
    int len = duva_asprintf(&text, "%300s|%.10f|%-20d|", "x", 1.5, 42);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(static_cast<int>(strlen(text)), len);
    // 300 padded, 12 for 1.5000000000, 20 for the left-aligned 42 and three bars make 335.
    EXPECT_EQ(300 + 1 + 12 + 1 + 20 + 1, len);
    EXPECT_EQ('x', text[299]);
    free(text);

    std::string big(100000, 'b');
    len = duva_asprintf(&text, "<%s>", big.c_str());
    EXPECT_EQ(100002, len);
    EXPECT_EQ("<" + big + ">", text);
    free(text);

    len = duva_asprintf(&text, "%s", "");
    EXPECT_EQ(0, len);
    EXPECT_STREQ("", text);
    free(text);
}

} // namespace
