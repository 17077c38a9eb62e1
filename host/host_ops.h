/*
 * How a stand-in host answers the library's calls into its operations
 * table. One mode holds for every slot the stand-in fills:
 *   absent - the slots are left empty (the library answers -47 itself);
 *   refuse - a slot returns the refusal status and calls nothing back;
 *   inline - a slot completes at once: it returns the slot's "done" status
 *            (-157 for most slots) and calls nothing back;
 *   later  - a slot returns 0 and its callback runs once, shortly
 *            afterwards, on the completer's own thread.
 * Shared by the stand-in host program (duva_host) and the tests' in-process
 * stand-in, so both answer alike.
 */
#ifndef DUVA_HOST_HOST_OPS_H
#define DUVA_HOST_HOST_OPS_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "duva_common.h"

namespace duva_host
{

enum class OpsMode { absent, refuse, inline_done, later };

// The mode's name as the command line spells it: "absent", "refuse",
// "inline", "later".
const char *ops_mode_name(OpsMode mode);
// False when name is none of the four.
bool ops_mode_parse(std::string_view name, OpsMode *mode);

// Runs posted callbacks one after the other on a thread of its own, each
// no earlier than a few milliseconds after it was posted, so that it
// arrives after the slot that posted it has returned. The thread starts
// with the first post; the destructor runs what is still queued (also what
// those callbacks post) and joins it.
class Completer
{
  public:
    Completer() = default;
    Completer(const Completer &) = delete;
    Completer &operator=(const Completer &) = delete;
    ~Completer();

    void post(std::function<void()> callback);
    // Runs what is queued (also what those callbacks post) and ends the
    // thread; a callback posted afterwards runs at once on the caller's
    // thread.
    void stop();

  private:
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> queue_;
    bool stopping_ = false;
    bool running_ = false; // the thread runs, or will once started
    std::thread thread_;
};

// Calls fire on a thread of its own once a time it was set to has come.
// Setting a time earlier than the one waited for replaces it; a later one
// is dropped (fire sets the next time itself). The thread starts with the
// first set; stop() and the destructor end it, dropping a time not come.
class Alarm
{
  public:
    using Clock = std::chrono::steady_clock;

    explicit Alarm(std::function<void()> fire) : fire_(std::move(fire)) {}
    Alarm(const Alarm &) = delete;
    Alarm &operator=(const Alarm &) = delete;
    ~Alarm();

    void set(Clock::time_point when);
    void stop();

  private:
    void run();

    std::function<void()> fire_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> due_;
    bool stopping_ = false;
    std::thread thread_;
};

// What a slot returns in mode: refuse gives refusal; inline gives
// done_at_once; later posts callback to completer and gives 0; absent (a
// slot that should have stayed empty) gives -47. The callback runs only in
// the later mode.
duva_status_t ops_answer(OpsMode mode, duva_status_t refusal, duva_status_t done_at_once,
                         Completer &completer, std::function<void()> callback);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_OPS_H */
