/*
 * Keeps published values in a map by key and parks lookups that cannot be answered yet in a list,
 * under one mutex. publish parses the directives, stores copies of the values, then retries the
 * parked lookups; lookup tries once and parks only a waiting request that falls short. Both go
 * through try_answer, which copies the visible records and takes read-once entries out of the map.
 * expire, withdraw and drain end parked lookups through end_held. Completions are packed into
 * closures that own their data, so the caller can run them after the lock is released. The private
 * helpers that touch the containers expect mu_ to be held already.
 */
#include "host_store.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "duva_attributes.h"
#include "duva_data.h"

namespace duva_host
{

namespace
{

// Read by publish and written by give_back_record, so a record given back passes through publish
// with its persistence intact.
constexpr const char *kPersistKey = "duva.persist";

bool key_is(const char *key, const char *want)
{
    return 0 == strncmp(key, want, DUVA_MAX_KEYLEN);
}

bool is_directive(const char *key)
{
    // 5 is the length of "duva.", so "duva.range" matches while "duva" or "duvax" does not.
    // publish never stores a key with this prefix.
    return 0 == strncmp(key, "duva.", 5);
}

// A small unsigned attribute value, whatever integer type carries it.
bool read_u32(const duva_value_t &v, uint32_t *out)
{
    // Signed values below zero become 0, which lookup takes as "all keys" for a wait and "no
    // limit" for a timeout. False leaves *out untouched, and callers then keep their defaults.
    switch (v.type) {
    case DUVA_INT:
        *out = (v.data.integer < 0) ? 0 : static_cast<uint32_t>(v.data.integer);
        return true;
    case DUVA_UINT:
        *out = v.data.uint;
        return true;
    case DUVA_UINT8:
        *out = v.data.uint8;
        return true;
    case DUVA_UINT16:
        *out = v.data.uint16;
        return true;
    case DUVA_UINT32:
        *out = v.data.uint32;
        return true;
    case DUVA_INT32:
        *out = (v.data.int32 < 0) ? 0 : static_cast<uint32_t>(v.data.int32);
        return true;
    case DUVA_SIZE:
        *out = static_cast<uint32_t>(v.data.size);
        return true;
    case DUVA_DATA_RANGE:
        *out = v.data.range;
        return true;
    case DUVA_PERSIST:
        *out = v.data.persist;
        return true;
    default:
        return false;
    }
}

// A deep copy of src into *dest, through the library's public copy.
duva_status_t copy_value(duva_value_t *dest, const duva_value_t *src)
{
    void *made = nullptr;
    const duva_status_t rc = DUVa_Data_copy(&made, const_cast<duva_value_t *>(src), DUVA_VALUE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    *dest = *static_cast<duva_value_t *>(made);
    // Only the outer struct is freed: its contents were moved bitwise into *dest, which now owns
    // whatever they point to. Destructing it here would leave *dest with dangling pointers.
    free(made);
    return DUVA_SUCCESS;
}

bool same_proc(const duva_proc_t &a, const duva_proc_t &b)
{
    return a.rank == b.rank && 0 == strncmp(a.nspace, b.nspace, DUVA_MAX_NSLEN);
}

// Records handed to a lookup's completion, owned until it returns.
struct Found {
    std::vector<duva_pdata_t> recs;
    ~Found()
    {
        // The records are plain C structs, so the vector frees none of the memory their values
        // own; it has to be released one by one.
        for (duva_pdata_t &pd : recs) {
            duva_value_destruct(&pd.value);
        }
    }
};

} // namespace

bool PublishStore::visible(const Entry &e, const duva_proc_t &to) const
{
    const bool same_job = 0 == strncmp(e.publisher.nspace, to.nspace, DUVA_MAX_NSLEN);
    // A publisher's own job sees a DUVA_RANGE_LOCAL or DUVA_RANGE_NAMESPACE key, but only the
    // publishing process itself sees a DUVA_RANGE_PROC_LOCAL one. For example, rank 1 of the same
    // job finds the first two and not the third. Other ranges are open to all jobs.
    switch (e.range) {
    case DUVA_RANGE_PROC_LOCAL:
        return same_job && e.publisher.rank == to.rank;
    case DUVA_RANGE_LOCAL:
    case DUVA_RANGE_NAMESPACE:
        return same_job;
    default:
        return true;
    }
}

bool PublishStore::give_back_record(const std::string &key, Entry *e, duva_pdata_t *out)
{
    // Key, range and persistence take three slots; a fourth is added only when a user was
    // recorded, so an entry without one comes back without one.
    const size_t n = e->euid.has_value() ? 4 : 3;
    auto *arr = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    auto *info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
    if (nullptr == arr || nullptr == info) {
        free(arr);
        free(info);
        return false;
    }
    snprintf(info[0].key, sizeof(info[0].key), "%s", key.c_str());
    info[0].value = e->value;
    // The value now belongs to info[0]. Zeroing the entry's copy keeps the destruct that
    // try_answer runs on it next from freeing the same memory twice.
    memset(&e->value, 0, sizeof(e->value));
    snprintf(info[1].key, sizeof(info[1].key), "%s", DUVA_RANGE);
    info[1].value.type = DUVA_DATA_RANGE;
    info[1].value.data.range = e->range;
    snprintf(info[2].key, sizeof(info[2].key), "%s", kPersistKey);
    info[2].value.type = DUVA_PERSIST;
    info[2].value.data.persist = DUVA_PERSIST_FIRST_READ;
    if (e->euid.has_value()) {
        snprintf(info[3].key, sizeof(info[3].key), "%s", DUVA_USERID);
        info[3].value.type = DUVA_UINT32;
        info[3].value.data.uint32 = *e->euid;
    }
    // The last slot in use carries the end mark: index 3 with a user, index 2 without.
    info[n - 1].flags |= DUVA_INFO_ARRAY_END;
    arr->type = DUVA_INFO;
    arr->size = n;
    arr->array = info;
    memset(out, 0, sizeof(*out));
    // The original publisher is kept, so that a later unpublish by that process still matches the
    // restored key.
    out->proc = e->publisher;
    snprintf(out->key, sizeof(out->key), "%s", DUVA_LOOKUP_GIVE_BACK);
    out->value.type = DUVA_DATA_ARRAY;
    out->value.data.darray = arr;
    return true;
}

bool PublishStore::try_answer(const Held &h, bool waiting, Answer *answer)
{
    // Shared because std::function copies its closure: the copies of the answer refer to one set
    // of records, which is freed once, with the last of them.
    auto found = std::make_shared<Found>();
    std::vector<std::string> read_once;
    for (const std::string &k : h.keys) {
        auto it = entries_.find(k);
        // A key outside the requester's range is treated just like a missing one, so the answer
        // does not reveal that it exists.
        if (entries_.end() == it || !visible(it->second, h.requester)) {
            continue;
        }
        duva_pdata_t pd;
        memset(&pd, 0, sizeof(pd));
        pd.proc = it->second.publisher;
        snprintf(pd.key, sizeof(pd.key), "%s", k.c_str());
        if (DUVA_SUCCESS != copy_value(&pd.value, &it->second.value)) {
            // A value that could not be copied counts as not found, and since it is not yet listed
            // in read_once the entry stays in the store.
            continue;
        }
        found->recs.push_back(pd);
        if (DUVA_PERSIST_FIRST_READ == it->second.persistence) {
            read_once.push_back(k);
        }
    }
    // With three keys asked for, wanted 0 needs 3, wanted 2 needs 2, and wanted 5 is capped to 3,
    // as it could otherwise never be met. The test comes before anything is removed, so a lookup
    // that goes on waiting takes no read-once key. Give-back records are added later and do not
    // count towards it.
    const size_t need = (0 == h.wanted) ? h.keys.size() : std::min(h.wanted, h.keys.size());
    if (waiting && found->recs.size() < need) {
        return false;
    }
    // A key read once goes with the answer, which carries what puts it
    // back should the answer not reach its requester.
    for (const std::string &k : read_once) {
        auto it = entries_.find(k);
        // A lookup may name the same read-once key twice; the first pass has then already removed
        // it.
        if (entries_.end() == it) {
            continue;
        }
        duva_pdata_t back;
        if (give_back_record(k, &it->second, &back)) {
            found->recs.push_back(back);
        }
        duva_value_destruct(&it->second.value);
        entries_.erase(it);
    }
    const duva_status_t status = found->recs.empty() ? DUVA_ERR_NOT_FOUND : DUVA_SUCCESS;
    auto cbfunc = h.cbfunc;
    void *cbdata = h.cbdata;
    *answer = [found, status, cbfunc, cbdata] {
        cbfunc(status, found->recs.empty() ? nullptr : found->recs.data(), found->recs.size(),
               cbdata);
    };
    return true;
}

duva_status_t PublishStore::publish(const duva_proc_t &proc, const duva_info_t info[], size_t ninfo,
                                    std::vector<Answer> *due)
{
    // Directives are gathered first, so they apply to all keys of the request wherever they stand
    // in the array.
    Entry proto;
    proto.publisher = proc;
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        uint32_t v = 0;
        if (key_is(info[n].key, DUVA_RANGE) && read_u32(info[n].value, &v)) {
            proto.range = static_cast<uint8_t>(v);
        } else if (key_is(info[n].key, kPersistKey) && read_u32(info[n].value, &v)) {
            proto.persistence = static_cast<uint8_t>(v);
        } else if (key_is(info[n].key, DUVA_USERID) && read_u32(info[n].value, &v)) {
            proto.euid = v;
        }
    }
    std::lock_guard<std::mutex> g(mu_);
    // A separate pass under the same lock, so that a duplicate is found before anything is stored.
    // Keys are unique across the whole store: one published by another job, even in a range the
    // caller cannot see, still counts.
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (!is_directive(info[n].key) &&
            0 != entries_.count(std::string(info[n].key, strnlen(info[n].key, DUVA_MAX_KEYLEN)))) {
            return DUVA_ERR_DUPLICATE_KEY;
        }
    }
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (is_directive(info[n].key)) {
            continue;
        }
        Entry e = proto;
        if (DUVA_SUCCESS != copy_value(&e.value, &info[n].value)) {
            continue;
        }
        entries_[std::string(info[n].key, strnlen(info[n].key, DUVA_MAX_KEYLEN))] = e;
    }
    // Held lookups are retried in order of arrival, so when several wait for one read-once key the
    // oldest that can be answered takes it and the later ones keep waiting.
    for (auto it = held_.begin(); it != held_.end();) {
        Answer a;
        if (try_answer(*it, true, &a)) {
            due->push_back(std::move(a));
            it = drop_held(it);
        } else {
            ++it;
        }
    }
    return DUVA_SUCCESS;
}

