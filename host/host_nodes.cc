/*
 * The slots of the stand-in host's table that span nodes (set_relay): so
 * that a job over several nodes behaves as it would on one,
 *  - publish, lookup and unpublish act on the first node's store: another
 *    node sends each request there and completes its server's request
 *    with the answer, and a lookup that waits waits there (its time-out
 *    too), until the node whose server lost its requester withdraws it;
 *    an answer carries its give-back records (host_store.h) to the
 *    requester's node, whose server hands them back, should the answer
 *    not reach its requester, as a publish that goes to the first node;
 *    the first node keeps them too until that node says where the answer
 *    went, and puts them back itself when the node is lost first;
 *  - an event this node's server hands the host for more than the node
 *    is raised to every other node's server too, marked so that it is
 *    raised there only;
 *  - a group construct or destruct completes once every node with members
 *    has gathered its own (the first node gives the group its context
 *    identifier, and every node gets every node's endpoint data);
 *  - so does a connect or disconnect, with the status of the first node
 *    whose part failed;
 *  - the first node numbers the jobs every node spawns, so that each
 *    spawned job's namespace is the job's only one of that name.
 * What travels between the hosts is packed as host_payload.h says.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duva.h"
#include "duva_attributes.h"
#include "host_payload.h"
#include "host_table.h"

namespace duva_host
{

namespace
{

// Marks an event raised here for another node's server: it is not passed
// on again.
constexpr const char *kRelayedKey = "duva_host.relayed";

bool is_give_back(const duva_pdata_t &rec)
{
    return 0 == strncmp(rec.key, DUVA_LOOKUP_GIVE_BACK, DUVA_MAX_KEYLEN);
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

// What names a collective's rounds among the nodes: what and its members,
// the same on every node whatever order the members came in.
std::string round_key(std::string what, const duva_proc_t procs[], size_t nprocs)
{
    std::vector<std::string> names;
    for (size_t n = 0; n < nprocs && nullptr != procs; ++n) {
        names.push_back(std::string(procs[n].nspace) + ":" + std::to_string(procs[n].rank));
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        what += " " + n;
    }
    return what;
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

// A lookup another node asked for.
struct HostTable::RemoteLookup {
    HostTable *table;
    NodeRequests::Respond respond;
};

// The answer to a lookup another node asked for is packed and sent back;
// one that took keys to be read once keeps its give-back records, which
// put the keys back should the asking node be lost before it says where
// the answer went.
void HostTable::answer_remote_lookup(duva_status_t status, duva_pdata_t data[], size_t ndata,
                                     void *cbdata)
{
    std::unique_ptr<RemoteLookup> asked(static_cast<RemoteLookup *>(cbdata));
    std::string packed = pack_records(data, ndata);
    const duva_status_t rc = packed.empty() ? DUVA_ERR_NOMEM : status;
    std::vector<duva_pdata_t> taken;
    for (size_t n = 0; n < ndata && nullptr != data; ++n) {
        if (is_give_back(data[n])) {
            taken.push_back(data[n]);
        }
    }
    Action undo;
    if (!taken.empty()) {
        std::string records = pack_records(taken.data(), taken.size());
        HostTable *table = asked->table;
        undo = [table, records = std::move(records)] { table->put_back(records); };
    }
    asked->respond(rc, std::move(packed), std::move(undo));
}

// Publishes the keys of each give-back record of records (packed) again
// as they were published, as the server does with an answer that does not
// reach its requester.
void HostTable::put_back(const std::string &records)
{
    NodeRecords recs;
    if (!unpack_records(records, &recs)) {
        return;
    }
    std::vector<PublishStore::Answer> due;
    for (const duva_pdata_t &rec : recs.recs) {
        const duva_data_array_t *arr = rec.value.data.darray;
        if (!is_give_back(rec) || DUVA_DATA_ARRAY != rec.value.type || nullptr == arr ||
            DUVA_INFO != arr->type || nullptr == arr->array) {
            continue;
        }
        // Published again meanwhile (DUVA_ERR_DUPLICATE_KEY), say: the newer
        // data stands.
        (void) store_.publish(rec.proc, static_cast<const duva_info_t *>(arr->array), arr->size,
                              &due);
    }
    run_answers(std::move(due));
}

void HostTable::set_relay(Relay *relay)
{
    relay_ = relay;
    if (nullptr == relay) {
        return;
    }
    if (0 == relay->link.node()) {
        relay->requests.set_request_handler(
            [this](uint32_t op, const std::string &data, NodeRequests::Respond respond) {
                serve_node(op, data, std::move(respond));
            });
    } else if (across_nodes()) {
        // The first node numbers the jobs every node spawns, so that no
        // two of them share a namespace.
        spawner_.set_numberer([this](Spawner::Number answer) {
            ask_first(kSpawnNumberRequest, nullptr, nullptr, nullptr, 0,
                      [answer](duva_status_t status, const std::string &data, uint32_t) {
                          uint32_t number = 0;
                          if (DUVA_SUCCESS == status && !unpack_number(data, &number)) {
                              status = DUVA_ERR_UNPACK_FAILURE;
                          }
                          answer(status, number);
                      });
        });
    }
    relay->events.set_event_handler([](const std::string &packed) { raise_from_node(packed); });
}

bool HostTable::across_nodes() const
{
    return nullptr != relay_ && OpsMode::later == mode_;
}

bool HostTable::asks_first_node() const
{
    return across_nodes() && 0 != relay_->link.node();
}

// The first node: a request of another node, served from the store as
// its own are.
void HostTable::serve_node(uint32_t op, const std::string &data, NodeRequests::Respond respond)
{
    NodeRequest req;
    if (!unpack_request(op, data, &req)) {
        respond(DUVA_ERR_BAD_PARAM, std::string(), nullptr);
        return;
    }
    duva_info_t *info = req.info.empty() ? nullptr : req.info.data();
    std::vector<PublishStore::Answer> due;
    if (kPublishRequest == op) {
        const duva_status_t rc = store_.publish(req.proc, info, req.info.size(), &due);
        run_answers(std::move(due));
        respond(rc, std::string(), nullptr);
    } else if (kLookupRequest == op) {
        auto *held = new RemoteLookup{this, std::move(respond)};
        store_lookup(req.proc, req.keys.data(), info, req.info.size(), answer_remote_lookup, held);
    } else if (kCancelRequest == op) {
        withdraw_lookups(req.proc);
        respond(DUVA_SUCCESS, std::string(), nullptr);
    } else if (kSpawnNumberRequest == op) {
        std::string number = pack_number(spawner_.take_number());
        const duva_status_t rc = number.empty() ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
        respond(rc, std::move(number), nullptr);
    } else {
        respond(store_.unpublish(req.proc, req.keys.data()), std::string(), nullptr);
    }
}

// Sends a request to the first node; done gets its status and answer.
void HostTable::ask_first(uint32_t op, const duva_proc_t *proc, char **keys,
                          const duva_info_t info[], size_t ninfo, NodeRequests::ReplyFn done)
{
    duva_proc_t who;
    memset(&who, 0, sizeof(who));
    if (nullptr != proc) {
        who = *proc;
    }
    std::string packed = pack_request(op, who, keys, info, ninfo);
    if (packed.empty()) {
        done(DUVA_ERR_NOMEM, std::string(), 0);
        return;
    }
    relay_->requests.ask_first(op, std::move(packed), std::move(done));
}

duva_status_t HostTable::publish_on_first(const duva_proc_t *proc, const duva_info_t info[],
                                          size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    ask_first(kPublishRequest, proc, nullptr, info, ninfo,
              [cbfunc, cbdata](duva_status_t status, const std::string &, uint32_t) {
                  if (nullptr != cbfunc) {
                      cbfunc(status, cbdata);
                  }
              });
    return DUVA_SUCCESS;
}

duva_status_t HostTable::unpublish_on_first(const duva_proc_t *proc, char **keys,
                                            duva_op_cbfunc_t cbfunc, void *cbdata)
{
    ask_first(kUnpublishRequest, proc, keys, nullptr, 0,
              [cbfunc, cbdata](duva_status_t status, const std::string &, uint32_t) {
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
    ask_first(kLookupRequest, proc, keys, info, ninfo,
              [this, cbfunc, cbdata](duva_status_t status, const std::string &data, uint32_t id) {
                  // A refusal comes without records.
                  NodeRecords found;
                  if (!data.empty() && !unpack_records(data, &found)) {
                      status = DUVA_ERR_UNPACK_FAILURE;
                      found.recs.clear();
                  }
                  // The first node keeps what the answer took until it hears
                  // where the answer went.
                  if (std::any_of(found.recs.begin(), found.recs.end(), is_give_back)) {
                      relay_->requests.settle_on_first(cbdata, id);
                  }
                  cbfunc(status, found.recs.empty() ? nullptr : found.recs.data(),
                         found.recs.size(), cbdata);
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
    std::string packed = pack_event(code, src, range, info, ninfo);
    if (!packed.empty()) {
        relay_->events.send_event(std::move(packed));
    }
}

// Another node's event, raised to this node's server with its source.
void HostTable::raise_from_node(const std::string &packed)
{
    NodeEvent ev;
    if (!unpack_event(packed, &ev)) {
        return;
    }
    duva_info_t mark;
    memset(&mark, 0, sizeof(mark));
    snprintf(mark.key, sizeof(mark.key), "%s", kRelayedKey);
    mark.value.type = DUVA_BOOL;
    mark.value.data.flag = true;
    ev.info.push_back(mark);
    // The server copies what it keeps before the call returns.
    (void) DUVa_Notify_event(ev.code, &ev.source, ev.range, ev.info.data(), ev.info.size(), nullptr,
                             nullptr);
}

duva_status_t HostTable::group_across(duva_group_operation_t op, const char *grp,
                                      const duva_proc_t procs[], size_t nprocs,
                                      const duva_info_t directives[], size_t ndirs,
                                      duva_info_cbfunc_t cbfunc, void *cbdata)
{
    const bool construct = DUVA_GROUP_CONSTRUCT == op;
    const std::string key =
        round_key(std::string(construct ? "construct " : "destruct ") + (nullptr == grp ? "" : grp),
                  procs, nprocs);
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
    if (!relay_->collectives.group(key, procs, nprocs, want_ctxid, part_status(directives, ndirs),
                                   std::move(endpoints), std::move(done))) {
        return DUVA_ERR_LOST_CONNECTION;
    }
    return DUVA_SUCCESS;
}

duva_status_t HostTable::connect_across(bool connect, const duva_proc_t procs[], size_t nprocs,
                                        const duva_info_t info[], size_t ninfo,
                                        duva_op_cbfunc_t cbfunc, void *cbdata)
{
    // A round of the group operations' kind without a context identifier
    // or endpoint data: it ends once every node with members has handed
    // its own over, with the first failure among the nodes' parts (a
    // member that left: -52), as it would on one node.
    auto done = [cbfunc, cbdata](duva_status_t status, uint64_t, const std::string &) {
        if (nullptr != cbfunc) {
            cbfunc(status, cbdata);
        }
    };
    if (!relay_->collectives.group(round_key(connect ? "connect" : "disconnect", procs, nprocs),
                                   procs, nprocs, false, part_status(info, ninfo), std::string(),
                                   std::move(done))) {
        return DUVA_ERR_LOST_CONNECTION;
    }
    return DUVA_SUCCESS;
}

duva_status_t HostTable::fence_across(const duva_proc_t procs[], size_t nprocs,
                                      const duva_info_t info[], size_t ninfo, char *data,
                                      size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    return relay_->collectives.fence(procs, nprocs, part_status(info, ninfo), data, ndata, cbfunc,
                                     cbdata);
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
        relay_->collectives.rank_gone(proc->rank, true);
    }
}

} // namespace duva_host
