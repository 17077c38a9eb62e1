/*
 * The stand-in host's store of published data, behind its publish, lookup
 * and unpublish operations.
 *
 * Each key is held with its publisher, the range it was published for
 * ("duva.range": a process of another job sees data published for the
 * publisher's own job or node only when the range is wider), its
 * persistence ("duva.persist": data to be deleted on first read goes with
 * the first lookup that finds it), and the user the server named in
 * "duva.euid". A key is published once: publishing it again fails with
 * DUVA_ERR_DUPLICATE_KEY, until its publisher unpublishes it.
 *
 * A lookup carrying "duva.wait" is held until the keys it asks for (all of
 * them, or as many as a positive value says) can be found, and answered
 * then; one without is answered at once, DUVA_ERR_NOT_FOUND when nothing is
 * found. drain() answers every held lookup DUVA_ERR_NOT_FOUND.
 *
 * The store never calls a completion itself: each operation returns the
 * answers that became due, and the caller runs them where its mode says.
 * Thread-safe.
 */
#ifndef DUVA_HOST_HOST_STORE_H
#define DUVA_HOST_HOST_STORE_H

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "duva_server.h"

namespace duva_host
{

class PublishStore
{
  public:
    // An answer to run: calls a lookup's completion with the records found.
    using Answer = std::function<void()>;

    // Publishes every attribute of info other than the directives (keys
    // beginning with "duva.") as a key of proc. 0, or DUVA_ERR_DUPLICATE_KEY when
    // a key is held already (nothing is published then). Answers that
    // became due are appended to due.
    duva_status_t publish(const duva_proc_t &proc, const duva_info_t info[], size_t ninfo,
                          std::vector<Answer> *due);

    // Looks keys up for proc. Appends the answer to due, or holds it when
    // "duva.wait" asks to wait and not enough keys are found.
    void lookup(const duva_proc_t &proc, char **keys, const duva_info_t info[], size_t ninfo,
                duva_lookup_cbfunc_t cbfunc, void *cbdata, std::vector<Answer> *due);

    // Withdraws the keys proc published (keys NULL or empty: all it
    // published). A key nobody holds fails the request with
    // DUVA_ERR_NOT_FOUND, a key another process published with
    // DUVA_ERR_NO_PERMISSIONS; nothing is withdrawn then.
    duva_status_t unpublish(const duva_proc_t &proc, char **keys);

    // Answers every held lookup DUVA_ERR_NOT_FOUND.
    std::vector<Answer> drain();

    // The "duva.euid" each key was published with, for tests: "KEY=UID".
    std::vector<std::string> owners();

  private:
    struct Entry {
        duva_proc_t publisher{};
        uint8_t range = 0;
        uint8_t persistence = 0;
        uint32_t euid = 0;
        duva_value_t value{};
    };
    struct Held {
        duva_proc_t requester{};
        std::vector<std::string> keys;
        size_t wanted = 0;
        duva_lookup_cbfunc_t cbfunc = nullptr;
        void *cbdata = nullptr;
    };

    bool visible(const Entry &e, const duva_proc_t &to) const;
    // The answer to a lookup if it is due: all keys asked for found, or at
    // least wanted of them (0: any number when not waiting).
    bool try_answer(const Held &h, bool waiting, Answer *answer);

    std::mutex mu_;
    std::map<std::string, Entry> entries_;
    std::list<Held> held_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_STORE_H */