std::optional<PublishStore::Clock::time_point>
PublishStore::lookup(const duva_proc_t &proc, char **keys, const duva_info_t info[], size_t ninfo,
                     duva_lookup_cbfunc_t cbfunc, void *cbdata, Clock::time_point now,
                     std::vector<Answer> *due)
{
    Held h;
    h.requester = proc;
    h.cbfunc = cbfunc;
    h.cbdata = cbdata;
    for (size_t n = 0; nullptr != keys && nullptr != keys[n]; ++n) {
        h.keys.emplace_back(keys[n]);
    }
    bool waiting = false;
    uint32_t secs = 0;
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        uint32_t v = 0;
        if (key_is(info[n].key, DUVA_WAIT)) {
            waiting = true;
            // A wait value that is no integer gives 0, meaning all the keys.
            h.wanted = read_u32(info[n].value, &v) ? v : 0;
        } else if (key_is(info[n].key, DUVA_TIMEOUT) && read_u32(info[n].value, &v)) {
            secs = v;
        }
    }
    if (0 < secs) {
        h.expiry = now + std::chrono::seconds(secs);
    }
    // The lock is kept from the failed attempt until the lookup is in held_; a publish in between
    // would otherwise go unnoticed by it.
    std::lock_guard<std::mutex> g(mu_);
    Answer a;
    if (try_answer(h, waiting, &a)) {
        due->push_back(std::move(a));
        return std::nullopt;
    }
    // A requester not yet counted starts at 0 here and is raised to 1 below. The reference keeps
    // the count in step with held_, and drop_held is its counterpart.
    size_t &mine = held_by_[requester_of(proc)];
    if (kMaxHeldPerRequester <= mine) {
        due->emplace_back(
            [cbfunc, cbdata] { cbfunc(DUVA_ERR_OUT_OF_RESOURCE, nullptr, 0, cbdata); });
        return std::nullopt;
    }
    ++mine;
    held_.push_back(std::move(h));
    return held_.back().expiry;
}

