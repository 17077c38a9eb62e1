// Collected data from a fence and replies to direct data requests, as the
// hash data store files them: peer bytes, so no read beyond them, no huge
// allocation, no leak and no crash, whatever they hold.
//
// The first byte picks the input kind (bit 0: a direct-request reply
// instead of collected data), the buffer type (bit 1: fully described) and
// the tracker's collect setting (bit 2); the rest is the buffer. The
// tracker spans two namespaces of 4 and 3 processes, or one of 4 when
// bit 3 is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/gds/base/base.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "server/core/server_records.h"

namespace
{

// This process and its server, both speaking "v41", set up once.
duva_peer_t *own_peer(duva_bfrop_buffer_type_t type)
{
    static duva_peer_t *peer = [] {
        duva_psquash = duva_flex128_module;
        if (DUVA_SUCCESS != mca_bfrops_v41_component.base.duva_mca_open_component() ||
            DUVA_SUCCESS != duva_bfrops_duva41_module.init()) {
            abort();
        }
        auto *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        p->nptr->nspace = strdup("self");
        p->nptr->bfrops = &duva_bfrops_duva41_module;
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "self");
        duva_globals.myid.rank = 0;
        return p;
    }();
    peer->nptr->buffer_type = type;
    duva_globals.mypeer = peer;
    return peer;
}

duva_namespace_t *add_namespace(duva_server_trkr_t *trk, const char *name, uint32_t nprocs)
{
    duva_job_t *job = duva_gds_hash_get_tracker(name, true);
    if (nullptr == job) {
        abort();
    }
    job->nspace_record->nprocs = nprocs;
    auto *nc = DUVA_NEW(duva_nspace_caddy_t);
    nc->ns = job->nspace_record;
    DUVA_RETAIN(nc->ns);
    duva_list_append(&trk->nslist, &nc->super);
    return nc->ns;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    const duva_bfrop_buffer_type_t type =
        (mode & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    duva_peer_t *peer = own_peer(type);

    // A fresh store for every input, so nothing one input filed affects the
    // next and every namespace it named is freed again.
    DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
    mca_gds_hash_component.base.duva_mca_open_component();
    auto *trk = DUVA_NEW(duva_server_trkr_t);
    trk->collect_type = (mode & 4) ? 1 : 0;
    add_namespace(trk, "ns0", 4);
    if (0 == (mode & 8)) {
        add_namespace(trk, "ns1", 3);
    }

    duva_buffer_t buf;
    DUVA_CONSTRUCT(&buf, duva_buffer_t);
    buf.type = type;
    if (size > 1) {
        char *dst = duva_bfrop_buffer_extend(&buf, size - 1);
        memcpy(dst, data + 1, size - 1);
        buf.pack_ptr += size - 1;
        buf.bytes_used += size - 1;
    }
    if (mode & 1) {
        (void) duva_hash_module.accept_kvs_resp(peer, &buf);
    } else {
        (void) duva_hash_module.store_modex(nullptr, &buf, &trk->nslist, trk->collect_type);
    }
    DUVA_DESTRUCT(&buf);

    DUVA_RELEASE(trk);
    mca_gds_hash_component.base.duva_mca_close_component();
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_globals.nspaces))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&duva_globals.nspaces);
    memset(&duva_globals.nspaces, 0, sizeof(duva_globals.nspaces));
    return 0;
}
