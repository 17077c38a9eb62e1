/*
 * event_client: a client program the event tests run under duva_host.
 * Every line it prints goes to standard output as "rank R ...". Waits for
 * events end after 20 seconds with "rank R timed out waiting for ...".
 *
 *   event_client relay     (two ranks) rank 0 registers for codes rank 1
 *     raises: local and wider events, an event after rank 0 deregistered,
 *     an event already marked as relayed by a server, and an event raised
 *     before rank 0 registered for it. Rank 1 ends each step with a marker
 *     event rank 0 waits for: the server sends rank 0 its events in order,
 *     so once the marker is in, anything that was to come before it has.
 *
 *   event_client enviro    (one rank) registers for the environment code
 *     -231, then for -100, and prints what each registration returned.
 *
 *   event_client pset      (one rank) asks the host, through events it
 *     raises, to define the process set "grp", to delete it, and to raise
 *     code -3011 to the job's namespace, and prints what its handlers got.
 *
 *   event_client quiet     raises -3001 to the namespace without waiting
 *     for the outcome ("rank R raised STATUS") and finalizes at once.
 */
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "duva.h"

namespace
{

constexpr duva_status_t kEvent = -3001;  // the code rank 0 listens for
constexpr duva_status_t kMarker = -3002; // ends each step of rank 1
constexpr duva_status_t kGuarded = -3003;
constexpr duva_status_t kEarly = -3004; // raised before rank 0 registers
constexpr duva_status_t kAsk = -3010;   // carries a request to the host
constexpr duva_status_t kFromHost = -3011;

duva_proc_t me;

void say(const std::string &line)
{
    const std::string text = "rank " + std::to_string(me.rank) + " " + line + "\n";
    (void) !write(1, text.data(), text.size());
}

// What the handlers saw, in order.
struct Seen {
    duva_status_t code;
    duva_proc_t source;
    std::string pset;
    std::vector<duva_proc_t> members;
};
std::mutex mu;
std::condition_variable cv;
std::vector<Seen> seen;

size_t count(duva_status_t code)
{
    size_t n = 0;
    for (const Seen &s : seen) {
        n += (s.code == code) ? 1 : 0;
    }
    return n;
}

void handler(size_t, duva_status_t status, const duva_proc_t *source, duva_info_t info[],
             size_t ninfo, duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc,
             void *cbdata)
{
    Seen s;
    s.code = status;
    memset(&s.source, 0, sizeof(s.source));
    if (nullptr != source) {
        s.source = *source;
    }
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_PSET_NAME) && DUVA_STRING == info[n].value.type) {
            s.pset = info[n].value.data.string;
        } else if (0 == strcmp(info[n].key, DUVA_PSET_MEMBERS) &&
                   DUVA_DATA_ARRAY == info[n].value.type &&
                   DUVA_PROC == info[n].value.data.darray->type) {
            const auto *p = static_cast<const duva_proc_t *>(info[n].value.data.darray->array);
            s.members.assign(p, p + info[n].value.data.darray->size);
        }
    }
    {
        std::lock_guard<std::mutex> g(mu);
        seen.push_back(s);
    }
    cv.notify_all();
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Waits until the handlers have seen n events of code.
bool await(duva_status_t code, size_t n)
{
    std::unique_lock<std::mutex> lk(mu);
    if (!cv.wait_for(lk, std::chrono::seconds(20), [&] { return count(code) >= n; })) {
        say("timed out waiting for " + std::to_string(code));
        return false;
    }
    return true;
}

size_t counted(duva_status_t code)
{
    std::lock_guard<std::mutex> g(mu);
    return count(code);
}

duva_status_t listen(duva_status_t code)
{
    return DUVa_Register_event_handler(&code, 1, nullptr, 0, handler, nullptr, nullptr);
}

duva_status_t fence()
{
    duva_proc_t wild = me;
    wild.rank = DUVA_RANK_WILDCARD;
    return DUVa_Fence(&wild, 1, nullptr, 0);
}

duva_status_t raise(duva_status_t code, duva_data_range_t range, const char *key = nullptr,
                    const char *text = nullptr)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    size_t ninfo = 0;
    if (nullptr != key) {
        snprintf(info.key, sizeof(info.key), "%s", key);
        if (nullptr == text) {
            info.value.type = DUVA_BOOL;
            info.value.data.flag = true;
        } else {
            info.value.type = DUVA_STRING;
            info.value.data.string = const_cast<char *>(text);
        }
        ninfo = 1;
    }
    return DUVa_Notify_event(code, &me, range, 0 == ninfo ? nullptr : &info, ninfo, nullptr,
                             nullptr);
}

std::string name(const duva_proc_t &p)
{
    return std::string(p.nspace) + ":" + std::to_string(p.rank);
}