PublishStore::Requester PublishStore::requester_of(const duva_proc_t &proc)
{
    return Requester(std::string(proc.nspace, strnlen(proc.nspace, DUVA_MAX_NSLEN)), proc.rank);
}

std::list<PublishStore::Held>::iterator PublishStore::drop_held(std::list<Held>::iterator it)
{
    const auto count = held_by_.find(requester_of(it->requester));
    // A count falling from 2 to 1 stays; from 1 to 0 its entry is erased, so held_by_ does not
    // grow with requesters that have gone. This must precede the erase below, which destroys the
    // requester it reads.
    if (held_by_.end() != count && 0 == --count->second) {
        held_by_.erase(count);
    }
    return held_.erase(it);
}

template <typename Pick>
std::vector<PublishStore::Answer> PublishStore::end_held(duva_status_t status, Pick &&pick)
{
    std::vector<Answer> due;
    for (auto it = held_.begin(); it != held_.end();) {
        if (!pick(*it)) {
            ++it;
            continue;
        }
        // Copied out before drop_held destroys the lookup they belong to.
        auto cbfunc = it->cbfunc;
        void *cbdata = it->cbdata;
        due.emplace_back([status, cbfunc, cbdata] { cbfunc(status, nullptr, 0, cbdata); });
        it = drop_held(it);
    }
    return due;
}

