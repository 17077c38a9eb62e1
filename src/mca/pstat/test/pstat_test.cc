/*
 * Answers a process-statistics query with fixed sample figures; just the sample time, the host
 * name and the pid passed in vary. The process itself is not looked at, so a pid that does not
 * exist gets the same answer.
 */
#include "mca/pstat/test/pstat_test.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"

namespace
{

int test_init()
{
    return DUVA_SUCCESS;
}

int test_finalize()
{
    return DUVA_SUCCESS;
}

int test_query(pid_t pid, duva_proc_stats_t *stats, duva_node_stats_t *nstats)
{
    if (nullptr != stats) {
        gettimeofday(&stats->sample_time, nullptr);
        // The record gets its own copy because its texts pass to the caller. Without a known host
        // name the field is null, which the check below accepts.
        stats->node = nullptr != duva_globals.hostname ? strdup(duva_globals.hostname) : nullptr;
        stats->pid = pid;
        stats->cmd = strdup("UNKNOWN");
        stats->state = 'R';
        stats->time.tv_sec = 12345;
        // Microseconds, so the reported CPU time reads as 12345.677999 seconds.
        stats->time.tv_usec = 677999;
        stats->priority = 2;
        stats->num_threads = 1;
        stats->vsize = 1.75f;
        stats->rss = 1.23f;
        stats->peak_vsize = 7.89f;
        // On a failed copy nstats is left unfilled, and a text that was copied stays in stats for
        // the caller to free.
        if (nullptr == stats->cmd || (nullptr != duva_globals.hostname && nullptr == stats->node)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    if (nullptr != nstats) {
        if (nullptr != stats) {
            // When both records are asked for they carry one identical time, so they read as a
            // single sample.
            nstats->sample_time = stats->sample_time;
        } else {
            gettimeofday(&nstats->sample_time, nullptr);
        }
        nstats->la = 0.52f;
        nstats->la5 = 1.03f;
        nstats->la15 = 0.12f;
        nstats->total_mem = 123.45f;
        nstats->free_mem = 0.45f;
        nstats->buffers = 1.33f;
        nstats->cached = 0.56f;
        nstats->swap_cached = 0.95f;
        nstats->swap_total = 11.45f;
        nstats->swap_free = 1.26f;
        nstats->mapped = 12.98f;
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_pstat_base_module_t duva_pstat_test_module = {test_init, test_query, test_finalize};

const char *duva_pstat_test_component_version_string =
    "DUVA test pstat MCA component version 5.1.0a1";

} // extern "C"
