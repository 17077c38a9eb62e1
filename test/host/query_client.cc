/*
 * query_client: a client program the query tests run under duva_host.
 * Every line it prints goes to standard output as "rank R ...".
 *
 *   query_client query   asks for the job's size in four ways: from the
 *     server's data ("held"), with the refresh qualifier ("refresh"), for
 *     another node ("other-node"), and as two queries where only the first
 *     names the namespace ("sticky"); then the key only the host answers
 *     ("duva.nspace", "host-only"), which is then found in the own store.
 *
 *   query_client alloc   asks for an allocation, blocking and not.
 *
 *   query_client kill    (three ranks) every rank fences, so that all of
 *     them run; rank 0 then asks the host to kill rank 2, prints the answer,
 *     and all fence again, which keeps the others waiting until the host
 *     ends the job.
 *
 *   query_client cleanup DIR   rank 0 registers clean-up of files in DIR
 *     for its own namespace, for another namespace, through a symbolic
 *     link, of a directory on its ignore list, and with a value that is no
 *     path, printing each answer ("cleanup NAME status S").
 *
 *   query_client beat FILE   (two ranks) rank 0 asks to be watched for
 *     heartbeats every second and for FILE to keep growing (checked every
 *     second, alert after three checks without a change), then never beats;
 *     rank 1 prints how many alerts it has heard, and their sources, when
 *     the file alert comes ("at the file alert: ..."); rank 0 then beats
 *     once and rank 1 prints the same when the next heartbeat alert comes
 *     ("after the beat: ...").
 *
 *   query_client cancel FILE   (two ranks) rank 0 starts heartbeat monitor
 *     "A"; rank 1, once it heard its alert, cancels "A" and all of its own
 *     monitors; rank 0 beats and rank 1 hears A again; rank 0 cancels "A",
 *     "A" again and one it never started, starts monitor C without an id,
 *     and once rank 1 heard C, cancels all of its monitors twice, beats and
 *     starts a file monitor of FILE; rank 1 prints what it heard at the
 *     file alert. Each cancel prints "cancel NAME S".
 *
 *   query_client log     logs one entry for the host, asks for monitors the
 *     sensors do not take or refuse, sends one heartbeat, and prints each
 *     answer.
 *
 *   query_client log-untaken   logs an entry for the host's channel and
 *     one already marked written ("log host S", "log done S").
 */
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "duva.h"
#include "duva_events.h"

namespace
{

duva_proc_t me;

void say(const std::string &line)
{
    const std::string text = "rank " + std::to_string(me.rank) + " " + line + "\n";
    (void) !write(1, text.data(), text.size());
}

std::string value_text(const duva_value_t &v)
{
    switch (v.type) {
    case DUVA_UINT32:
        return std::to_string(v.data.uint32);
    case DUVA_STRING:
        return nullptr == v.data.string ? "" : v.data.string;
    default:
        return "type" + std::to_string(v.type);
    }
}

// "status S: key=value key=value".
std::string answer_text(duva_status_t rc, duva_info_t *info, size_t ninfo)
{
    std::string t = "status " + std::to_string(rc) + ":";
    for (size_t n = 0; n < ninfo; ++n) {
        t += " " + std::string(info[n].key) + "=" + value_text(info[n].value);
    }
    return t;
}

void free_info(duva_info_t *info, size_t ninfo)
{
    for (size_t n = 0; n < ninfo; ++n) {
        duva_value_destruct(&info[n].value);
    }
    free(info);
}

void free_info_values(duva_info_t *info, size_t ninfo)
{
    for (size_t n = 0; n < ninfo; ++n) {
        duva_value_destruct(&info[n].value);
    }
}

duva_info_t string_info(const char *key, const char *value)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_STRING;
    i.value.data.string = strdup(value);
    return i;
}

duva_info_t flag_info(const char *key, bool value)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = value;
    return i;
}

