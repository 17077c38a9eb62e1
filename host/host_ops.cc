/*
 * Translates operation modes to and from their names, answers a host slot according to the mode,
 * and provides two helpers that run work on a thread of their own. Completer keeps a queue of
 * callbacks with due times, while Alarm keeps a single due time. Both start their thread lazily,
 * guard their state with one mutex and let go of it while calling out. ops_answer joins the parts:
 * its later case hands the callback to a Completer.
 */
#include "host_ops.h"

#include <chrono>
#include <utility>

namespace duva_host
{

namespace
{

struct ModeName {
    OpsMode mode;
    const char *name;
};

constexpr ModeName kModes[] = {{OpsMode::absent, "absent"},
                               {OpsMode::refuse, "refuse"},
                               {OpsMode::inline_done, "inline"},
                               {OpsMode::later, "later"}};

// Long enough for the slot that posted a callback to have returned.
constexpr auto kLaterDelay = std::chrono::milliseconds(5);

} // namespace

const char *ops_mode_name(OpsMode mode)
{
    for (const ModeName &m : kModes) {
        if (m.mode == mode) {
            return m.name;
        }
    }
    return "?";
}

bool ops_mode_parse(std::string_view name, OpsMode *mode)
{
    for (const ModeName &m : kModes) {
        if (name == m.name) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

Completer::~Completer()
{
    stop();
}

// Takes the thread out under the lock but joins it unlocked, because run() needs mu_ to finish. A
// repeated call finds nothing to join.
void Completer::stop()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
        t = std::move(thread_);
    }
    cv_.notify_one();
    if (t.joinable()) {
        t.join();
    }
}

void Completer::post(std::function<void()> callback)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        // Once stopping, a post is still queued while running_ holds, since run() looks at the
        // queue again before it ends.
        if (running_ || !stopping_) {
            // The delay is the same for each post, so the queue stays in due order: posts at 0 and
            // 2 ms fall due at 5 and 7 ms, and run() need only look at the front.
            queue_.emplace_back(std::chrono::steady_clock::now() + kLaterDelay,
                                std::move(callback));
            if (!running_) {
                running_ = true;
                thread_ = std::thread([this] { run(); });
            }
            cv_.notify_one();
            return;
        }
    }
    // The thread has ended: the callback still runs exactly once.
    if (callback) {
        callback();
    }
}

void Completer::run()
{
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) {
                // Cleared under the lock with the queue empty, so a concurrent post() is either
                // seen here or sees the thread gone.
                running_ = false;
                return;
            }
            cv_.wait(lk);
            continue;
        }
        const auto due = queue_.front().first;
        if (std::chrono::steady_clock::now() < due) {
            cv_.wait_until(lk, due);
            continue;
        }
        std::function<void()> callback = std::move(queue_.front().second);
        queue_.pop_front();
        // A callback may post again (or take the host's own locks).
        lk.unlock();
        if (callback) {
            callback();
        }
        lk.lock();
    }
}

Alarm::~Alarm()
{
    stop();
}

void Alarm::set(Clock::time_point when)
{
    std::lock_guard<std::mutex> g(mu_);
    // With 50 ms pending, 80 ms is dropped and 20 ms replaces it.
    if (stopping_ || (due_.has_value() && *due_ <= when)) {
        return;
    }
    due_ = when;
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
}

void Alarm::stop()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
        due_.reset();
        t = std::move(thread_);
    }
    cv_.notify_one();
    if (t.joinable()) {
        t.join();
    }
}

void Alarm::run()
{
    std::unique_lock<std::mutex> lk(mu_);
    while (!stopping_) {
        if (!due_.has_value()) {
            cv_.wait(lk);
            continue;
        }
        if (Clock::now() < *due_) {
            cv_.wait_until(lk, *due_);
            continue;
        }
        // Cleared before fire_ runs; otherwise set() would compare the next time with the expired
        // one and drop it as later.
        due_.reset();
        // fire may set the next time.
        lk.unlock();
        fire_();
        lk.lock();
    }
}

duva_status_t ops_answer(OpsMode mode, duva_status_t refusal, duva_status_t done_at_once,
                         Completer &completer, std::function<void()> callback)
{
    switch (mode) {
    case OpsMode::refuse:
        return refusal;
    case OpsMode::inline_done:
        return done_at_once;
    case OpsMode::later:
        // On a completer whose thread has ended, the callback runs inside this call, before the
        // status is returned.
        completer.post(std::move(callback));
        return DUVA_SUCCESS;
    case OpsMode::absent:
        break;
    }
    return DUVA_ERR_NOT_SUPPORTED;
}

} // namespace duva_host