int relay()
{
    int failures = 0;
    auto check = [&](bool ok, const std::string &what) {
        say(what + (ok ? " ok" : " FAILED"));
        failures += ok ? 0 : 1;
    };
    size_t events_ref = 0;
    if (0 == me.rank) {
        const duva_status_t ref = listen(kEvent);
        events_ref = static_cast<size_t>(ref);
        check(0 <= ref && 0 <= listen(kMarker) && 0 <= listen(kGuarded), "registered");
    }
    fence();
    // Step 1: a local event, then the same code with a wider range.
    if (1 == me.rank) {
        check(DUVA_SUCCESS == raise(kEvent, DUVA_RANGE_LOCAL), "raised local");
        check(DUVA_SUCCESS == raise(kEvent, DUVA_RANGE_SESSION), "raised session");
        (void) raise(kMarker, DUVA_RANGE_LOCAL);
    } else if (await(kMarker, 1)) {
        std::lock_guard<std::mutex> g(mu);
        bool from_b = true;
        for (const Seen &s : seen) {
            from_b = from_b && (kEvent != s.code || 1 == s.source.rank);
        }
        say("heard " + std::to_string(count(kEvent)) + " events" +
            (from_b ? " from rank 1" : " from elsewhere"));
    }
    // Step 2: rank 0 deregisters; the event raised afterwards does not
    // reach it.
    if (0 == me.rank) {
        check(DUVA_SUCCESS == DUVa_Deregister_event_handler(events_ref, nullptr, nullptr),
              "deregistered");
    }
    fence();
    if (1 == me.rank) {
        (void) raise(kEvent, DUVA_RANGE_LOCAL);
        (void) raise(kMarker, DUVA_RANGE_LOCAL);
    } else if (await(kMarker, 2)) {
        say("after deregistration heard " + std::to_string(counted(kEvent)) + " events");
    }
    // Step 3: an event a server relayed already is taken and dropped.
    if (1 == me.rank) {
        say("relayed event answered " +
            std::to_string(raise(kGuarded, DUVA_RANGE_SESSION, DUVA_SERVER_INTERNAL_NOTIFY)));
        (void) raise(kMarker, DUVA_RANGE_LOCAL);
    } else if (await(kMarker, 3)) {
        say("heard " + std::to_string(counted(kGuarded)) + " relayed events");
    }
    // Step 4: an event raised before rank 0 registers for it reaches rank 0
    // when it registers, before anything raised later.
    if (1 == me.rank) {
        (void) raise(kEarly, DUVA_RANGE_SESSION);
    }
    fence();
    if (0 == me.rank) {
        check(0 <= listen(kEarly), "registered late");
    }
    fence();
    if (1 == me.rank) {
        (void) raise(kMarker, DUVA_RANGE_LOCAL);
    } else if (await(kMarker, 4)) {
        std::lock_guard<std::mutex> g(mu);
        size_t early_at = seen.size();
        size_t marker_at = seen.size();
        for (size_t n = 0; n < seen.size(); ++n) {
            if (kEarly == seen[n].code && early_at == seen.size()) {
                early_at = n;
            }
            if (kMarker == seen[n].code) {
                marker_at = n;
            }
        }
        say("late registrant heard " + std::to_string(count(kEarly)) + " cached events" +
            (early_at < marker_at ? " before the next" : " out of order"));
    }
    fence();
    (void) DUVa_Finalize(nullptr, 0);
    return failures;
}

int enviro()
{
    duva_status_t code = -231;
    say("register -231 " + std::to_string(DUVa_Register_event_handler(&code, 1, nullptr, 0, handler,
                                                                      nullptr, nullptr)));
    code = -100;
    const duva_status_t rc =
        DUVa_Register_event_handler(&code, 1, nullptr, 0, handler, nullptr, nullptr);
    say(std::string("register -100 ") + (0 <= rc ? "ok" : std::to_string(rc)));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

int pset()
{
    if (listen(DUVA_PROCESS_SET_DEFINE) < 0 || listen(DUVA_PROCESS_SET_DELETE) < 0 ||
        listen(kFromHost) < 0) {
        say("cannot register");
        return 1;
    }
    (void) raise(kAsk, DUVA_RANGE_SESSION, "duva_host.request", "define-pset grp");
    if (await(DUVA_PROCESS_SET_DEFINE, 1)) {
        std::lock_guard<std::mutex> g(mu);
        for (const Seen &s : seen) {
            if (DUVA_PROCESS_SET_DEFINE == s.code) {
                std::string line = "defined " + s.pset + " with";
                for (const duva_proc_t &p : s.members) {
                    line += " " + name(p);
                }
                say(line);
            }
        }
    }
    (void) raise(kAsk, DUVA_RANGE_SESSION, "duva_host.request", "delete-pset grp");
    if (await(DUVA_PROCESS_SET_DELETE, 1)) {
        std::lock_guard<std::mutex> g(mu);
        for (const Seen &s : seen) {
            if (DUVA_PROCESS_SET_DELETE == s.code) {
                say("deleted " + s.pset);
            }
        }
    }
    (void) raise(kAsk, DUVA_RANGE_SESSION, "duva_host.request", "notify -3011");
    if (await(kFromHost, 1)) {
        say("heard " + std::to_string(counted(kFromHost)) + " events from the host");
    }
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: event_client relay|enviro|pset|quiet\n");
        return 2;
    }
    const duva_status_t rc = DUVa_Init(&me, nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "event_client: init failed: %d\n", rc);
        return 1;
    }
    const std::string what = argv[1];
    if ("relay" == what) {
        return relay();
    }
    if ("enviro" == what) {
        return enviro();
    }
    if ("pset" == what) {
        return pset();
    }
    if ("quiet" == what) {
        say("raised " + std::to_string(raise(kEvent, DUVA_RANGE_NAMESPACE)));
        (void) DUVa_Finalize(nullptr, 0);
        return 0;
    }
    (void) DUVa_Finalize(nullptr, 0);
    return 2;
}