// Runs one query set and prints "NAME status S: ...".
void ask(const char *name, std::vector<duva_query_t> queries)
{
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = DUVa_Query_info(queries.data(), queries.size(), &info, &ninfo);
    say(std::string(name) + " " + answer_text(rc, info, ninfo));
    free_info(info, ninfo);
}

int run_query()
{
    char job_size[] = DUVA_JOB_SIZE;
    char univ_size[] = DUVA_UNIV_SIZE;
    char nspace_key[] = DUVA_NSPACE;
    char *size_keys[] = {job_size, nullptr};
    char *univ_keys[] = {univ_size, nullptr};
    char *ns_keys[] = {nspace_key, nullptr};

    duva_info_t ns = string_info(DUVA_NSPACE, me.nspace);
    ask("held", {{size_keys, &ns, 1}});

    duva_info_t fresh[2] = {string_info(DUVA_NSPACE, me.nspace),
                            flag_info(DUVA_QUERY_REFRESH_CACHE, true)};
    ask("refresh", {{size_keys, fresh, 2}});

    duva_info_t other[2] = {string_info(DUVA_NSPACE, me.nspace),
                            string_info(DUVA_HOSTNAME, "no-such-node.invalid")};
    ask("other-node", {{size_keys, other, 2}});

    ask("sticky", {{size_keys, &ns, 1}, {univ_keys, nullptr, 0}});

    ask("host-only", {{ns_keys, nullptr, 0}});
    // What the server answered is now in the own store, for the own identity.
    duva_value_t *val = nullptr;
    duva_info_t optional = flag_info(DUVA_OPTIONAL, true);
    const duva_status_t rc = DUVa_Get(&me, DUVA_NSPACE, &optional, 1, &val);
    say("stored status " + std::to_string(rc) +
        (DUVA_SUCCESS == rc && nullptr != val ? " " + value_text(*val) : ""));
    if (nullptr != val) {
        duva_value_destruct(val);
        free(val);
    }
    duva_value_destruct(&ns.value);
    for (duva_info_t &i : fresh) {
        duva_value_destruct(&i.value);
    }
    for (duva_info_t &i : other) {
        duva_value_destruct(&i.value);
    }
    duva_value_destruct(&optional.value);
    return 0;
}

struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string text;
};

void alloc_done(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    auto *w = static_cast<Wait *>(cbdata);
    std::string text = answer_text(status, info, ninfo);
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    std::lock_guard<std::mutex> g(w->mu);
    w->text = text;
    w->done = true;
    w->cv.notify_all();
}

int run_alloc()
{
    duva_info_t req = string_info(DUVA_ALLOC_NETWORK, "net0");
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    duva_status_t rc = DUVa_Allocation_request(1, &req, 1, &info, &ninfo);
    say("alloc " + answer_text(rc, info, ninfo));
    free_info(info, ninfo);
    Wait w;
    rc = DUVa_Allocation_request_nb(2, &req, 1, alloc_done, &w);
    if (DUVA_SUCCESS != rc) {
        say("alloc_nb returned " + std::to_string(rc));
    } else {
        std::unique_lock<std::mutex> lk(w.mu);
        w.cv.wait(lk, [&] { return w.done; });
        say("alloc_nb " + w.text);
    }
    duva_value_destruct(&req.value);
    return 0;
}

int fence_all()
{
    duva_proc_t all = me;
    all.rank = DUVA_RANK_WILDCARD;
    return DUVa_Fence(&all, 1, nullptr, 0);
}

int run_kill()
{
    if (DUVA_SUCCESS != fence_all()) {
        say("first fence failed");
        return 1;
    }
    if (0 == me.rank) {
        duva_proc_t target = me;
        target.rank = 2;
        duva_info_t kill = flag_info(DUVA_JOB_CTRL_KILL, true);
        duva_info_t *info = nullptr;
        size_t ninfo = 0;
        const duva_status_t rc = DUVa_Job_control(&target, 1, &kill, 1, &info, &ninfo);
        say("job control " + answer_text(rc, info, ninfo));
        free_info(info, ninfo);
    }
    (void) fence_all();
    say("second fence completed");
    return 0;
}

