/*
 * The slots of the stand-in host's table that span nodes (set_relay): so
 * that a job over several nodes behaves as it would on one,
 *  - publish, lookup and unpublish act on the first node's store: another
 *    node sends each request there and completes its server's request
 *    with the answer, and a lookup that waits waits there;
 *  - an event this node's server hands the host for more than the node
 *    is raised to every other node's server too, marked so that it is
 *    raised there only;
 *  - a group construct or destruct completes once every node with members
 *    has gathered its own (the first node gives the group its context
 *    identifier, and every node gets every node's endpoint data).
 * What travels between the hosts is packed with the library's data calls.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duva.h"
#include "duva_attributes.h"
#include "duva_data.h"
#include "host_table.h"

namespace duva_host
{

namespace
{

// The requests another node sends the first node.
enum : uint32_t { kPublish = 1, kLookup = 2, kUnpublish = 3 };

// Marks an event raised here for another node's server: it is not passed
// on again.
constexpr const char *kRelayedKey = "duva_host.relayed";

// More entries than any request holds: a count above it is refused
// rather than allocated.
constexpr size_t kMaxEntries = 64 * 1024;

// A buffer of packed data, written or read in order.
class Packed
{
  public:
    Packed() { memset(&buf_, 0, sizeof(buf_)); }
    explicit Packed(const std::string &bytes) : Packed()
    {
        duva_byte_object_t bo;
        bo.bytes = const_cast<char *>(bytes.data());
        bo.size = bytes.size();
        ok_ = bytes.empty() || DUVA_SUCCESS == DUVa_Data_embed(&buf_, &bo);
    }
    Packed(const Packed &) = delete;
    Packed &operator=(const Packed &) = delete;
    ~Packed() { free(buf_.base_ptr); }

    void put(const void *src, size_t n, duva_data_type_t type)
    {
        ok_ = ok_ && DUVA_SUCCESS == DUVa_Data_pack(nullptr, &buf_, const_cast<void *>(src),
                                                    static_cast<int32_t>(n), type);
    }
    void put_count(size_t n) { put(&n, 1, DUVA_SIZE); }
    void get(void *dest, size_t n, duva_data_type_t type)
    {
        if (!ok_ || 0 == n) {
            return;
        }
        auto got = static_cast<int32_t>(n);
        ok_ = DUVA_SUCCESS == DUVa_Data_unpack(nullptr, &buf_, dest, &got, type) &&
              static_cast<size_t>(got) == n;
    }
    size_t get_count()
    {
        size_t n = 0;
        get(&n, 1, DUVA_SIZE);
        ok_ = ok_ && n <= kMaxEntries;
        return ok_ ? n : 0;
    }
    bool ok() const { return ok_; }
    // The bytes packed so far.
    std::string bytes()
    {
        duva_byte_object_t bo = {nullptr, 0};
        if (!ok_ || DUVA_SUCCESS != DUVa_Data_unload(&buf_, &bo)) {
            return std::string();
        }
        std::string out(bo.bytes, bo.size);
        free(bo.bytes);
        return out;
    }

  private:
    duva_data_buffer_t buf_;
    bool ok_ = true;
};

// Attributes, keys and records read from a request: they own what the
// reads allocated.
struct Infos {
    std::vector<duva_info_t> v;
    Infos() = default;
    Infos(const Infos &) = delete;
    Infos &operator=(const Infos &) = delete;
    ~Infos()
    {
        for (duva_info_t &i : v) {
            duva_value_destruct(&i.value);
        }
    }
    void read(Packed &in)
    {
        v.resize(in.get_count());
        if (!v.empty()) {
            memset(v.data(), 0, v.size() * sizeof(duva_info_t));
            in.get(v.data(), v.size(), DUVA_INFO);
        }
    }
    duva_info_t *data() { return v.empty() ? nullptr : v.data(); }
};

struct Keys {
    std::vector<char *> v; // ended by a null pointer
    Keys() = default;
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
    ~Keys()
    {
        for (char *k : v) {
            free(k);
        }
    }
    void read(Packed &in)
    {
        v.assign(in.get_count() + 1, nullptr);
        in.get(v.data(), v.size() - 1, DUVA_STRING);
        if (!in.ok()) {
            std::fill(v.begin(), v.end(), nullptr);
        }
    }
};

size_t count_keys(char **keys)
{
    size_t n = 0;
    while (nullptr != keys && nullptr != keys[n]) {
        ++n;
    }
    return n;
}

void pack_keys(Packed &out, char **keys)
{
    const size_t n = count_keys(keys);
    out.put_count(n);
    if (0 < n) {
        out.put(keys, n, DUVA_STRING);
    }
}

void pack_infos(Packed &out, const duva_info_t info[], size_t ninfo)
{
    const size_t n = (nullptr == info) ? 0 : ninfo;
    out.put_count(n);
    if (0 < n) {
        out.put(info, n, DUVA_INFO);
    }
}

// A lookup another node asked for: its answer is packed and sent back.
void answer_remote_lookup(duva_status_t status, duva_pdata_t data[], size_t ndata, void *cbdata)
{
    std::unique_ptr<Relay::Respond> respond(static_cast<Relay::Respond *>(cbdata));
    Packed out;
    const size_t n = (nullptr == data) ? 0 : ndata;
    out.put_count(n);
    if (0 < n) {
        out.put(data, n, DUVA_PDATA);
    }
    (*respond)(out.ok() ? status : DUVA_ERR_NOMEM, out.bytes());
}

// The status the server gave its part of a collective ("duva.loc.col.st").
duva_status_t part_status(const duva_info_t info[], size_t ninfo)
{
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (0 == strncmp(info[n].key, DUVA_LOCAL_COLLECTIVE_STATUS, DUVA_MAX_KEYLEN) &&
            DUVA_STATUS == info[n].value.type) {
            return info[n].value.data.status;
        }
    }
    return DUVA_SUCCESS;
}

bool has_key(const duva_info_t info[], size_t ninfo, const char *key)
{
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (0 == strncmp(info[n].key, key, DUVA_MAX_KEYLEN)) {
            return true;
        }
    }
    return false;
}

// The answer to a group operation, freed once the library releases it.
struct GroupAnswer {
    std::vector<duva_info_t> info;
    ~GroupAnswer()
    {
        for (duva_info_t &i : info) {
            duva_value_destruct(&i.value);
        }
    }
};

} // namespace

void HostTable::set_relay(Relay *relay)
{
    relay_ = relay;
    if (nullptr == relay) {
        return;
    }
    if (0 == relay->node()) {
        relay->set_request_handler(
            [this](uint32_t op, const std::string &data, Relay::Respond respond) {
                serve_node(op, data, std::move(respond));
            });
    }
    relay->set_event_handler([](const std::string &packed) { raise_from_node(packed); });
}

bool HostTable::across_nodes() const
{
    return nullptr != relay_ && OpsMode::later == mode_;
}

bool HostTable::asks_first_node() const
{
    return across_nodes() && 0 != relay_->node();
}

// The first node: a request of another node, served from the store as
// its own are.
void HostTable::serve_node(uint32_t op, const std::string &data, Relay::Respond respond)
{
    Packed in(data);
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    in.get(&proc, 1, DUVA_PROC);
    Keys keys;
    Infos info;
    if (kLookup == op || kUnpublish == op) {
        keys.read(in);
    }
    if (kPublish == op || kLookup == op) {
        info.read(in);
    }
    if (!in.ok() || (kPublish != op && kLookup != op && kUnpublish != op)) {
        respond(DUVA_ERR_BAD_PARAM, std::string());
        return;
    }
    std::vector<PublishStore::Answer> due;
    if (kPublish == op) {
        const duva_status_t rc = store_.publish(proc, info.data(), info.v.size(), &due);
        run_answers(std::move(due));
        respond(rc, std::string());
    } else if (kLookup == op) {
        auto *held = new Relay::Respond(std::move(respond));
        store_.lookup(proc, keys.v.data(), info.data(), info.v.size(), answer_remote_lookup, held,
                      &due);
        run_answers(std::move(due));
    } else {
        respond(store_.unpublish(proc, keys.v.data()), std::string());
    }
}

duva_status_t HostTable::publish_on_first(const duva_proc_t *proc, const duva_info_t info[],
                                          size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    Packed out;
    out.put(proc, 1, DUVA_PROC);
    pack_infos(out, info, ninfo);
    if (!out.ok()) {
        return DUVA_ERR_NOMEM;
    }
    relay_->ask_first(kPublish, out.bytes(),
                      [cbfunc, cbdata](duva_status_t status, const std::string &) {
                          if (nullptr != cbfunc) {
                              cbfunc(status, cbdata);
                          }
                      });
    return DUVA_SUCCESS;
}

duva_status_t HostTable::unpublish_on_first(const duva_proc_t *proc, char **keys,
                                            duva_op_cbfunc_t cbfunc, void *cbdata)
{
    Packed out;
    out.put(proc, 1, DUVA_PROC);
    pack_keys(out, keys);
    if (!out.ok()) {
        return DUVA_ERR_NOMEM;
    }
    relay_->ask_first(kUnpublish, out.bytes(),
                      [cbfunc, cbdata](duva_status_t status, const std::string &) {
                          if (nullptr != cbfunc) {
                              cbfunc(status, cbdata);
                          }
                      });
    return DUVA_SUCCESS;
}

duva_status_t HostTable::lookup_on_first(const duva_proc_t *proc, char **keys,
                                         const duva_info_t info[], size_t ninfo,
                                         duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    Packed out;
    out.put(proc, 1, DUVA_PROC);
    pack_keys(out, keys);
    pack_infos(out, info, ninfo);
    if (!out.ok()) {
        return DUVA_ERR_NOMEM;
    }
    relay_->ask_first(kLookup, out.bytes(),
                      [cbfunc, cbdata](duva_status_t status, const std::string &data) {
                          Packed in(data);
                          std::vector<duva_pdata_t> found(
                              DUVA_ERR_LOST_CONNECTION == status ? 0 : in.get_count());
                          if (!found.empty()) {
                              memset(found.data(), 0, found.size() * sizeof(duva_pdata_t));
                              in.get(found.data(), found.size(), DUVA_PDATA);
                          }
                          if (!in.ok()) {
                              status = DUVA_ERR_UNPACK_FAILURE;
                          }
                          cbfunc(status, (found.empty() || !in.ok()) ? nullptr : found.data(),
                                 in.ok() ? found.size() : 0, cbdata);
                          for (duva_pdata_t &pd : found) {
                              duva_value_destruct(&pd.value);
                          }
                      });
    return DUVA_SUCCESS;
}

void HostTable::event_to_nodes(duva_status_t code, const duva_proc_t *source,
                               duva_data_range_t range, const duva_info_t info[], size_t ninfo)
{
    // Events for the host itself or for this node alone stay here; one the
    // host raised for another node stops there.
    if (!across_nodes() || DUVA_RANGE_RM == range || DUVA_RANGE_LOCAL == range ||
        DUVA_RANGE_PROC_LOCAL == range || has_key(info, ninfo, kRelayedKey)) {
        return;
    }
    duva_proc_t src;
    memset(&src, 0, sizeof(src));
    if (nullptr != source) {
        src = *source;
    }
    Packed out;
    out.put(&src, 1, DUVA_PROC);
    out.put(&code, 1, DUVA_STATUS);
    out.put(&range, 1, DUVA_DATA_RANGE);
    pack_infos(out, info, ninfo);
    if (out.ok()) {
        relay_->send_event(out.bytes());
    }
}

// Another node's event, raised to this node's server with its source.
void HostTable::raise_from_node(const std::string &packed)
{
    Packed in(packed);
    duva_proc_t source;
    memset(&source, 0, sizeof(source));
    duva_status_t code = DUVA_SUCCESS;
    duva_data_range_t range = DUVA_RANGE_UNDEF;
    in.get(&source, 1, DUVA_PROC);
    in.get(&code, 1, DUVA_STATUS);
    in.get(&range, 1, DUVA_DATA_RANGE);
    Infos info;
    info.read(in);
    if (!in.ok()) {
        return;
    }
    duva_info_t mark;
    memset(&mark, 0, sizeof(mark));
    snprintf(mark.key, sizeof(mark.key), "%s", kRelayedKey);
    mark.value.type = DUVA_BOOL;
    mark.value.data.flag = true;
    info.v.push_back(mark);
    // The server copies what it keeps before the call returns.
    (void) DUVa_Notify_event(code, &source, range, info.data(), info.v.size(), nullptr, nullptr);
}

duva_status_t HostTable::group_across(duva_group_operation_t op, const char *grp,
                                      const duva_proc_t procs[], size_t nprocs,
                                      const duva_info_t directives[], size_t ndirs,
                                      duva_info_cbfunc_t cbfunc, void *cbdata)
{
    const bool construct = DUVA_GROUP_CONSTRUCT == op;
    // The key is the same on every node whatever order the members came
    // in.
    std::vector<std::string> names;
    for (size_t n = 0; n < nprocs && nullptr != procs; ++n) {
        names.push_back(std::string(procs[n].nspace) + ":" + std::to_string(procs[n].rank));
    }
    std::sort(names.begin(), names.end());
    std::string key =
        std::string(construct ? "construct " : "destruct ") + (nullptr == grp ? "" : grp);
    for (const std::string &n : names) {
        key += " " + n;
    }
    bool want_ctxid = false;
    std::string endpoints;
    for (size_t n = 0; construct && n < ndirs && nullptr != directives; ++n) {
        const duva_info_t &d = directives[n];
        if (0 == strncmp(d.key, DUVA_GROUP_ASSIGN_CONTEXT_ID, DUVA_MAX_KEYLEN)) {
            want_ctxid =
                DUVA_UNDEF == d.value.type || (DUVA_BOOL == d.value.type && d.value.data.flag);
        } else if (0 == strncmp(d.key, DUVA_GROUP_ENDPT_DATA, DUVA_MAX_KEYLEN) &&
                   DUVA_BYTE_OBJECT == d.value.type && nullptr != d.value.data.bo.bytes) {
            endpoints.assign(d.value.data.bo.bytes, d.value.data.bo.size);
        }
    }
    const bool had_endpoints = !endpoints.empty();
    auto done = [cbfunc, cbdata, construct, had_endpoints](duva_status_t status, uint64_t ctxid,
                                                           const std::string &all) {
        auto answer = std::make_shared<GroupAnswer>();
        if (construct && 0 != ctxid) {
            duva_info_t out;
            memset(&out, 0, sizeof(out));
            snprintf(out.key, sizeof(out.key), "%s", DUVA_GROUP_CONTEXT_ID);
            out.value.type = DUVA_UINT32;
            out.value.data.uint32 = static_cast<uint32_t>(ctxid);
            answer->info.push_back(out);
        }
        if (construct && had_endpoints && !all.empty()) {
            duva_info_t out;
            memset(&out, 0, sizeof(out));
            snprintf(out.key, sizeof(out.key), "%s", DUVA_GROUP_ENDPT_DATA);
            out.value.type = DUVA_BYTE_OBJECT;
            out.value.data.bo.bytes = static_cast<char *>(malloc(all.size()));
            if (nullptr != out.value.data.bo.bytes) {
                memcpy(out.value.data.bo.bytes, all.data(), all.size());
                out.value.data.bo.size = all.size();
                answer->info.push_back(out);
            }
        }
        auto *held = new std::shared_ptr<GroupAnswer>(answer);
        cbfunc(
            status, answer->info.empty() ? nullptr : answer->info.data(), answer->info.size(),
            cbdata, [](void *p) { delete static_cast<std::shared_ptr<GroupAnswer> *>(p); }, held);
    };
    if (!relay_->group(key, procs, nprocs, want_ctxid, part_status(directives, ndirs),
                       std::move(endpoints), std::move(done))) {
        return DUVA_ERR_LOST_CONNECTION;
    }
    return DUVA_SUCCESS;
}

duva_status_t HostTable::fence_across(const duva_proc_t procs[], size_t nprocs,
                                      const duva_info_t info[], size_t ninfo, char *data,
                                      size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    return relay_->fence(procs, nprocs, part_status(info, ninfo), data, ndata, cbfunc, cbdata);
}

void HostTable::client_left(const duva_proc_t *proc)
{
    if (nullptr == proc) {
        return;
    }
    std::string nspace;
    {
        std::lock_guard<std::mutex> g(record_mu_);
        nspace = nspace_;
    }
    if (nullptr != relay_ && nspace == proc->nspace) {
        relay_->rank_gone(proc->rank);
    }
}

} // namespace duva_host
