/*
 * iof_client: a client program the output-forwarding tests run under
 * duva_host with five ranks. Ranks 0 to 3 write lines; rank 4 pulls their
 * standard output and error twice: once with a callback that collects the
 * lines, once without, so that the library writes them to rank 4's own
 * output in the form its start-up attribute FORM asks ("tag", "rank" or
 * "ts"). Fences order the steps:
 *
 *   1. the writers write "early R"                  (before any pull)
 *   2. rank 4 pulls
 *   3. the writers write "line R", "err R" (on standard error), and rank
 *      1 a line of 40,000 bytes
 *   4. rank 4 waits for every line so far, deregisters both pulls and once
 *      more the first (which must fail with -27)
 *   5. the writers write "late R"
 *   6. rank 4 pulls again and waits for every "late R": the output came
 *      after the deregistration, so it reaches only the new pull
 *
 * Rank 4 reports on standard output as "reader ..." lines; waits end after
 * 30 seconds with "reader timed out".
 *
 *   iof_client FORM
 *
 * With "lines" it is no client of the library: it writes the lines
 * lines_of() describes to its standard output and error, each line in
 * several writes, the two streams taking turns, and exits.
 *
 *   iof_client lines
 *
 * With "flood" two ranks find what much output costs the host: rank WRITER
 * writes MIB MiB of lines of 1 KiB ("flood N xxx...") to its standard
 * output; after a fence rank WRITER + 1 pulls that output and waits for
 * its last line; after another fence the writer reports what its host
 * held at most ("writer host-hwm KB", the host's peak resident size) and,
 * when that host was started by the first node's host, what that one held
 * ("writer first-host-hwm KB"). The reader reports "reader got K newest
 * lines in order" (the last line and those before it, without a gap) or
 * what went wrong. Other ranks only take part in the fences.
 *
 * With "stall" the reader pulls before the writer writes and does not read
 * while it writes: the writer stops it (SIGSTOP) first and lets it go on
 * (SIGCONT) once it has reported.
 *
 *   iof_client flood MIB WRITER [stall]
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "duva.h"
#include "host/iof_lines.h"

namespace
{

constexpr duva_rank_t kReader = 4;
constexpr size_t kBigLine = 40000;

duva_proc_t me;

// The reader's reports go to standard error: its standard output is also
// where the library writes the forwarded output it formats, on the progress
// thread, and a report written there could land inside a long line.
void say(const std::string &line)
{
    const std::string text = "reader " + line + "\n";
    (void) !write(2, text.data(), text.size());
}

void put(int fd, const std::string &text)
{
    (void) !write(fd, text.data(), text.size());
}

// The lines each pull's callback received, by reference id.
std::mutex mu;
std::condition_variable cv;
std::map<size_t, std::multiset<std::string>> lines;
std::map<std::pair<size_t, std::string>, std::string> partial; // by id and source

// Reference ids are reused once freed: the lines are filed by the pull
// whose callback got them (0 the first, 1 the one after the
// deregistrations), not by the id.
void file_lines(size_t id, duva_iof_channel_t channel, const duva_proc_t *source,
                duva_byte_object_t *payload)
{
    std::lock_guard<std::mutex> g(mu);
    const std::string key = std::to_string(source->rank) + ":" + std::to_string(channel);
    std::string &buf = partial[{id, key}];
    buf.append(payload->bytes, payload->size);
    size_t nl;
    while (std::string::npos != (nl = buf.find('\n'))) {
        std::string line = buf.substr(0, nl);
        if (kBigLine == line.size()) {
            line = "big " + std::to_string(source->rank);
        }
        lines[id].insert(line);
        buf.erase(0, nl + 1);
    }
    cv.notify_all();
}

void collect(size_t, duva_iof_channel_t channel, const duva_proc_t *source,
             duva_byte_object_t *payload, duva_info_t[], size_t)
{
    file_lines(0, channel, source, payload);
}

void collect_late(size_t, duva_iof_channel_t channel, const duva_proc_t *source,
                  duva_byte_object_t *payload, duva_info_t[], size_t)
{
    file_lines(1, channel, source, payload);
}

std::string dereg(duva_status_t id)
{
    return std::to_string(
        DUVa_IOF_deregister(static_cast<size_t>(id), nullptr, 0, nullptr, nullptr));
}

bool wait_for(size_t id, const std::set<std::string> &want)
{
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(30), [&] {
        for (const std::string &w : want) {
            if (0 == lines[id].count(w)) {
                return false;
            }
        }
        return true;
    });
}

void fence()
{
    if (DUVA_SUCCESS != DUVa_Fence(nullptr, 0, nullptr, 0)) {
        say("fence failed");
        exit(1);
    }
}

// Writes text in pieces of at most 4096 bytes, so that the host reads a
// long line in many parts, with the other writers' output in between.
void put_in_pieces(int fd, const std::string &text)
{
    for (size_t at = 0; at < text.size(); at += 4096) {
        put(fd, text.substr(at, 4096));
    }
}

int write_lines()
{
    const char *rank = getenv("DUVA_RANK");
    const unsigned r = (nullptr == rank) ? 0 : static_cast<unsigned>(atoi(rank));
    const std::vector<duva_test::Line> out = duva_test::lines_of(r, 1);
    const std::vector<duva_test::Line> err = duva_test::lines_of(r, 2);
    for (size_t i = 0; i < out.size() || i < err.size(); ++i) {
        if (i < out.size()) {
            put_in_pieces(1, out[i].text() + "\n");
        }
        if (i < err.size()) {
            put_in_pieces(2, err[i].text() + "\n");
        }
    }
    return 0;
}

constexpr size_t kFloodLine = 1024;

// The flood's reader: where each line's index must follow the one before.
struct Flood {
    std::string partial;
    size_t first = 0; // the index of the first line received
    size_t next = 0;  // the index the next line must have
    size_t got = 0;
    bool gap = false;
} flood;

void collect_flood(size_t, duva_iof_channel_t, const duva_proc_t *, duva_byte_object_t *payload,
                   duva_info_t[], size_t)
{
    std::lock_guard<std::mutex> g(mu);
    flood.partial.append(payload->bytes, payload->size);
    size_t from = 0;
    for (size_t nl; std::string::npos != (nl = flood.partial.find('\n', from)); from = nl + 1) {
        size_t index = 0;
        if (1 != sscanf(flood.partial.c_str() + from, "flood %zu ", &index) ||
            (0 < flood.got && index != flood.next)) {
            flood.gap = true;
        }
        flood.first = (0 == flood.got) ? index : flood.first;
        flood.next = index + 1;
        ++flood.got;
    }
    flood.partial.erase(0, from);
    cv.notify_all();
}

// The peak resident size of process pid in kB, as /proc says; 0 when not
// known.
long hwm_of(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    long kb = 0;
    char line[256];
    while (nullptr != f && nullptr != fgets(line, sizeof(line), f)) {
        if (1 == sscanf(line, "VmHWM: %ld kB", &kb)) {
            break;
        }
    }
    if (nullptr != f) {
        fclose(f);
    }
    return kb;
}

// The parent of process pid when it is a duva_host, else 0.
pid_t host_parent_of(pid_t pid)
{
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(stat.c_str(), "r");
    char text[512] = "";
    if (nullptr == f || nullptr == fgets(text, sizeof(text), f)) {
        if (nullptr != f) {
            fclose(f);
        }
        return 0;
    }
    fclose(f);
    // The command name may hold blanks: the fields after it follow its ")".
    const char *close = strrchr(text, ')');
    int parent = 0;
    if (nullptr == close || 1 != sscanf(close + 1, " %*c %d", &parent) || parent <= 1) {
        return 0;
    }
    const std::string comm = "/proc/" + std::to_string(parent) + "/comm";
    f = fopen(comm.c_str(), "r");
    char name[64] = "";
    const bool host =
        nullptr != f && nullptr != fgets(name, sizeof(name), f) && 0 == strcmp(name, "duva_host\n");
    if (nullptr != f) {
        fclose(f);
    }
    return host ? parent : 0;
}

// The writer's report of its host's peak resident size, and of the first
// node's host's when that started it.
void report_hwm()
{
    const pid_t host = getppid();
    put(2, "writer host-hwm " + std::to_string(hwm_of(host)) + "\n");
    const pid_t first = host_parent_of(host);
    if (0 < first) {
        put(2, "writer first-host-hwm " + std::to_string(hwm_of(first)) + "\n");
    }
}

duva_status_t pull_flood(duva_rank_t writer)
{
    duva_proc_t source;
    memset(&source, 0, sizeof(source));
    snprintf(source.nspace, sizeof(source.nspace), "%s", me.nspace);
    source.rank = writer;
    return DUVa_IOF_pull(&source, 1, nullptr, 0, 0x2, collect_flood, nullptr, nullptr);
}

// The stalling reader's process id, which it puts and the writer gets.
constexpr const char *kPidKey = "flood.pid";

duva_status_t put_pid()
{
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_PID;
    v.data.pid = getpid();
    const duva_status_t rc = DUVa_Put(DUVA_LOCAL, kPidKey, &v);
    return (DUVA_SUCCESS == rc) ? DUVa_Commit() : rc;
}

pid_t get_pid(duva_rank_t rank)
{
    duva_proc_t other = me;
    other.rank = rank;
    duva_value_t *val = nullptr;
    pid_t pid = 0;
    if (DUVA_SUCCESS == DUVa_Get(&other, kPidKey, nullptr, 0, &val) && DUVA_PID == val->type) {
        pid = val->data.pid;
    }
    free(val);
    return pid;
}

int run_flood(size_t mib, duva_rank_t writer, bool stall)
{
    if (DUVA_SUCCESS != DUVa_Init(&me, nullptr, 0)) {
        return 1;
    }
    const size_t nlines = mib * 1024 * 1024 / kFloodLine;
    if (stall && writer + 1 == me.rank) {
        const duva_status_t id = pull_flood(writer);
        if (id < 0 || DUVA_SUCCESS != put_pid()) {
            say("pull or put failed");
        }
    }
    fence();
    pid_t stalled = 0;
    if (stall && writer == me.rank) {
        stalled = get_pid(writer + 1);
        if (stalled <= 0 || 0 != kill(stalled, SIGSTOP)) {
            say("cannot stop the reader");
            stalled = 0;
        }
    }
    if (writer == me.rank) {
        // Many lines a write, as a chatty program's buffered output comes.
        std::string batch;
        for (size_t i = 0; i < nlines; ++i) {
            std::string line = "flood " + std::to_string(i) + " ";
            line.resize(kFloodLine - 1, 'x');
            batch += line + "\n";
            if (64 * kFloodLine <= batch.size() || i + 1 == nlines) {
                put(1, batch);
                batch.clear();
            }
        }
    }
    if (stall) {
        // The stalled reader reads again once the writer has reported.
        if (writer == me.rank) {
            report_hwm();
            if (0 < stalled) {
                (void) kill(stalled, SIGCONT);
            }
        }
        fence();
        return (DUVA_SUCCESS == DUVa_Finalize(nullptr, 0)) ? 0 : 1;
    }
    fence();
    if (writer + 1 == me.rank) {
        const duva_status_t id = pull_flood(writer);
        std::unique_lock<std::mutex> g(mu);
        const bool last = cv.wait_for(g, std::chrono::seconds(120),
                                      [&] { return flood.gap || nlines <= flood.next; });
        if (id < 0) {
            say("pull failed " + std::to_string(id));
        } else if (!last) {
            say("timed out after " + std::to_string(flood.got) + " lines");
        } else if (flood.gap || flood.next != nlines || flood.first + flood.got != nlines) {
            say("got lines out of order");
        } else {
            say("got " + std::to_string(flood.got) + " newest lines in order");
        }
    }
    fence();
    if (writer == me.rank) {
        report_hwm();
    }
    return (DUVA_SUCCESS == DUVa_Finalize(nullptr, 0)) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string form = (1 < argc) ? argv[1] : "tag";
    if ("lines" == form) {
        return write_lines();
    }
    if ("flood" == form && (4 == argc || 5 == argc)) {
        return run_flood(strtoul(argv[2], nullptr, 10),
                         static_cast<duva_rank_t>(strtoul(argv[3], nullptr, 10)),
                         5 == argc && 0 == strcmp(argv[4], "stall"));
    }
    duva_info_t attr;
    memset(&attr, 0, sizeof(attr));
    const char *key = ("rank" == form) ? DUVA_IOF_RANK_OUTPUT
                      : ("ts" == form) ? DUVA_IOF_TIMESTAMP_OUTPUT
                                       : DUVA_IOF_TAG_OUTPUT;
    snprintf(attr.key, sizeof(attr.key), "%s", key);
    attr.value.type = DUVA_BOOL;
    attr.value.data.flag = true;
    if (DUVA_SUCCESS != DUVa_Init(&me, &attr, 1)) {
        return 1;
    }
    const bool reader = kReader == me.rank;
    const std::string r = std::to_string(me.rank);
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    snprintf(all.nspace, sizeof(all.nspace), "%s", me.nspace);
    all.rank = DUVA_RANK_WILDCARD;

    if (!reader) {
        put(1, "early " + r + "\n");
    }
    fence();
    duva_status_t formatted = -1;
    duva_status_t collected = -1;
    if (reader) {
        // The collecting pull first: output that came before it waits in
        // the server's cache, which gives it to the first pull that wants
        // it. The server sends each later chunk to both pulls at once, so
        // the formatting pull has every chunk the collector has before the
        // answer to a deregistration sent after it comes.
        collected = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x6, collect, nullptr, nullptr);
        formatted = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x6, nullptr, nullptr, nullptr);
        say("pulled " + std::to_string(0 <= formatted) + " " + std::to_string(0 <= collected));
    }
    fence();
    if (!reader) {
        put(1, "line " + r + "\n");
        put(2, "err " + r + "\n");
        if (1 == me.rank) {
            put(1, std::string(kBigLine, 'x') + "\n");
        }
    }
    fence();
    if (reader) {
        std::set<std::string> want;
        for (int w = 0; w < 4; ++w) {
            for (const char *what : {"early ", "line ", "err "}) {
                want.insert(what + std::to_string(w));
            }
        }
        want.insert("big 1");
        say(wait_for(0, want) ? "got every line" : "timed out");
        const std::string first = dereg(formatted);
        const std::string second = dereg(collected);
        const std::string third = dereg(collected);
        say("deregistered " + first + " " + second + " again " + third);
    }
    fence();
    if (!reader) {
        put(1, "late " + r + "\n");
    }
    fence();
    if (reader) {
        const duva_status_t again =
            DUVa_IOF_pull(&all, 1, nullptr, 0, 0x2, collect_late, nullptr, nullptr);
        std::set<std::string> want;
        for (int w = 0; w < 4; ++w) {
            want.insert("late " + std::to_string(w));
        }
        const bool got = 0 <= again && wait_for(1, want);
        size_t late_to_old = 0;
        {
            std::lock_guard<std::mutex> g(mu);
            for (const std::string &l : lines[0]) {
                late_to_old += (0 == l.compare(0, 5, "late "));
            }
        }
        say(std::string(got ? "got every late line" : "timed out") + ", " +
            std::to_string(late_to_old) + " after deregistering");
    }
    fence();
    return (DUVA_SUCCESS == DUVa_Finalize(nullptr, 0)) ? 0 : 1;
}
