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
 */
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

} // namespace

int main(int argc, char **argv)
{
    const std::string form = (1 < argc) ? argv[1] : "tag";
    if ("lines" == form) {
        return write_lines();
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