duva_status_t cleanup(const duva_proc_t *targets, size_t ntargets, std::vector<duva_info_t> dirs)
{
    const duva_status_t rc =
        DUVa_Job_control(targets, ntargets, dirs.data(), dirs.size(), nullptr, nullptr);
    for (duva_info_t &d : dirs) {
        duva_value_destruct(&d.value);
    }
    return rc;
}

int run_cleanup(const std::string &dir)
{
    if (0 != me.rank) {
        return 0;
    }
    duva_proc_t other;
    memset(&other, 0, sizeof(other));
    snprintf(other.nspace, sizeof(other.nspace), "other-job");
    other.rank = DUVA_RANK_WILDCARD;
    const std::string own = dir + "/own", foreign = dir + "/foreign", link = dir + "/link",
                      viadir = dir + "/linkdir/inside", owned = dir + "/owned-by-another";
    struct Case {
        const char *name;
        const duva_proc_t *targets;
        size_t ntargets;
        std::vector<duva_info_t> dirs;
    };
    duva_info_t bad;
    memset(&bad, 0, sizeof(bad));
    snprintf(bad.key, sizeof(bad.key), "%s", DUVA_REGISTER_CLEANUP);
    bad.value.type = DUVA_INT;
    bad.value.data.integer = 7;
    std::vector<Case> cases;
    cases.push_back({"own", nullptr, 0, {string_info(DUVA_REGISTER_CLEANUP, own.c_str())}});
    cases.push_back({"foreign", &other, 1, {string_info(DUVA_REGISTER_CLEANUP, foreign.c_str())}});
    cases.push_back({"link", nullptr, 0, {string_info(DUVA_REGISTER_CLEANUP, link.c_str())}});
    cases.push_back({"via-link", nullptr, 0, {string_info(DUVA_REGISTER_CLEANUP, viadir.c_str())}});
    cases.push_back({"owned", nullptr, 0, {string_info(DUVA_REGISTER_CLEANUP, owned.c_str())}});
    cases.push_back({"conflict",
                     nullptr,
                     0,
                     {string_info(DUVA_CLEANUP_IGNORE, (dir + "/kept").c_str()),
                      string_info(DUVA_REGISTER_CLEANUP_DIR, (dir + "/kept").c_str())}});
    cases.push_back({"not-a-path", nullptr, 0, {bad}});
    cases.push_back({"relative", nullptr, 0, {string_info(DUVA_REGISTER_CLEANUP, "own")}});
    for (Case &c : cases) {
        say(std::string("cleanup ") + c.name + " status " +
            std::to_string(cleanup(c.targets, c.ntargets, std::move(c.dirs))));
    }
    return 0;
}

// The sensors' alerts this process heard: how many of each, and the
// source each named.
struct Alerts {
    std::mutex mu;
    std::condition_variable cv;
    int beats = 0;
    int files = 0;
    std::string beat_source;
    std::string file_source;
};
Alerts alerts;

std::string proc_text(const duva_proc_t *p)
{
    return nullptr == p ? std::string("none")
                        : std::string(p->nspace) + ":" + std::to_string(p->rank);
}

void alert_handler(size_t, duva_status_t status, const duva_proc_t *source, duva_info_t[], size_t,
                   duva_info_t *results, size_t nresults,
                   duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    {
        std::lock_guard<std::mutex> g(alerts.mu);
        if (DUVA_MONITOR_HEARTBEAT_ALERT == status) {
            ++alerts.beats;
            alerts.beat_source = proc_text(source);
        } else if (DUVA_MONITOR_FILE_ALERT == status) {
            ++alerts.files;
            alerts.file_source = proc_text(source);
        }
        alerts.cv.notify_all();
    }
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, results, nresults, nullptr, nullptr, cbdata);
    }
}

