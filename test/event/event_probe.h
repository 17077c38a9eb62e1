/*
 * Handlers for the event tests. Each registered handler carries a Probe as
 * its returned object ("duva.evobject"); the shared handler function finds
 * it there, records the call in the Journal and completes with the Probe's
 * status, from another thread when asked to. The handlers run on the
 * progress thread.
 */
#ifndef DUVA_TEST_EVENT_EVENT_PROBE_H
#define DUVA_TEST_EVENT_EVENT_PROBE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event/duva_event.h"
#include "support/progress_shift.h"

namespace duva_test
{

struct Call {
    std::string name;
    duva_status_t status;
    duva_proc_t source;
    size_t nresults;
    std::vector<std::pair<std::string, duva_status_t>> results;
    std::vector<std::string> keys;
};

class Journal
{
  public:
    void add(Call c)
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(std::move(c));
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> g(mu_);
        return calls_;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const Call &c : calls()) {
            out.push_back(c.name);
        }
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu_);
        return calls_.size();
    }
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    // A handler's completion has begun: the journal is no longer its.
    void completing()
    {
        std::lock_guard<std::mutex> g(idle_mu_);
        running.fetch_sub(1);
        idle_cv_.notify_all();
    }
    Journal() = default;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    // A handler still completing holds on to its journal.
    ~Journal()
    {
        std::unique_lock<std::mutex> lk(idle_mu_);
        idle_cv_.wait(lk, [this] { return 0 == running.load(); });
    }

  private:
    std::mutex idle_mu_;
    std::condition_variable idle_cv_;
    std::mutex mu_;
    std::vector<Call> calls_;
};

inline std::mutex &probe_threads_mu()
{
    static std::mutex mu;
    return mu;
}
inline std::vector<std::thread> &probe_threads()
{
    static std::vector<std::thread> threads;
    return threads;
}

struct Probe {
    std::string name;
    Journal *journal;
    duva_status_t reply = DUVA_SUCCESS;
    bool foreign = true; // complete from another thread
};

inline void probe_handler(size_t, duva_status_t status, const duva_proc_t *source,
                          duva_info_t info[], size_t ninfo, duva_info_t *results, size_t nresults,
                          duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    Probe *p = nullptr;
    Call c{};
    for (size_t n = 0; n < ninfo; ++n) {
        c.keys.emplace_back(info[n].key);
        if (0 == strcmp(info[n].key, DUVA_EVENT_RETURN_OBJECT)) {
            p = static_cast<Probe *>(info[n].value.data.ptr);
        }
    }
    if (nullptr == p) {
        cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, cbdata);
        return;
    }
    if (0 < p->journal->running.fetch_add(1)) {
        p->journal->overlap.fetch_add(1);
    }
    c.name = p->name;
    c.status = status;
    c.source = *source;
    c.nresults = nresults;
    for (size_t n = 0; n < nresults; ++n) {
        c.results.emplace_back(results[n].key, DUVA_STATUS == results[n].value.type
                                                   ? results[n].value.data.status
                                                   : 1);
    }
    // The test may drop the probe once the call is recorded.
    Journal *journal = p->journal;
    const duva_status_t reply = p->reply;
    const bool foreign = p->foreign;
    journal->add(c);
    auto finish = [journal, reply, cbfunc, cbdata] {
        journal->completing();
        cbfunc(reply, nullptr, 0, nullptr, nullptr, cbdata);
    };
    if (foreign) {
        std::lock_guard<std::mutex> g(probe_threads_mu());
        // The completion comes once the loop step that called the handler
        // is over: whatever the chain does after the handler returns has
        // been done by then, so a chain that went on without waiting for
        // the completion shows as overlap.
        probe_threads().emplace_back([finish] {
            drain_progress_thread();
            finish();
        });
    } else {
        finish();
    }
}

// Waits for every completion still running on a foreign thread.
inline void join_probe_threads()
{
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard<std::mutex> g(probe_threads_mu());
            batch.swap(probe_threads());
        }
        if (batch.empty()) {
            return;
        }
        for (std::thread &t : batch) {
            t.join();
        }
    }
}

} // namespace duva_test

#endif /* DUVA_TEST_EVENT_EVENT_PROBE_H */
