#include <cstddef>

#include "mca/pcompress/pcompress.h"
#include "util/show_help.h"

namespace {

// The functions of the table until a module is selected: nothing can be
// compressed or expanded.
bool unavailable_compress(const uint8_t *, size_t, uint8_t **outbytes, size_t *nbytes)
{
    if (nullptr != outbytes) {
        *outbytes = nullptr;
    }
    if (nullptr != nbytes) {
        *nbytes = 0;
    }
    // Said once per process: later attempts stay quiet.
    if (!duva_compress_base.silent) {
        duva_compress_base.silent = true;
        duva_show_help("help-pcompress.txt", "unavailable", 1);
    }
    return false;
}

bool unavailable_decompress(uint8_t **outbytes, size_t *outlen, const uint8_t *, size_t)
{
    if (nullptr != outbytes) {
        *outbytes = nullptr;
    }
    if (nullptr != outlen) {
        *outlen = 0;
    }
    return false;
}

bool unavailable_compress_string(const char *, uint8_t **outbytes, size_t *nbytes)
{
    return unavailable_compress(nullptr, 0, outbytes, nbytes);
}

bool unavailable_decompress_string(char **outstring, const uint8_t *, size_t)
{
    if (nullptr != outstring) {
        *outstring = nullptr;
    }
    return false;
}

} // namespace

extern "C" {

duva_compress_base_module_t duva_compress = {
    nullptr,
    nullptr,
    unavailable_compress,
    unavailable_decompress,
    unavailable_compress_string,
    unavailable_decompress_string,
};

duva_compress_base_t duva_compress_base = {
    4096,
    size_t{1} << 30,
    false,
    false,
    false,
};
static_assert(offsetof(duva_compress_base_t, silent) % 8 == 0,
              "parameter storage is read through an 8-byte-aligned union");

} // extern "C"
