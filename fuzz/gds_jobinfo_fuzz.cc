// The job-info payload as a client, tool or spawning process files it: the
// bytes a server sent after the namespace text, so no read beyond them, no
// huge allocation, no leak and no crash, whatever they hold.
//
// The first byte picks the buffer type (bit 1: fully described); the rest
// is the payload, filed into a fresh store.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/gds/base/base.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{

// This process, speaking "v41", set up once; with no server peer the
// payload is read in this process's own encoding.
void own_peer(duva_bfrop_buffer_type_t type)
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const duva_bfrop_buffer_type_t type =
        (data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    own_peer(type);

    // A fresh store for every input, so nothing one input filed affects the
    // next and every record it made is freed again.
    DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
    mca_gds_hash_component.base.duva_mca_open_component();

    duva_buffer_t buf;
    DUVA_CONSTRUCT(&buf, duva_buffer_t);
    buf.type = type;
    if (size > 1) {
        char *dst = duva_bfrop_buffer_extend(&buf, size - 1);
        memcpy(dst, data + 1, size - 1);
        buf.pack_ptr += size - 1;
        buf.bytes_used += size - 1;
    }
    (void) duva_hash_module.store_job_info("job", &buf);
    DUVA_DESTRUCT(&buf);

    mca_gds_hash_component.base.duva_mca_close_component();
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_globals.nspaces))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&duva_globals.nspaces);
    memset(&duva_globals.nspaces, 0, sizeof(duva_globals.nspaces));
    return 0;
}
