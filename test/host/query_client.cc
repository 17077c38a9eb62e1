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
 */
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "duva.h"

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
    } else {
        fprintf(stderr, "query_client: unknown mode %s\n", argv[1]);
    }
    (void) DUVa_Finalize(nullptr, 0);
    return status;
}
