#include <cstddef>

#include "include/duva_globals.h"
#include "mca/pcompress/pcompress.h"
#include "util/show_help.h"

namespace
{

// Clients keep quiet about compression: their server decides what travels
// compressed.
bool is_client()
{
    if (nullptr == duva_globals.mypeer) {
        return false;
    }
    uint32_t type = duva_globals.mypeer->proc_type.type;
    return 0 != (type & DUVA_PROC_CLIENT) && 0 == (type & (DUVA_PROC_SERVER | DUVA_PROC_TOOL));
}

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
        if (!is_client()) {
            duva_show_help("help-pcompress.txt", "unavailable", 1);
        }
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
    4096, size_t{1} << 30, false, false, false,
};
static_assert(offsetof(duva_compress_base_t, silent) % 8 == 0,
              "parameter storage is read through an 8-byte-aligned union");

} // extern "C"