// Waits (at most 30 s) until ready() holds; false, said, when it never did.
template <typename Ready> bool wait_alerts(const char *what, Ready ready)
{
    std::unique_lock<std::mutex> lk(alerts.mu);
    if (alerts.cv.wait_for(lk, std::chrono::seconds(30), ready)) {
        return true;
    }
    lk.unlock();
    say(std::string("timed out waiting for ") + what);
    return false;
}

std::string heard()
{
    std::lock_guard<std::mutex> g(alerts.mu);
    return std::to_string(alerts.beats) + " heartbeat alerts from " + alerts.beat_source + ", " +
           std::to_string(alerts.files) + " file alerts from " + alerts.file_source;
}

void reg_done(duva_status_t status, size_t, void *cbdata)
{
    auto *w = static_cast<Wait *>(cbdata);
    std::lock_guard<std::mutex> g(w->mu);
    w->text = std::to_string(status);
    w->done = true;
    w->cv.notify_all();
}

// Registers for the sensors' alerts, then fences, so that every rank hears
// every alert raised after this.
bool listen_to_alerts()
{
    duva_status_t codes[] = {DUVA_MONITOR_HEARTBEAT_ALERT, DUVA_MONITOR_FILE_ALERT};
    Wait reg;
    const duva_status_t rc =
        DUVa_Register_event_handler(codes, 2, nullptr, 0, alert_handler, reg_done, &reg);
    {
        std::unique_lock<std::mutex> lk(reg.mu);
        reg.cv.wait(lk, [&] { return reg.done; });
    }
    if (DUVA_SUCCESS != rc || "0" != reg.text) {
        say("registration failed " + std::to_string(rc) + " " + reg.text);
        return false;
    }
    return DUVA_SUCCESS == fence_all();
}

// A heartbeat monitor checked every second, with an id when one is given.
duva_status_t watch_beats(const char *id)
{
    duva_info_t beat;
    memset(&beat, 0, sizeof(beat));
    snprintf(beat.key, sizeof(beat.key), "%s", DUVA_MONITOR_HEARTBEAT);
    duva_info_t dirs[2];
    memset(dirs, 0, sizeof(dirs));
    snprintf(dirs[0].key, sizeof(dirs[0].key), "%s", DUVA_MONITOR_HEARTBEAT_TIME);
    dirs[0].value.type = DUVA_UINT32;
    dirs[0].value.data.uint32 = 1;
    size_t n = 1;
    if (nullptr != id) {
        dirs[n++] = string_info(DUVA_MONITOR_ID, id);
    }
    const duva_status_t rc =
        DUVa_Process_monitor(&beat, DUVA_MONITOR_HEARTBEAT_ALERT, dirs, n, nullptr, nullptr);
    free_info_values(dirs, n);
    return rc;
}

// A file monitor: file must grow, checked every second; the alert comes at
// the third check in a row without a change.
duva_status_t watch_file(const std::string &file)
{
    duva_info_t watch = string_info(DUVA_MONITOR_FILE, file.c_str());
    duva_info_t fdirs[3];
    memset(fdirs, 0, sizeof(fdirs));
    snprintf(fdirs[0].key, sizeof(fdirs[0].key), "%s", DUVA_MONITOR_FILE_SIZE);
    snprintf(fdirs[1].key, sizeof(fdirs[1].key), "%s", DUVA_MONITOR_FILE_CHECK_TIME);
    fdirs[1].value.type = DUVA_UINT32;
    fdirs[1].value.data.uint32 = 1;
    snprintf(fdirs[2].key, sizeof(fdirs[2].key), "%s", DUVA_MONITOR_FILE_DROPS);
    fdirs[2].value.type = DUVA_UINT32;
    fdirs[2].value.data.uint32 = 3;
    const duva_status_t rc =
        DUVa_Process_monitor(&watch, DUVA_MONITOR_FILE_ALERT, fdirs, 3, nullptr, nullptr);
    duva_value_destruct(&watch.value);
    return rc;
}

