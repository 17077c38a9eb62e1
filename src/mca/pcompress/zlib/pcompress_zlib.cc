#include "mca/pcompress/zlib/pcompress_zlib.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mca/pcompress/base/base.h"
#include "util/alloc_seam.h"
#include "util/output.h"

namespace
{

// Deflate never expands by more than this factor (a 258-byte match in two
// bits), so a header announcing more than this many bytes per compressed
// byte is forged, whatever the limit parameter allows.
constexpr size_t kMaxInflateRatio = 1032;

struct DeflateStream {
    z_stream s{};
    bool open = false;
    ~DeflateStream()
    {
        if (open) {
            deflateEnd(&s);
        }
    }
};

struct InflateStream {
    z_stream s{};
    bool open = false;
    ~InflateStream()
    {
        if (open) {
            inflateEnd(&s);
        }
    }
};

bool zlib_compress_block(const uint8_t *inbytes, size_t size, uint8_t **outbytes, size_t *nbytes)
{
    if (nullptr == outbytes || nullptr == nbytes) {
        return false;
    }
    *outbytes = nullptr;
    *nbytes = 0;
    // The header carries the length as a signed 32-bit number.
    if (nullptr == inbytes || size < duva_compress_base.compress_limit ||
        size > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    DeflateStream z;
    if (Z_OK != deflateInit(&z.s, 9)) {
        return false;
    }
    z.open = true;
    uLong bound = deflateBound(&z.s, static_cast<uLong>(size));
    // Deflate straight behind the header, so that a kept result needs no
    // second copy.
    auto *block = static_cast<uint8_t *>(duva_malloc(DUVA_COMPRESS_HEADER_SIZE + bound));
    if (nullptr == block) {
        return false;
    }
    z.s.next_in = const_cast<Bytef *>(inbytes);
    z.s.avail_in = static_cast<uInt>(size);
    z.s.next_out = block + DUVA_COMPRESS_HEADER_SIZE;
    z.s.avail_out = static_cast<uInt>(bound);
    int rc = deflate(&z.s, Z_FINISH);
    size_t compressed = z.s.total_out;
    // Keep the result only when it saves space; otherwise the data travels
    // as it is.
    if (Z_STREAM_END != rc || DUVA_COMPRESS_HEADER_SIZE + compressed >= size) {
        free(block);
        return false;
    }
    auto len = static_cast<int32_t>(size);
    memcpy(block, &len, sizeof(len));
    *outbytes = block;
    *nbytes = DUVA_COMPRESS_HEADER_SIZE + compressed;
    duva_output_verbose(2, duva_pcompress_base_framework.framework_output,
                        "COMPRESS INPUT BLOCK OF LEN %lu OUTPUT SIZE %lu",
                        static_cast<unsigned long>(size), static_cast<unsigned long>(compressed));
    return true;
}

// Expands a block into a new area of the announced length plus `extra`
// zero bytes. The announced length comes from a peer: it is checked against
// the limit and against what the stream can possibly hold before anything
// is allocated, and the stream must produce exactly that many bytes.
bool inflate_block(const uint8_t *inbytes, size_t len, size_t extra, uint8_t **out, size_t *outlen)
{
    *out = nullptr;
    *outlen = 0;
    if (nullptr == inbytes || len < DUVA_COMPRESS_HEADER_SIZE) {
        return false;
    }
    int32_t announced;
    memcpy(&announced, inbytes, sizeof(announced));
    duva_output_verbose(2, duva_pcompress_base_framework.framework_output,
                        "DECOMPRESSING INPUT OF LEN %lu OUTPUT %d", static_cast<unsigned long>(len),
                        announced);
    size_t stream_len = len - DUVA_COMPRESS_HEADER_SIZE;
    if (announced < 0 || static_cast<size_t>(announced) > duva_compress_base.decompress_limit ||
        static_cast<size_t>(announced) / kMaxInflateRatio > stream_len ||
        stream_len > static_cast<size_t>(UINT_MAX)) {
        return false;
    }
    auto want = static_cast<size_t>(announced);
    auto *area = static_cast<uint8_t *>(duva_calloc(want + extra + 1, 1));
    if (nullptr == area) {
        return false;
    }
    InflateStream z;
    if (Z_OK != inflateInit(&z.s)) {
        free(area);
        return false;
    }
    z.open = true;
    z.s.next_in = const_cast<Bytef *>(inbytes + DUVA_COMPRESS_HEADER_SIZE);
    z.s.avail_in = static_cast<uInt>(stream_len);
    z.s.next_out = area;
    z.s.avail_out = static_cast<uInt>(want);
    int rc = inflate(&z.s, Z_FINISH);
    if (Z_STREAM_END != rc || z.s.total_out != want) {
        free(area);
        return false;
    }
    *out = area;
    *outlen = want;
    return true;
}

bool zlib_decompress_block(uint8_t **outbytes, size_t *outlen, const uint8_t *inbytes, size_t len)
{
    if (nullptr == outbytes || nullptr == outlen) {
        return false;
    }
    return inflate_block(inbytes, len, 0, outbytes, outlen);
}

bool zlib_compress_string(const char *instring, uint8_t **outbytes, size_t *nbytes)
{
    if (nullptr == instring) {
        if (nullptr != outbytes) {
            *outbytes = nullptr;
        }
        if (nullptr != nbytes) {
            *nbytes = 0;
        }
        return false;
    }
    return zlib_compress_block(reinterpret_cast<const uint8_t *>(instring), strlen(instring),
                               outbytes, nbytes);
}

bool zlib_decompress_string(char **outstring, const uint8_t *inbytes, size_t len)
{
    if (nullptr == outstring) {
        return false;
    }
    uint8_t *area = nullptr;
    size_t n = 0;
    // One more zero byte than announced terminates the text.
    bool ok = inflate_block(inbytes, len, 1, &area, &n);
    *outstring = reinterpret_cast<char *>(area);
    return ok;
}

} // namespace

extern "C" {

duva_compress_base_module_t duva_pcompress_zlib_module = {
    nullptr,
    nullptr,
    zlib_compress_block,
    zlib_decompress_block,
    zlib_compress_string,
    zlib_decompress_string,
};

} // extern "C"
