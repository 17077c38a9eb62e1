// The server side's parser of connect messages: any body, of any length,
// must parse or be refused without a read outside the bytes given, and
// whatever the pending record took must be freed with it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mca/ptl/base/base.h"
#include "mca/ptl/ptl_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so a sanitizer sees any read past the end.
    char *body = static_cast<char *>(malloc(0 < size ? size : 1));
    if (nullptr == body) {
        return 0;
    }
    if (0 < size) {
        memcpy(body, data, size);
    }
    auto *pnd = DUVA_NEW(duva_pending_connection_t);
    const char *blob = nullptr;
    size_t nblob = 0;
    duva_status_t rc = duva_ptl_base_parse_connect(body, size, pnd, &blob, &nblob);
    if (DUVA_SUCCESS == rc) {
        // Touch what the parse handed out.
        volatile size_t sum = strlen(pnd->psec) + strlen(pnd->version) + strlen(pnd->bfrops) +
                              strlen(pnd->gds) + strlen(pnd->nspace) + pnd->len;
        for (size_t n = 0; n < nblob; ++n) {
            sum = sum + static_cast<unsigned char>(blob[n]);
        }
        for (size_t n = 0; n < pnd->len; ++n) {
            sum = sum + static_cast<unsigned char>(pnd->cred[n]);
        }
        (void) sum;
    }
    DUVA_RELEASE(pnd);
    free(body);
    return 0;
}
