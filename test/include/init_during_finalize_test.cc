// A start-up that begins while the last finalisation runs with
// duva_global_lock let go (duva_globals.finalizing set) waits until that
// finalisation is done, whichever role starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "duva.h"
#include "duva_server.h"
#include "duva_tool.h"
#include "include/duva_globals.h"
#include "support/records.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::ScratchDir;

class InitDuringFinalize : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        for (const char *v : {"DUVA_KEEPALIVE_PIPE", "DUVA_LAUNCHER_RNDZ_URI",
                              "DUVA_SERVER_NAMESPACE", "DUVA_SERVER_RANK"}) {
            unsetenv(v);
        }
    }

    // Starts init on a thread of its own while a finalisation is under way
    // (the flag set, the lock let go), and returns once that thread has
    // taken the lock and either let it go again to wait (true) or run
    // through its start-up (false). The test watches as a third party of
    // the lock: acquiring it clears its word, which is given a value no
    // one else stores before the thread starts.
    bool init_waits(std::function<duva_status_t()> init)
    {
        duva_sync_lock_acquire(&duva_global_lock);
        duva_globals.finalizing = true;
        duva_sync_lock_release(&duva_global_lock);

        pthread_mutex_t *m = &duva_global_lock.mutex.m_lock_pthread;
        pthread_mutex_lock(m);
        __atomic_store_n(&duva_global_lock.woken, 3, __ATOMIC_RELAXED);
        init_thread_ = std::thread([this, init] { rc_ = init(); });
        while (3 == __atomic_load_n(&duva_global_lock.woken, __ATOMIC_RELAXED)) {
            (void) pthread_cond_wait(&duva_global_lock.cond, m);
        }
        // The thread let the mutex go: it waits, or its start-up is done.
        const bool started = duva_globals_initialized_locked();
        pthread_mutex_unlock(m);
        return !started;
    }

    // Ends the finalisation: the start-up goes on.
    duva_status_t finish()
    {
        duva_sync_lock_acquire(&duva_global_lock);
        duva_globals.finalizing = false;
        duva_sync_lock_release(&duva_global_lock);
        init_thread_.join();
        return rc_.load();
    }

    ScratchDir dir_;
    std::thread init_thread_;
    std::atomic<duva_status_t> rc_{1};
};

TEST_F(InitDuringFinalize, ServerInitWaits)
{
    EXPECT_TRUE(init_waits([] { return DUVa_server_init(nullptr, nullptr, 0); }))
        << "the start-up ran while the finalisation was under way";
    EXPECT_FALSE(DUVa_Initialized());
    ASSERT_EQ(DUVA_SUCCESS, finish());
    EXPECT_TRUE(DUVa_Initialized());
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
}

TEST_F(InitDuringFinalize, ToolInitWaits)
{
    EXPECT_TRUE(init_waits([] {
        duva_info_t nocon = duva_test::flag_info(DUVA_TOOL_DO_NOT_CONNECT);
        duva_proc_t me;
        return DUVa_tool_init(&me, &nocon, 1);
    })) << "the start-up ran while the finalisation was under way";
    EXPECT_FALSE(DUVa_Initialized());
    ASSERT_EQ(DUVA_SUCCESS, finish());
    EXPECT_TRUE(DUVa_Initialized());
    EXPECT_EQ(DUVA_SUCCESS, DUVa_tool_finalize());
}

} // namespace
