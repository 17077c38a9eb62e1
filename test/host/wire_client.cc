/*
 * wire_client: a client program the wire-version tests run under duva_host,
 * with whatever wire-version selection its environment gives it. Every
 * line goes to standard output as "rank R ...".
 *
 * Each rank puts "wire-R" = "value-R" (global), commits, fences the whole
 * job with data collection and gets the key of every other rank ("rank R
 * got wire-J=value-J", or "rank R get wire-J failed: STATUS"). Then it
 * packs each value of wire_samples.h for itself with DUVa_Data_pack, one
 * data buffer per value, and prints "rank R pack NAME STATUS HEX" with the
 * bytes the buffer holds ("-" for none). Exits 1 when the exchange failed.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "duva.h"
#include "wire_samples.h"

namespace
{

duva_proc_t me;

void say(const std::string &line)
{
    std::printf("rank %u %s\n", me.rank, line.c_str());
    std::fflush(stdout);
}

uint32_t job_size()
{
    duva_proc_t wild = me;
    wild.rank = DUVA_RANK_WILDCARD;
    duva_value_t *val = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&wild, DUVA_JOB_SIZE, nullptr, 0, &val)) {
        return 0;
    }
    const uint32_t n = (DUVA_UINT32 == val->type) ? val->data.uint32 : 0;
    duva_value_destruct(val);
    free(val);
    return n;
}

duva_status_t put_commit_fence()
{
    const std::string key = "wire-" + std::to_string(me.rank);
    std::string text = "value-" + std::to_string(me.rank);
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_STRING;
    v.data.string = text.data();
    duva_status_t rc = DUVa_Put(DUVA_GLOBAL, key.c_str(), &v);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Commit();
    }
    if (DUVA_SUCCESS == rc) {
        duva_proc_t wild = me;
        wild.rank = DUVA_RANK_WILDCARD;
        duva_info_t collect;
        memset(&collect, 0, sizeof(collect));
        snprintf(collect.key, sizeof(collect.key), "%s", DUVA_COLLECT_DATA);
        collect.value.type = DUVA_BOOL;
        collect.value.data.flag = true;
        rc = DUVa_Fence(&wild, 1, &collect, 1);
    }
    return rc;
}

bool exchange()
{
    const uint32_t n = job_size();
    const duva_status_t rc = put_commit_fence();
    if (DUVA_SUCCESS != rc || 0 == n) {
        say("put, commit or fence failed: " + std::to_string(rc) + " (job size " +
            std::to_string(n) + ")");
        return false;
    }
    bool ok = true;
    for (uint32_t j = 0; j < n; ++j) {
        if (j == me.rank) {
            continue;
        }
        duva_proc_t other = me;
        other.rank = j;
        const std::string k = "wire-" + std::to_string(j);
        duva_value_t *val = nullptr;
        const duva_status_t grc = DUVa_Get(&other, k.c_str(), nullptr, 0, &val);
        if (DUVA_SUCCESS != grc) {
            say("get " + k + " failed: " + std::to_string(grc));
            ok = false;
            continue;
        }
        say("got " + k + "=" +
            ((DUVA_STRING == val->type && nullptr != val->data.string) ? val->data.string
                                                                       : "<not a text>"));
        duva_value_destruct(val);
        free(val);
    }
    return ok;
}

void pack_samples()
{
    wire_samples::each([](const char *name, void *value, duva_data_type_t type) {
        duva_data_buffer_t buf;
        memset(&buf, 0, sizeof(buf));
        const duva_status_t rc = DUVa_Data_pack(nullptr, &buf, value, 1, type);
        say(std::string("pack ") + name + " " + std::to_string(rc) + " " +
            wire_samples::hex(buf.base_ptr, buf.bytes_used));
        free(buf.base_ptr);
    });
}

} // namespace

int main()
{
    const duva_status_t rc = DUVa_Init(&me, nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        std::fprintf(stderr, "wire_client: DUVa_Init failed: %d\n", rc);
        return 1;
    }
    const bool ok = exchange();
    pack_samples();
    const duva_status_t frc = DUVa_Finalize(nullptr, 0);
    return (ok && DUVA_SUCCESS == frc) ? 0 : 1;
}
