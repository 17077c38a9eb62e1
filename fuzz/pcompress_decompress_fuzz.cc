// Decompression of blocks from a peer: never beyond the block, never more
// than the header announces, and an accepted block yields exactly that
// many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mca/pcompress/zlib/pcompress_zlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto &m = duva_pcompress_zlib_module;
    uint8_t *out = nullptr;
    size_t n = 0;
    if (m.decompress_block(&out, &n, data, size)) {
        int32_t announced;
        memcpy(&announced, data, sizeof(announced));
        if (static_cast<size_t>(announced) != n) {
            abort();
        }
        free(out);
    } else if (nullptr != out) {
        abort();
    }
    char *text = nullptr;
    if (m.decompress_string(&text, data, size)) {
        free(text);
    }
    return 0;
}
