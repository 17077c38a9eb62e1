/*
 * The singleton job data: one table row per key-value, stored in the
 * table's order. The counts and ranks keep the types of the table (the rank
 * is a plain int, the local rank 16 bits) whatever the attribute dictionary
 * says, since readers of a singleton's data expect exactly these.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "client/duva_singleton.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "util/output.h"

namespace
{

// Selects the name a row is stored under: job rows go to the namespace's wildcard rank, own rows
// to duva_globals.myid.
enum class For { job, own };

// Where a row's value comes from.
enum class From { nspace, host, text, number };

// Only one of text and number is used, as from says; for nspace and host rows neither is read, and
// the value is found at run time.
struct Row {
    const char *key;
    duva_data_type_t type;
    From from;
    const char *text; // From::text
    uint32_t number;  // From::number, narrowed to the row's type
    For target;
};

// A number row must have type DUVA_INT, DUVA_UINT16 or DUVA_UINT32, because store_row stores any
// other numeric type as DUVA_UINT32. Rows are stored from top to bottom, and the first failure
// keeps the later ones from being stored.
constexpr Row kRows[] = {
    {DUVA_JOBID, DUVA_STRING, From::nspace, nullptr, 0, For::job},
    {DUVA_RANK, DUVA_INT, From::number, nullptr, 0, For::own},
    {DUVA_NPROC_OFFSET, DUVA_UINT32, From::number, nullptr, 0, For::job},
    {DUVA_NODE_SIZE, DUVA_UINT32, From::number, nullptr, 1, For::job},
    {DUVA_LOCAL_PEERS, DUVA_STRING, From::text, "0", 0, For::job},
    {DUVA_LOCALLDR, DUVA_UINT32, From::number, nullptr, 0, For::job},
    {DUVA_UNIV_SIZE, DUVA_UINT32, From::number, nullptr, 1, For::job},
    {DUVA_JOB_SIZE, DUVA_UINT32, From::number, nullptr, 1, For::job},
    {DUVA_LOCAL_SIZE, DUVA_UINT32, From::number, nullptr, 1, For::job},
    {DUVA_MAX_PROCS, DUVA_UINT32, From::number, nullptr, 1, For::job},
    {DUVA_APPNUM, DUVA_UINT32, From::number, nullptr, 0, For::own},
    {DUVA_APPLDR, DUVA_UINT32, From::number, nullptr, 0, For::own},
    {DUVA_APP_RANK, DUVA_UINT32, From::number, nullptr, 0, For::own},
    {DUVA_GLOBAL_RANK, DUVA_UINT32, From::number, nullptr, 0, For::own},
    {DUVA_LOCAL_RANK, DUVA_UINT16, From::number, nullptr, 0, For::own},
    {DUVA_HOSTNAME, DUVA_STRING, From::host, nullptr, 0, For::own},
    {DUVA_NODE_MAP, DUVA_STRING, From::host, nullptr, 0, For::job},
    {DUVA_PROC_MAP, DUVA_STRING, From::text, "0", 0, For::job},
};

// Stores one key-value of the given datum for proc in internal scope; a
// failure is reported here.
duva_status_t store(duva_gds_base_module_t *gds, const duva_proc_t *proc, const char *key,
                    const void *data, duva_data_type_t type)
{
    const duva_status_t rc = duva_client_store_internal(gds, proc, key, data, type);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

// Resolves a row to a name, a datum and a type, then stores it. For example, the DUVA_LOCAL_RANK
// row becomes a 16-bit 0 under this process's own name, while DUVA_NODE_MAP becomes the host text
// under the wildcard rank.
duva_status_t store_row(duva_gds_base_module_t *gds, const Row &row, const duva_proc_t *job,
                        const char *host)
{
    const duva_proc_t *proc = (For::job == row.target) ? job : &duva_globals.myid;
    const char *text = nullptr;
    switch (row.from) {
    case From::nspace:
        text = duva_globals.myid.nspace;
        break;
    case From::host:
        text = host;
        break;
    case From::text:
        text = row.text;
        break;
    case From::number:
        break;
    }
    // A null text is what marks a number row here, so each text, host or nspace row has to supply
    // a non-null pointer, even if the text is empty.
    if (nullptr != text) {
        return store(gds, proc, row.key, text, row.type);
    }
    // The store takes the address of the datum and reads it by type, so the local variable must
    // have exactly the width of that type. Passing the address of the 32-bit number for a 16-bit
    // type would read the wrong half on a big-endian machine.
    switch (row.type) {
    case DUVA_INT: {
        int v = static_cast<int>(row.number);
        return store(gds, proc, row.key, &v, row.type);
    }
    case DUVA_UINT16: {
        auto v = static_cast<uint16_t>(row.number);
        return store(gds, proc, row.key, &v, row.type);
    }
    default: {
        uint32_t v = row.number;
        return store(gds, proc, row.key, &v, DUVA_UINT32);
    }
    }
}

} // namespace

extern "C" {

duva_kval_t *duva_client_new_kval(const char *key) noexcept
{
    // The smart reference covers the early return below: if either allocation fails, the new
    // object is dropped instead of leaking.
    duva::ObjRef<duva_kval_t> kv(DUVA_NEW(duva_kval_t));
    if (!kv) {
        return nullptr;
    }
    kv->key = strdup(key);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr == kv->key || nullptr == kv->value) {
        return nullptr;
    }
    // Gives the reference up to the caller; without the release the object would be gone on
    // return.
    return kv.release();
}

duva_status_t duva_client_store_internal(duva_gds_base_module_t *gds, const duva_proc_t *proc,
                                         const char *key, const void *data,
                                         duva_data_type_t type) noexcept
{
    duva::ObjRef<duva_kval_t> kv(duva_client_new_kval(key));
    if (!kv) {
        return DUVA_ERR_NOMEM;
    }
    duva_value_load(kv->value, data, type);
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    // Lends the key-value to the module with get(), so this function keeps its reference and drops
    // it on return, whether or not the store succeeded.
    return gds->store(proc, DUVA_INTERNAL, kv.get());
}

// Writes the namespace first and the rank only if that worked, so a failure at the rank leaves the
// namespace stored. The own peer, its namespace record and the data-store module must already be
// set, as they are dereferenced unchecked.
duva_status_t duva_client_store_server_name(const char *nspace, duva_rank_t rank) noexcept
{
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    duva_status_t rc = duva_client_store_internal(gds, &duva_globals.myid, DUVA_SERVER_NSPACE,
                                                  nspace, DUVA_STRING);
    if (DUVA_SUCCESS == rc) {
        rc = duva_client_store_internal(gds, &duva_globals.myid, DUVA_SERVER_RANK, &rank,
                                        DUVA_PROC_RANK);
    }
    return rc;
}

duva_status_t duva_client_singleton_job_data(void) noexcept
{
    duva_peer_t *me = duva_globals.mypeer;
    // The tests run from left to right, each one making the next dereference valid.
    if (nullptr == me || nullptr == me->nptr || nullptr == me->nptr->gds ||
        nullptr == me->nptr->gds->store) {
        return DUVA_ERR_INIT;
    }
    duva_gds_base_module_t *gds = me->nptr->gds;
    duva_proc_t job;
    memset(&job, 0, sizeof(job));
    memcpy(job.nspace, duva_globals.myid.nspace, sizeof(job.nspace));
    // The wildcard rank makes this name stand for the whole job rather than for one process.
    job.rank = DUVA_RANK_WILDCARD;

    // Zero-filled and passed with one byte less than its size, so byte 255 stays 0 and the text is
    // terminated even when gethostname cuts a long name.
    char hostbuf[256] = {0};
    const char *host = duva_globals.hostname;
    if (nullptr == host) {
        (void) gethostname(hostbuf, sizeof(hostbuf) - 1);
        host = hostbuf;
    }
    for (const Row &row : kRows) {
        duva_status_t rc = store_row(gds, row, &job, host);
        // No report here, since store has already made one for the failed row.
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }

    // The server's name, when this process has a server with a known name.
    duva_peer_t *srv = duva_globals.myserver;
    // Having no named server is a normal case for a singleton, so the job data alone counts as
    // success.
    if (nullptr == srv || nullptr == srv->info || nullptr == srv->info->pname.nspace) {
        return DUVA_SUCCESS;
    }
    const duva_status_t rc =
        duva_client_store_server_name(srv->info->pname.nspace, srv->info->pname.rank);
    // duva_client_store_server_name leaves reporting to its caller, unlike the row stores above.
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

} // extern "C"
