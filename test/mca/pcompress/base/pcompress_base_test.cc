/*
 * Checks how the compression framework selects a module and takes its parameters, using the real
 * open and select calls. A test sets any environment variables first, calls open_and_select, then
 * works through the global duva_compress table and the state in duva_compress_base. Both are
 * shared by the whole process, so TearDown closes the framework and finalizes the variables after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mca/base/mca_base_var.h"
#include "mca/pcompress/base/base.h"

namespace
{

class PcompressFramework : public ::testing::Test
{
  protected:
    void open_and_select()
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pcompress_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_compress_base_select());
    }
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_pcompress_base_framework);
        duva_mca_base_var_finalize();
    }
};

// Repeats a 17-character phrase and cuts it to exactly n: for 140, nine copies give 153 characters
// and the last 13 are dropped.
std::string text(size_t n)
{
    std::string s;
    while (s.size() < n) {
        s += "duva.job.size=42;";
    }
    s.resize(n);
    return s;
}

TEST_F(PcompressFramework, SelectionInstallsZlib)
{
    open_and_select();
    EXPECT_TRUE(duva_compress_base.installed);
    std::string t = text(5000);
    uint8_t *block = nullptr;
    size_t n = 0;
    ASSERT_TRUE(duva_compress.compress_string(t.c_str(), &block, &n));
    char *back = nullptr;
    ASSERT_TRUE(duva_compress.decompress_string(&back, block, n));
    EXPECT_EQ(t, back);
    free(back);
    free(block);
}

TEST_F(PcompressFramework, ParametersComeFromTheEnvironment)
{
    setenv("DUVA_MCA_pcompress_base_limit", "100", 1);
    setenv("DUVA_MCA_pcompress_base_decompress_limit", "150", 1);
    open_and_select();
    EXPECT_EQ(100u, duva_compress_base.compress_limit);
    EXPECT_EQ(150u, duva_compress_base.decompress_limit);
    uint8_t *block = nullptr;
    size_t n = 0;
    // Both texts reach the compress limit of 100, so both give a block; 160 exceeds the decompress
    // limit of 150 and 140 does not.
    std::string small = text(160);
    ASSERT_TRUE(duva_compress.compress_string(small.c_str(), &block, &n));
    char *back = nullptr;
    EXPECT_FALSE(duva_compress.decompress_string(&back, block, n)) << "above decompress_limit";
    free(block);
    std::string fits = text(140);
    ASSERT_TRUE(duva_compress.compress_string(fits.c_str(), &block, &n));
    EXPECT_TRUE(duva_compress.decompress_string(&back, block, n));
    free(back);
    free(block);
}

// Excluding zlib leaves no module, yet selection itself must still succeed. SelectionInstallsZlib
// compresses the same 5000 characters, so size is not what gets them refused here.
TEST_F(PcompressFramework, NothingSelectedKeepsTheUnavailableAnswers)
{
    setenv("DUVA_MCA_pcompress", "^zlib", 1);
    setenv("DUVA_MCA_pcompress_base_silence_warning", "1", 1);
    open_and_select();
    EXPECT_FALSE(duva_compress_base.installed);
    std::string t = text(5000);
    uint8_t *block = nullptr;
    size_t n = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(duva_compress.compress_string(t.c_str(), &block, &n));
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "silenced by the parameter";
}

} // namespace
