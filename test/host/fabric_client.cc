/*
 * fabric_client: a client program the fabric tests run under duva_host (one
 * rank). It registers a fabric, updates it, deregisters it and registers it
 * once more without waiting, printing one line to standard output after
 * each step:
 *
 *   register STATUS NINFO KEY=VALUE...
 *   update STATUS NINFO
 *   deregister STATUS NINFO
 *   register_nb STATUS CALLBACK_STATUS NINFO
 *
 * (text values as they are, other values as "?"). Exits 0 when every call
 * could be made, whatever it returned.
 */
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "duva.h"

namespace
{

void say(const std::string &line)
{
    const std::string text = line + "\n";
    (void) !write(1, text.data(), text.size());
}

std::string describe(const duva_fabric_t &f)
{
    std::string out = std::to_string(f.ninfo);
    for (size_t n = 0; nullptr != f.info && n < f.ninfo; ++n) {
        out += std::string(" ") + f.info[n].key + "=" +
               (DUVA_STRING == f.info[n].value.type ? f.info[n].value.data.string : "?");
    }
    return out;
}

struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    duva_status_t status = 1;
};

void done(duva_status_t status, void *cbdata)
{
    auto *w = static_cast<Wait *>(cbdata);
    std::lock_guard<std::mutex> g(w->mu);
    w->status = status;
    w->done = true;
    w->cv.notify_all();
}

} // namespace

int main()
{
    duva_proc_t me;
    if (DUVA_SUCCESS != DUVa_Init(&me, nullptr, 0)) {
        say("init failed");
        return 1;
    }
    duva_fabric_t fabric;
    memset(&fabric, 0, sizeof(fabric));
    duva_info_t dir;
    memset(&dir, 0, sizeof(dir));
    snprintf(dir.key, sizeof(dir.key), "%s", DUVA_FABRIC_PLANE);
    dir.value.type = DUVA_STRING;
    dir.value.data.string = const_cast<char *>("lo");
    duva_status_t rc = DUVa_Fabric_register(&fabric, &dir, 1);
    say("register " + std::to_string(rc) + " " + describe(fabric));
    fabric.index = 7;
    rc = DUVa_Fabric_update(&fabric);
    say("update " + std::to_string(rc) + " " + std::to_string(fabric.ninfo));
    rc = DUVa_Fabric_deregister(&fabric);
    say("deregister " + std::to_string(rc) + " " + std::to_string(fabric.ninfo) +
        (nullptr == fabric.info ? "" : " still-held"));

    Wait w;
    rc = DUVa_Fabric_register_nb(&fabric, nullptr, 0, done, &w);
    if (DUVA_SUCCESS == rc) {
        std::unique_lock<std::mutex> lk(w.mu);
        w.cv.wait(lk, [&] { return w.done; });
    }
    say("register_nb " + std::to_string(rc) + " " + std::to_string(w.status) + " " +
        std::to_string(fabric.ninfo));
    (void) DUVa_Fabric_deregister(&fabric);
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}
