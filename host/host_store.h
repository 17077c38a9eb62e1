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
 * found. A held lookup ends without its keys (and takes none) when its
 * "duva.timeout" (whole seconds) is up: expire() answers it
 * DUVA_ERR_TIMEOUT; when its requester has gone: withdraw() answers every
 * lookup the requester left DUVA_ERR_NOT_FOUND; and when the job ends:
 * drain() answers every held lookup DUVA_ERR_NOT_FOUND. A requester holds
 * at most kMaxHeldPerRequester lookups at a time; a further one is answered
 * DUVA_ERR_OUT_OF_RESOURCE.
 *
 * A key published to be read once goes with the answer that carries it.
 * The store decides each held lookup once, under its lock: it is answered
 * with what it found, or times out, or is withdrawn, so a read-once key is
 * never taken by a lookup that has timed out or whose requester has gone.
 * The answer carries, beside each read-once record, a give-back record
 * (DUVA_LOOKUP_GIVE_BACK, duva_server.h: the record's publisher, and the
 * key, value, "duva.range", "duva.persist" and "duva.euid" it was published
 * with), which the server hands back to publish when the answer cannot
 * reach its requester: the key is then back as it was.
 *
 * The store never calls a completion itself: each operation returns the
 * answers that became due, and the caller runs them where its mode says.
 * Thread-safe.
 */
#ifndef DUVA_HOST_HOST_STORE_H
#define DUVA_HOST_HOST_STORE_H

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "duva_server.h"

namespace duva_host
{

class PublishStore
{
  public:
    // An answer to run: calls a lookup's completion with the records found.
    using Answer = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    static constexpr size_t kMaxHeldPerRequester = 4096;

    // Publishes every attribute of info other than the directives (keys
    // beginning with "duva.") as a key of proc. 0, or DUVA_ERR_DUPLICATE_KEY when
    // a key is held already (nothing is published then). Answers that
    // became due are appended to due.
    duva_status_t publish(const duva_proc_t &proc, const duva_info_t info[], size_t ninfo,
                          std::vector<Answer> *due);

    // Looks keys up for proc, asked at now. Appends the answer to due, or
    // holds it when "duva.wait" asks to wait and not enough keys are found;
    // a lookup held with "duva.timeout" gives the time expire() is to
    // answer it at, any other nothing.
    std::optional<Clock::time_point> lookup(const duva_proc_t &proc, char **keys,
                                            const duva_info_t info[], size_t ninfo,
                                            duva_lookup_cbfunc_t cbfunc, void *cbdata,
                                            Clock::time_point now, std::vector<Answer> *due);

    // Answers DUVA_ERR_TIMEOUT every held lookup whose time is up at now.
    std::vector<Answer> expire(Clock::time_point now);
    // The earliest time a held lookup's time is up; nothing when none waits
    // for a time.
    std::optional<Clock::time_point> next_expiry();

    // Answers DUVA_ERR_NOT_FOUND every lookup proc left held.
    std::vector<Answer> withdraw(const duva_proc_t &proc);

    // How many lookups are held.
    size_t held();

    // Withdraws the keys proc published (keys NULL or empty: all it
    // published). A key nobody holds fails the request with
    // DUVA_ERR_NOT_FOUND, a key another process published with
    // DUVA_ERR_NO_PERMISSIONS; nothing is withdrawn then.
    duva_status_t unpublish(const duva_proc_t &proc, char **keys);

    // Answers every held lookup DUVA_ERR_NOT_FOUND.
    std::vector<Answer> drain();

    // The "duva.euid" each key was published with (0: none), for tests:
    // "KEY=UID".
    std::vector<std::string> owners();

  private:
    struct Entry {
        duva_proc_t publisher{};
        uint8_t range = 0;
        uint8_t persistence = 0;
        std::optional<uint32_t> euid;
        duva_value_t value{};
    };
    struct Held {
        duva_proc_t requester{};
        std::vector<std::string> keys;
        size_t wanted = 0;
        std::optional<Clock::time_point> expiry;
        duva_lookup_cbfunc_t cbfunc = nullptr;
        void *cbdata = nullptr;
    };

    bool visible(const Entry &e, const duva_proc_t &to) const;
    // The give-back record of the read-once entry e published under key:
    // the attributes of a publish that puts e back as it was, e's value
    // moved there. False, e untouched, when there is no memory for it.
    static bool give_back_record(const std::string &key, Entry *e, duva_pdata_t *out);
    // The answer to a lookup if it is due: all keys asked for found, or at
    // least wanted of them (0: any number when not waiting).
    bool try_answer(const Held &h, bool waiting, Answer *answer);
    // Answers and drops the held lookups pick chooses, with status.
    template <typename Pick> std::vector<Answer> end_held(duva_status_t status, Pick &&pick);
    // A requester as held_by_ counts it.
    using Requester = std::pair<std::string, uint32_t>;
    static Requester requester_of(const duva_proc_t &proc);
    // Drops the held lookup at it, counted off its requester's; the next.
    std::list<Held>::iterator drop_held(std::list<Held>::iterator it);

    std::mutex mu_;
    std::map<std::string, Entry> entries_;
    std::list<Held> held_;
    // How many lookups held_ holds for each requester that has any, so that
    // a new one is checked against the bound without going through all.
    std::map<Requester, size_t> held_by_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_STORE_H */
