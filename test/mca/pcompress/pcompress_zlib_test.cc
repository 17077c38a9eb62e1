/*
 * Exercises the zlib module directly through its function table, then the duva_compress table
 * while no module is selected. A block is a 4-byte signed length in host byte order followed by
 * the deflated stream, and most tests build or alter such blocks to see which ones decompression
 * accepts. The limits and the silent flag in duva_compress_base are process-wide, so tests that
 * change a limit put it back. The PcompressBase tests depend on no framework selection having
 * happened in this program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "util/alloc_seam.h"

namespace
{

using Bytes = std::vector<uint8_t>;

const duva_compress_base_module_t &zlib()
{
    return duva_pcompress_zlib_module;
}

// Cycles through five words, each followed by a space, and cuts the result to exactly n
// characters. The pattern repeats every 50 characters, which is what makes it shrink so well; n =
// 12 gives "node rank du".
std::string repetitive_text(size_t n)
{
    std::string s;
    const char *words[] = {"node", "rank", "duva.job.size", "hostname-0042", "local peers"};
    for (size_t i = 0; s.size() < n; ++i) {
        s += words[i % 5];
        s += ' ';
    }
    s.resize(n);
    return s;
}

// An empty result stands for a refusal, in which case the output pointer must still be null. On
// success the block is copied and the module's buffer freed, so callers own nothing.
Bytes compress(const Bytes &in)
{
    uint8_t *out = nullptr;
    size_t n = 0;
    if (!zlib().compress_block(in.data(), in.size(), &out, &n)) {
        EXPECT_EQ(nullptr, out);
        return {};
    }
    Bytes b(out, out + n);
    free(out);
    return b;
}

bool decompress(const Bytes &block, Bytes *result)
{
    // Starts as a non-null marker so that the null check after a refusal proves the module cleared
    // the pointer itself. On refusal *result is left as it was.
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t n = 99;
    bool ok = zlib().decompress_block(&out, &n, block.data(), block.size());
    if (!ok) {
        EXPECT_EQ(nullptr, out);
        return false;
    }
    result->assign(out, out + n);
    free(out);
    return true;
}

// Puts any announced length in front of a stream without checking that the two agree. The length
// is copied in host byte order, as the round-trip test reads it; an empty stream gives a block of
// just four bytes.
Bytes with_header(int32_t announced, const Bytes &stream)
{
    Bytes b(4);
    memcpy(b.data(), &announced, 4);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

TEST(PcompressZlib, RepetitiveTextRoundTripsByteForByte)
{
    std::string text = repetitive_text(100 * 1024);
    Bytes in(text.begin(), text.end());
    Bytes block = compress(in);
    ASSERT_FALSE(block.empty());
    // The input is 102400 bytes, so the block, header included, must stay under 10240.
    EXPECT_LT(block.size(), in.size() / 10);
    int32_t header;
    memcpy(&header, block.data(), 4);
    EXPECT_EQ(static_cast<int32_t>(in.size()), header);
    Bytes back;
    ASSERT_TRUE(decompress(block, &back));
    EXPECT_EQ(in, back);

    uint8_t *sblock = nullptr;
    size_t sn = 0;
    ASSERT_TRUE(zlib().compress_string(text.c_str(), &sblock, &sn));
    char *str = nullptr;
    ASSERT_TRUE(zlib().decompress_string(&str, sblock, sn));
    EXPECT_EQ(text, std::string(str));
    // The length is not returned for text, so strlen shows that the terminator sits right after
    // the last character.
    EXPECT_EQ(text.size(), strlen(str));
    free(str);
    free(sblock);
}

TEST(PcompressZlib, LimitDecidesWhatIsTried)
{
    // The sizes below sit on either side of this default: 4095 bytes are left alone, 4096 are
    // compressed. The assertion stops the test if the limit has another value.
    ASSERT_EQ(4096u, duva_compress_base.compress_limit);
    std::string text = repetitive_text(4095);
    EXPECT_TRUE(compress(Bytes(text.begin(), text.end())).empty());
    text = repetitive_text(4096);
    EXPECT_FALSE(compress(Bytes(text.begin(), text.end())).empty());
    uint8_t *out = nullptr;
    size_t n = 0;
    EXPECT_FALSE(zlib().compress_string(nullptr, &out, &n));
    // 5000 is above the limit, so the null pointer is the reason for the refusal and not the size.
    EXPECT_FALSE(zlib().compress_block(nullptr, 5000, &out, &n));
}

// Data that deflate cannot shrink stays uncompressed instead of travelling
// as a longer block.
TEST(PcompressZlib, CompressKeepsResultOnlyWhenShorter)
{
    // The fixed seed gives the same noise on every run. 16384 bytes are well above the compress
    // limit, so the refusal comes from the length of the result; the marker values in out and n
    // show that both are reset.
    std::mt19937 rng(7);
    Bytes noise(16384);
    for (auto &b : noise) {
        b = static_cast<uint8_t>(rng());
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t n = 5;
    EXPECT_FALSE(zlib().compress_block(noise.data(), noise.size(), &out, &n));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, n);
}

// Every header a peer could forge is refused, and a stream must produce
// exactly the announced number of bytes.
TEST(PcompressZlib, DecompressRefusesForgedOrDamagedBlocks)
{
    std::string text = repetitive_text(8000);
    Bytes in(text.begin(), text.end());
    Bytes good = compress(in);
    ASSERT_FALSE(good.empty());
    Bytes stream(good.begin() + 4, good.end());
    Bytes damaged = good;
    // Flips four bits of one byte in the middle of the stream and leaves the announced length
    // correct.
    damaged[damaged.size() / 2] ^= 0x55;

    // INT32_MIN has the bit pattern of 2147483648, which is 2 GiB if read as unsigned. Deflate
    // expands at most about 1032 to 1, so a stream shorter than 8000 bytes cannot reach the
    // 536870912 bytes of 1 << 29. 7999 and 8001 miss the true length by one on each side.
    struct Case {
        const char *what;
        Bytes block;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 0, 0}},
        {"header only", with_header(8000, {})},
        {"2 GiB claimed", with_header(INT32_MIN, stream)},
        {"negative", with_header(-1, stream)},
        {"above the limit", with_header(INT32_MAX, stream)},
        {"beyond what the stream can hold", with_header(1 << 29, stream)},
        {"announces fewer bytes", with_header(7999, stream)},
        {"announces more bytes", with_header(8001, stream)},
        {"damaged stream", damaged},
        {"truncated stream", Bytes(good.begin(), good.end() - 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        EXPECT_FALSE(decompress(c.block, &out));
        char *s = reinterpret_cast<char *>(1);
        EXPECT_FALSE(zlib().decompress_string(&s, c.block.data(), c.block.size()));
        EXPECT_EQ(nullptr, s);
    }
    // The unaltered block still decompresses, so the refusals above come from the alterations.
    Bytes out;
    EXPECT_TRUE(decompress(good, &out));
    EXPECT_EQ(in, out);
}

// A forged header is refused before the announced size is asked for. The
// exact-length check after inflating would refuse it as well, but only after
// allocating what the header announced, so the test watches the requests
// themselves (with a cap, so that a regression cannot take the memory).
TEST(PcompressZlib, ForgedHeadersAskForNoMemory)
{
    std::string text = repetitive_text(8000);
    Bytes good = compress(Bytes(text.begin(), text.end()));
    ASSERT_FALSE(good.empty());
    Bytes stream(good.begin() + 4, good.end());
    const size_t saved = duva_compress_base.decompress_limit;
    // What the stream could hold at deflate's best ratio, yet above a lowered
    // limit: only the limit refuses it.
    const auto by_ratio = static_cast<int32_t>(stream.size() * 1000);
    // Each case carries the decompress limit it runs under, so a refusal by ratio or sign can be
    // told from one by the limit.
    struct Case {
        const char *what;
        Bytes block;
        size_t limit;
    } cases[] = {
        {"2^29 bytes from a short stream, within the limit", with_header(1 << 29, stream), saved},
        {"2^31-1 bytes", with_header(INT32_MAX, stream), saved},
        {"more than the lowered limit", with_header(by_ratio, stream), 8000},
        {"negative", with_header(-2, stream), saved},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        duva_compress_base.decompress_limit = c.limit;
        for (bool as_text : {false, true}) {
            SCOPED_TRACE(as_text ? "text" : "block");
            uint8_t *out = nullptr;
            char *s = nullptr;
            size_t n = 0;
            // Only the decompress call runs between start and end, so the count belongs to it; the
            // blocks were built beforehand.
            duva_alloc_seam_watch_start(1 << 20);
            bool ok = as_text ? zlib().decompress_string(&s, c.block.data(), c.block.size())
                              : zlib().decompress_block(&out, &n, c.block.data(), c.block.size());
            duva_alloc_seam_watch_t w = duva_alloc_seam_watch_end();
            EXPECT_FALSE(ok);
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(nullptr, s);
            EXPECT_EQ(0u, w.calls) << "largest request " << w.largest;
        }
    }
    // Restored before the genuine block is tried.
    duva_compress_base.decompress_limit = saved;

    // The genuine block asks for the announced size and the text's
    // terminator, once.
    for (bool as_text : {false, true}) {
        uint8_t *out = nullptr;
        char *s = nullptr;
        size_t n = 0;
        duva_alloc_seam_watch_start(1 << 20);
        bool ok = as_text ? zlib().decompress_string(&s, good.data(), good.size())
                          : zlib().decompress_block(&out, &n, good.data(), good.size());
        duva_alloc_seam_watch_t w = duva_alloc_seam_watch_end();
        EXPECT_TRUE(ok);
        EXPECT_EQ(1u, w.calls);
        // A block asks for the 8000 announced bytes plus one, and text for one byte more than
        // that.
        EXPECT_EQ(as_text ? 8002u : 8001u, w.largest);
        free(out);
        free(s);
    }
}

// The limit is inclusive: a block announcing 8000 bytes is refused at 7999 and accepted at 8000.
TEST(PcompressZlib, DecompressLimitIsTheParameter)
{
    std::string text = repetitive_text(8000);
    Bytes good = compress(Bytes(text.begin(), text.end()));
    ASSERT_FALSE(good.empty());
    size_t saved = duva_compress_base.decompress_limit;
    duva_compress_base.decompress_limit = 7999;
    Bytes out;
    EXPECT_FALSE(decompress(good, &out));
    duva_compress_base.decompress_limit = 8000;
    EXPECT_TRUE(decompress(good, &out));
    duva_compress_base.decompress_limit = saved;
}

TEST(PcompressBase, TableAnswersUnavailableBeforeSelection)
{
    std::string text = repetitive_text(10000);
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t n = 3;
    EXPECT_FALSE(duva_compress.compress_string(text.c_str(), &out, &n));
    EXPECT_EQ(nullptr, out);
    EXPECT_FALSE(duva_compress.compress_block(reinterpret_cast<const uint8_t *>(text.data()),
                                              text.size(), &out, &n));
    Bytes block = with_header(5, {1, 2, 3, 4, 5, 6});
    // Set to the marker again because the earlier calls have already cleared it.
    out = reinterpret_cast<uint8_t *>(1);
    EXPECT_FALSE(duva_compress.decompress_block(&out, &n, block.data(), block.size()));
    EXPECT_EQ(nullptr, out);
    char *s = reinterpret_cast<char *>(1);
    EXPECT_FALSE(duva_compress.decompress_string(&s, block.data(), block.size()));
    EXPECT_EQ(nullptr, s);
}

} // namespace

namespace
{

// Before a module is selected the first compression attempt says so once;
// decompression and later attempts stay silent.
TEST(PcompressBase, UnavailableWarningShownOnce)
{
    // Allows the warning whatever earlier tests left in the flag. Nine characters are enough to
    // trigger it, so the unselected table warns without regard to the compress limit.
    duva_compress_base.silent = false;
    uint8_t *out = nullptr;
    size_t n = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(duva_compress.compress_string("some text", &out, &n));
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, first.find("no compression component")) << first;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(duva_compress.compress_string("some text", &out, &n));
    EXPECT_FALSE(
        duva_compress.compress_block(reinterpret_cast<const uint8_t *>("xy"), 2, &out, &n));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

} // namespace

#include "include/duva_globals.h"

namespace
{

// With silent off and no module selected, the client type of the local peer is all that can keep
// stderr empty, in contrast to the test above.
TEST(PcompressBase, ClientsAreNotWarned)
{
    duva_compress_base.silent = false;
    duva_globals.mypeer = DUVA_NEW(duva_peer_t);
    duva_globals.mypeer->proc_type.type = DUVA_PROC_CLIENT;
    uint8_t *out = nullptr;
    size_t n = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(duva_compress.compress_string("some text", &out, &n));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    DUVA_RELEASE(duva_globals.mypeer);
    // The test owns the peer it installed; clearing the global after the release keeps later code
    // from following a dangling pointer.
    duva_globals.mypeer = nullptr;
}

} // namespace
