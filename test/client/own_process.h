/*
 * A process whose runtime is started as the roles start it, with its own
 * identity "self":0, its own namespace speaking the default wire version
 * in the default buffer type with the default data store, and the init
 * count raised as a finished initialisation leaves it. Undone at the end of
 * the scope.
 */
#ifndef DUVA_TEST_CLIENT_OWN_PROCESS_H
#define DUVA_TEST_CLIENT_OWN_PROCESS_H

#include <gtest/gtest.h>

#include <cstring>

#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"

namespace duva_test
{

class OwnProcess
{
  public:
    explicit OwnProcess(uint32_t type = DUVA_PROC_CLIENT)
    {
        EXPECT_EQ(DUVA_SUCCESS, duva_runtime_init(type, nullptr, 0, nullptr));
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "self");
        duva_globals.myid.rank = 0;
        duva_namespace_t *ns = duva_globals.mypeer->nptr;
        ns->nspace = strdup("self");
        ns->bfrops = duva_bfrops_base_assign_module(nullptr);
        ns->buffer_type = duva_bfrops_globals.default_type;
        ns->gds = duva_gds_base_assign_module(nullptr, 0);
        EXPECT_NE(nullptr, ns->bfrops);
        EXPECT_NE(nullptr, ns->gds);
        set_initialized(true);
    }
    ~OwnProcess()
    {
        set_initialized(false);
        (void) duva_progress_thread_pause(nullptr);
        duva_runtime_finalize();
    }
    OwnProcess(const OwnProcess &) = delete;
    OwnProcess &operator=(const OwnProcess &) = delete;

    static void set_initialized(bool on)
    {
        duva::SyncLockGuard g(&duva_global_lock);
        duva_globals.init_cntr = on ? 1 : 0;
    }
    static duva_namespace_t *own() { return duva_globals.mypeer->nptr; }
};

} // namespace duva_test

#endif
