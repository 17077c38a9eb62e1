// The server side of a new connection, fed what a peer sends: the bytes go
// to the reader of connect messages in pieces of varying size, as they
// would arrive, and a message that is complete is parsed. Whatever the
// bytes, and wherever they stop (a peer that says nothing, or falls silent
// within the header or the body), the reader and the parser must stay
// inside the bytes given, allocate no more than the header's checked
// length, and leave nothing behind once the pending record is released.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mca/ptl/base/base.h"
#include "mca/ptl/ptl_types.h"

namespace
{

// Touches what a successful parse handed out.
void touch(const duva_pending_connection_t *pnd, const char *blob, size_t nblob)
{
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const size_t kPieces[] = {1, 5, 16, 100, 4096};
    auto *pnd = DUVA_NEW(duva_pending_connection_t);
    size_t at = 0;
    duva_status_t rc = DUVA_ERR_RESOURCE_BUSY;
    for (size_t turn = 0; DUVA_ERR_RESOURCE_BUSY == rc && at < size; ++turn) {
        char *dst = nullptr;
        size_t want = 0;
        duva_ptl_base_connect_space(pnd, &dst, &want);
        size_t n = kPieces[turn % (sizeof(kPieces) / sizeof(kPieces[0]))];
        n = (n < want) ? n : want;
        n = (n < size - at) ? n : size - at;
        memcpy(dst, data + at, n);
        at += n;
        rc = duva_ptl_base_connect_take(pnd, n);
    }
    if (DUVA_SUCCESS == rc) {
        const char *blob = nullptr;
        size_t nblob = 0;
        if (DUVA_SUCCESS ==
            duva_ptl_base_parse_connect(pnd->msg, pnd->msglen, pnd, &blob, &nblob)) {
            touch(pnd, blob, nblob);
        }
    }
    DUVA_RELEASE(pnd);
    return 0;
}