void beat_once()
{
    duva_info_t send;
    memset(&send, 0, sizeof(send));
    snprintf(send.key, sizeof(send.key), "%s", DUVA_SEND_HEARTBEAT);
    say("beat " +
        std::to_string(DUVa_Process_monitor(&send, DUVA_SUCCESS, nullptr, 0, nullptr, nullptr)));
}

// Cancels the monitors with id (all of this process's when none) and says
// the answer: "cancel NAME S".
void cancel(const char *name, const char *id)
{
    duva_info_t what;
    memset(&what, 0, sizeof(what));
    snprintf(what.key, sizeof(what.key), "%s", DUVA_MONITOR_CANCEL);
    if (nullptr != id) {
        what = string_info(DUVA_MONITOR_CANCEL, id);
    }
    const duva_status_t rc =
        DUVa_Process_monitor(&what, DUVA_SUCCESS, nullptr, 0, nullptr, nullptr);
    duva_value_destruct(&what.value);
    say(std::string("cancel ") + name + " " + std::to_string(rc));
}

// Rank 0 is watched and never beats unless told; rank 1 hears the alerts.
// The file alert comes after several heartbeat intervals without a beat:
// by then every alert those intervals raised has come.
int run_beat(const std::string &file)
{
    if (!listen_to_alerts()) {
        return 1;
    }
    if (0 == me.rank) {
        say("heartbeat monitor " + std::to_string(watch_beats(nullptr)));
        say("file monitor " + std::to_string(watch_file(file)));
    } else if (wait_alerts("the file alert", [] { return 0 < alerts.files; })) {
        say("at the file alert: " + heard());
    }
    (void) fence_all();
    if (0 == me.rank) {
        beat_once();
    } else if (wait_alerts("the second heartbeat alert", [] { return 1 < alerts.beats; })) {
        say("after the beat: " + heard());
    }
    (void) fence_all();
    return 0;
}

// Rank 0 starts heartbeat monitors and cancels them; rank 1 hears their
// alerts and tries to cancel rank 0's. A beat makes a live monitor raise
// its alert again at its next silent interval; the file alert comes after
// several intervals, so when it comes every alert a live monitor would
// have raised has come.
int run_cancel(const std::string &file)
{
    if (!listen_to_alerts()) {
        return 1;
    }
    auto count = [](int n) { return [n] { return n <= alerts.beats; }; };
    if (0 == me.rank) {
        say("monitor A " + std::to_string(watch_beats("A")));
    } else if (wait_alerts("the first alert", count(1))) {
        cancel("other's A", "A");
        cancel("other's all", nullptr);
    }
    (void) fence_all();
    if (0 == me.rank) {
        beat_once();
    } else if (wait_alerts("the second alert", count(2))) {
        say("after the others' cancels: " + heard());
    }
    (void) fence_all();
    if (0 == me.rank) {
        cancel("A", "A");
        cancel("A again", "A");
        cancel("unknown", "never-started");
        say("monitor C " + std::to_string(watch_beats(nullptr)));
    } else if (wait_alerts("the third alert", count(3))) {
        say("after C started: " + heard());
    }
    (void) fence_all();
    if (0 == me.rank) {
        cancel("all", nullptr);
        cancel("all again", nullptr);
        beat_once();
        say("file monitor " + std::to_string(watch_file(file)));
    } else if (wait_alerts("the file alert", [] { return 0 < alerts.files; })) {
        say("at the file alert: " + heard());
    }
    (void) fence_all();
    return 0;
}