std::vector<PublishStore::Answer> PublishStore::expire(Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mu_);
    // The bound is inclusive, so a call made exactly at the time next_expiry gave does end that
    // lookup. Lookups without a timeout are passed over.
    return end_held(DUVA_ERR_TIMEOUT,
                    [now](const Held &h) { return h.expiry.has_value() && *h.expiry <= now; });
}

std::optional<PublishStore::Clock::time_point> PublishStore::next_expiry()
{
    std::optional<Clock::time_point> next;
    std::lock_guard<std::mutex> g(mu_);
    for (const Held &h : held_) {
        if (h.expiry.has_value() && (!next.has_value() || *h.expiry < *next)) {
            next = h.expiry;
        }
    }
    return next;
}

std::vector<PublishStore::Answer> PublishStore::withdraw(const duva_proc_t &proc)
{
    std::lock_guard<std::mutex> g(mu_);
    // Only lookups end here; keys the process published stay until they are unpublished, read once
    // or drained.
    return end_held(DUVA_ERR_NOT_FOUND,
                    [&proc](const Held &h) { return same_proc(h.requester, proc); });
}

size_t PublishStore::held()
{
    std::lock_guard<std::mutex> g(mu_);
    return held_.size();
}

duva_status_t PublishStore::unpublish(const duva_proc_t &proc, char **keys)
{
    auto mine = [&proc](const Entry &e) { return same_proc(e.publisher, proc); };
    std::lock_guard<std::mutex> g(mu_);
    // With no keys named this succeeds even when the process has published nothing.
    if (nullptr == keys || nullptr == keys[0]) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (mine(it->second)) {
                duva_value_destruct(&it->second.value);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        return DUVA_SUCCESS;
    }
    // Every key is checked before any goes: a request naming a key it may
    // not withdraw withdraws nothing.
    for (size_t n = 0; nullptr != keys[n]; ++n) {
        auto it = entries_.find(keys[n]);
        if (entries_.end() == it) {
            return DUVA_ERR_NOT_FOUND;
        }
        if (!mine(it->second)) {
            return DUVA_ERR_NO_PERMISSIONS;
        }
    }
    for (size_t n = 0; nullptr != keys[n]; ++n) {
        auto it = entries_.find(keys[n]);
        // Looked up again because a key named twice passes the check above both times but is gone
        // by its second turn here.
        if (entries_.end() != it) {
            duva_value_destruct(&it->second.value);
            entries_.erase(it);
        }
    }
    return DUVA_SUCCESS;
}

std::vector<PublishStore::Answer> PublishStore::drain()
{
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Answer> due = end_held(DUVA_ERR_NOT_FOUND, [](const Held &) { return true; });
    // Stored keys go too, not only the held lookups; clearing the map alone would not free what
    // the values own.
    for (auto &kv : entries_) {
        duva_value_destruct(&kv.second.value);
    }
    entries_.clear();
    return due;
}

std::vector<std::string> PublishStore::owners()
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(mu_);
    for (const auto &kv : entries_) {
        // A key published by user 1000 reads "KEY=1000"; one without a user looks the same as one
        // published by user 0.
        out.push_back(kv.first + "=" + std::to_string(kv.second.euid.value_or(0)));
    }
    return out;
}

} // namespace duva_host
