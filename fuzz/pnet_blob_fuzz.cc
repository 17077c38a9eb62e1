// A fabric component's blob as the local-support set-up reads it from the
// launch data another node prepared: no read beyond its bytes, no huge
// allocation, no leak and no crash, whatever it holds; what it yields goes
// into a namespace's environment cache.
//
// The first byte picks the buffer type (bit 1: fully described) and whether
// the rest is a compressed block (bit 0) or the plain bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/pcompress/pcompress.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "mca/pnet/opa/pnet_opa.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{

// This process, speaking "v41", set up once.
void own_peer(duva_bfrop_buffer_type_t type)
{
    static duva_peer_t *peer = [] {
        duva_psquash = duva_flex128_module;
        duva_compress = duva_pcompress_zlib_module;
        if (DUVA_SUCCESS != mca_bfrops_v41_component.base.duva_mca_open_component() ||
            DUVA_SUCCESS != duva_bfrops_duva41_module.init()) {
            abort();
        }
        auto *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        p->nptr->nspace = strdup("self");
        p->nptr->bfrops = &duva_bfrops_duva41_module;
        return p;
    }();
    peer->nptr->buffer_type = type;
    duva_globals.mypeer = peer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    own_peer((data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC);

    duva_info_t blob;
    memset(&blob, 0, sizeof(blob));
    snprintf(blob.key, sizeof(blob.key), "%s", "duva.pnet.opa.blob");
    blob.value.type = (data[0] & 1) ? DUVA_COMPRESSED_BYTE_OBJECT : DUVA_BYTE_OBJECT;
    blob.value.data.bo.bytes = reinterpret_cast<char *>(const_cast<uint8_t *>(data + 1));
    blob.value.data.bo.size = size - 1;

    auto *ns = DUVA_NEW(duva_namespace_t);
    ns->nspace = strdup("job");
    auto *cache = DUVA_NEW(duva_nspace_env_cache_t);
    cache->nptr = ns;
    (void) duva_pnet_family_setup_local(&duva_pnet_opa_family, cache, &blob, 1);
    cache->nptr = nullptr;
    DUVA_RELEASE(cache);
    DUVA_RELEASE(ns);
    return 0;
}