int run_log()
{
    duva_info_t entry = string_info("duva.log.host", "a line for the host");
    say("log " + std::to_string(DUVa_Log(&entry, 1, nullptr, 0)));
    duva_value_destruct(&entry.value);

    // A monitor no sensor knows goes to the host; sensors refuse requests
    // they cannot carry out; a heartbeat is done once it is sent.
    struct Case {
        const char *name;
        duva_info_t monitor;
        std::vector<duva_info_t> dirs;
    };
    duva_info_t file = string_info(DUVA_MONITOR_FILE, "/tmp");
    duva_info_t never = flag_info(DUVA_MONITOR_FILE_SIZE, false);
    duva_info_t every = flag_info(DUVA_MONITOR_FILE_CHECK_TIME, false);
    every.value.type = DUVA_UINT32;
    every.value.data.uint32 = 1;
    duva_info_t beat;
    memset(&beat, 0, sizeof(beat));
    snprintf(beat.key, sizeof(beat.key), "%s", DUVA_MONITOR_HEARTBEAT);
    duva_info_t send = beat;
    snprintf(send.key, sizeof(send.key), "%s", DUVA_SEND_HEARTBEAT);
    const Case cases[] = {
        {"app-control", flag_info(DUVA_MONITOR_APP_CONTROL, true), {}},
        {"heartbeat-without-interval", beat, {}},
        {"file-without-property", file, {never, every}},
        {"send-heartbeat", send, {}},
    };
    for (const Case &c : cases) {
        const duva_status_t rc = DUVa_Process_monitor(&c.monitor, DUVA_ERR_BAD_PARAM, c.dirs.data(),
                                                      c.dirs.size(), nullptr, nullptr);
        say(std::string("monitor ") + c.name + " " + std::to_string(rc));
    }
    duva_value_destruct(&file.value);
    return 0;
}

// The answer to one log request, or a line saying none came in time (the
// process then leaves at once: its request is still out).
void log_bounded(const char *name, const duva_info_t *entry)
{
    auto *w = new Wait;
    duva_status_t rc = DUVa_Log_nb(
        entry, 1, nullptr, 0,
        [](duva_status_t status, void *cbdata) {
            auto *w = static_cast<Wait *>(cbdata);
            std::lock_guard<std::mutex> g(w->mu);
            w->text = std::to_string(status);
            w->done = true;
            w->cv.notify_all();
        },
        w);
    if (DUVA_SUCCESS != rc) {
        say(std::string("log ") + name + " " + std::to_string(rc));
        delete w;
        return;
    }
    std::unique_lock<std::mutex> lk(w->mu);
    if (!w->cv.wait_for(lk, std::chrono::seconds(20), [w] { return w->done; })) {
        say(std::string("log ") + name + " no answer");
        _exit(1);
    }
    say(std::string("log ") + name + " " + w->text);
    lk.unlock();
    delete w;
}

// A log request for the host's channel, which no module takes without the
// host's log, and one whose only entry carries the done bit already, which
// leaves nothing to write.
int run_log_untaken()
{
    duva_info_t host = string_info("duva.log.host", "a line nobody takes");
    log_bounded("host", &host);
    duva_value_destruct(&host.value);
    duva_info_t done = string_info("duva.log.host", "a line marked written");
    done.flags |= 0x80000000u;
    log_bounded("done", &done);
    duva_value_destruct(&done.value);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: query_client MODE\n");
        return 2;
    }
    const duva_status_t rc = DUVa_Init(&me, nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "query_client: DUVa_Init failed: %d\n", rc);
        return 1;
    }
    const std::string mode = argv[1];
    int status = 2;
    if ("query" == mode) {
        status = run_query();
    } else if ("alloc" == mode) {
        status = run_alloc();
    } else if ("kill" == mode) {
        status = run_kill();
    } else if ("cleanup" == mode && 3 <= argc) {
        status = run_cleanup(argv[2]);
    } else if ("beat" == mode && 3 <= argc) {
        status = run_beat(argv[2]);
    } else if ("cancel" == mode && 3 <= argc) {
        status = run_cancel(argv[2]);
    } else if ("log" == mode) {
        status = run_log();
    } else if ("log-untaken" == mode) {
        status = run_log_untaken();
    } else {
        fprintf(stderr, "query_client: unknown mode %s\n", argv[1]);
    }
    (void) DUVa_Finalize(nullptr, 0);
    return status;
}
