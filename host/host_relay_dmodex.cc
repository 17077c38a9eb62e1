#include "host_relay_dmodex.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host_payload.h"
#include "server/data/server_dmodex.h"

namespace duva_host
{

namespace
{

// The work the server's word that nobody waits for a direct-modex request
// goes to: one a process.
std::atomic<DirectModex *> dmodex_work{nullptr};

void dmodex_abandoned(void *cbdata)
{
    if (DirectModex *w = dmodex_work.load(); nullptr != w) {
        w->direct_modex_abandoned(cbdata);
    }
}

} // namespace

DirectModex::DirectModex(NodeLink &link) : link_(link)
{
    served_count_.assign(link_.nodes(), 0);
    link_.attach(this, {MsgType::dmodex_req, MsgType::dmodex_rep, MsgType::dmodex_end});
}

DirectModex::~DirectModex()
{
    DirectModex *self = this;
    if (dmodex_work.compare_exchange_strong(self, nullptr)) {
        duva_server_dmodex_abandoned = nullptr;
    }
}

void DirectModex::start()
{
    dmodex_work = this;
    duva_server_dmodex_abandoned = dmodex_abandoned;
}

duva_status_t DirectModex::direct_modex(const duva_proc_t *proc, const duva_info_t info[],
                                        size_t ninfo, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    if (nullptr == proc) {
        return DUVA_ERR_NOT_FOUND;
    }
    // The get's attributes go along: its key and time-out decide how long
    // the node that runs the process holds the request.
    std::string attributes = pack_attributes(info, ninfo);
    if (attributes.empty()) {
        return DUVA_ERR_NOMEM;
    }
    auto lk = link_.lock();
    if (link_.nspace() != proc->nspace || link_.nprocs() <= proc->rank) {
        return DUVA_ERR_NOT_FOUND; // no node runs it
    }
    const unsigned node = link_.owner(proc->rank);
    if (node == link_.node()) {
        return DUVA_ERR_NOT_FOUND; // this node's server holds what there is
    }
    if (link_.gone(node) || link_.stopping()) {
        link_.log("direct_modex for " + proc_text(*proc) + " fails: node " + std::to_string(node) +
                  " is gone");
        return DUVA_ERR_LOST_CONNECTION;
    }
    const uint32_t id = next_id_++;
    asked_[id] = Asked{node, cbfunc, cbdata, proc_text(*proc)};
    link_.log("direct_modex for " + proc_text(*proc) + " asked of node " + std::to_string(node));
    Message m;
    m.type = MsgType::dmodex_req;
    m.from = static_cast<uint16_t>(link_.node());
    m.to = static_cast<uint16_t>(node);
    m.a = id;
    m.b = proc->rank;
    m.text = proc->nspace;
    m.data = std::move(attributes);
    link_.send(std::move(m));
    return DUVA_SUCCESS;
}

void DirectModex::direct_modex_abandoned(void *cbdata)
{
    auto lk = link_.lock();
    for (auto it = asked_.begin(); it != asked_.end();) {
        if (it->second.cbdata != cbdata) {
            ++it;
            continue;
        }
        const Asked a = it->second;
        link_.log("direct_modex for " + a.what + " withdrawn: no requester waits");
        Message m;
        m.type = MsgType::dmodex_end;
        m.from = static_cast<uint16_t>(link_.node());
        m.to = static_cast<uint16_t>(a.owner);
        m.a = it->first;
        link_.send(std::move(m));
        // The server still hears once, to let go of what it kept for the
        // answer.
        link_.post([a] { complete_modex(a.cbfunc, a.cbdata, DUVA_ERR_NOT_FOUND, std::string()); });
        it = asked_.erase(it);
    }
}

namespace
{

// The process the asking server names as the one whose get made a request;
// empty when the attributes name none.
std::string requester_of(const NodeAttributes &attrs)
{
    std::string who;
    for (const duva_info_t &i : attrs.info) {
        if (0 == strncmp(i.key, DUVA_SERVER_DMODEX_REQUESTER, DUVA_MAX_KEYLEN) &&
            DUVA_PROC == i.value.type && nullptr != i.value.data.proc) {
            who = proc_text(*i.value.data.proc);
        }
    }
    return who;
}

} // namespace

// Another node's request: this node's server holds it as it holds a get of
// one of its processes, with the get's attributes that came along.
void DirectModex::serve(const Message &m, std::vector<Action> *actions)
{
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", m.text.c_str());
    proc.rank = m.b;
    // Attributes that cannot be read leave the get's defaults: all of the
    // process's data, and the default wait, counted against the asking
    // node's share for requests that name no process.
    auto attrs = std::make_shared<NodeAttributes>();
    if (!m.data.empty() && !unpack_attributes(m.data, attrs.get())) {
        attrs->info.clear();
    }
    const Requester requester(m.from, requester_of(*attrs));
    // A process asks for each process once or twice at a time, a few keys
    // at most: one that asks for far more has the rest answered only when
    // the data is there, as has a node that asks for more than its
    // processes could.
    const size_t per_process = 4u * link_.nprocs() + 64;
    const size_t node_procs = link_.first_rank(m.from + 1u) - link_.first_rank(m.from);
    size_t &by_requester = held_by_[requester];
    const bool may_hold =
        by_requester < per_process && served_count_[m.from] < per_process * (node_procs + 1);
    std::string who = "node " + std::to_string(m.from);
    if (!requester.second.empty()) {
        who += " (" + requester.second + ")";
    }
    if (may_hold) {
        ++by_requester;
        ++served_count_[m.from];
        link_.log("answering direct_modex for " + proc_text(proc) + " of " + who);
    } else {
        if (0 == by_requester) {
            held_by_.erase(requester);
        }
        link_.log("direct_modex for " + proc_text(proc) + " of " + who +
                  " is answered only if the data is there: its share of held requests is "
                  "taken");
    }
    const uint64_t tag = next_tag_++;
    auto owned = std::make_unique<Served>(
        Served{this, m.from, m.a, tag, proc_text(proc), requester.second, may_hold});
    Served *s = owned.get();
    served_[tag] = std::move(owned);
    actions->push_back([s, proc, attrs, may_hold] {
        const duva_status_t rc = duva_server_dmodex_hold(
            &proc, attrs->info.data(), attrs->info.size(), s->tag, may_hold, served_cbfunc, s);
        if (DUVA_SUCCESS != rc) {
            served_cbfunc(rc, nullptr, 0, s);
        }
    });
}

// The server holds s for a node that no longer waits for the answer.
void DirectModex::end_served(const Served &s, std::vector<Action> *actions)
{
    link_.log("withdrawing direct_modex for " + s.what + " of node " + std::to_string(s.asker));
    actions->push_back([tag = s.tag] { duva_server_dmodex_cancel(tag); });
}

void DirectModex::served_cbfunc(duva_status_t status, char *data, size_t ndata, void *cbdata)
{
    auto *s = static_cast<Served *>(cbdata);
    DirectModex *work = s->work;
    NodeLink &link = work->link_;
    Message m;
    m.type = MsgType::dmodex_rep;
    m.from = static_cast<uint16_t>(link.node());
    m.to = s->asker;
    m.a = s->id;
    m.b = static_cast<uint32_t>(status);
    if (nullptr != data && 0 < ndata) {
        m.data.assign(data, ndata);
    }
    const uint64_t tag = s->tag;
    auto lk = link.lock();
    link.log("answered direct_modex for " + s->what + " of node " + std::to_string(s->asker) +
             ": " + std::to_string(status));
    link.send(std::move(m));
    if (s->counted) {
        --work->served_count_[s->asker];
        auto it = work->held_by_.find(Requester(s->asker, s->requester));
        if (work->held_by_.end() != it && 0 == --it->second) {
            work->held_by_.erase(it);
        }
    }
    work->served_.erase(tag); // s with it
}

// ---- The link's hooks ----

void DirectModex::on_message(Message &m, std::vector<Action> *actions)
{
    switch (m.type) {
    case MsgType::dmodex_req:
        serve(m, actions);
        break;
    case MsgType::dmodex_end:
        for (const auto &[tag, s] : served_) {
            if (s->asker == m.from && s->id == m.a) {
                end_served(*s, actions);
                break;
            }
        }
        break;
    case MsgType::dmodex_rep: {
        auto it = asked_.find(m.a);
        if (asked_.end() == it || it->second.owner != m.from) {
            break;
        }
        const Asked a = it->second;
        asked_.erase(it);
        const auto status = static_cast<duva_status_t>(m.b);
        actions->push_back([a, status, data = std::move(m.data)] {
            complete_modex(a.cbfunc, a.cbdata, status, data);
        });
        break;
    }
    default:
        break;
    }
}

void DirectModex::on_node_lost(unsigned node, std::vector<Action> *actions)
{
    for (auto it = asked_.begin(); it != asked_.end();) {
        if (it->second.owner == node || 0 == node) {
            const Asked a = it->second;
            actions->push_back([a] {
                complete_modex(a.cbfunc, a.cbdata, DUVA_ERR_LOST_CONNECTION, std::string());
            });
            it = asked_.erase(it);
        } else {
            ++it;
        }
    }
    // Nobody waits for what the lost node asked of this one (every other
    // node is reached through node 0).
    for (const auto &[tag, s] : served_) {
        if (s->asker == node || 0 == node) {
            end_served(*s, actions);
        }
    }
}

void DirectModex::on_stop(std::vector<Action> *pending)
{
    for (auto &[id, a] : asked_) {
        pending->push_back([a = a] {
            complete_modex(a.cbfunc, a.cbdata, DUVA_ERR_LOST_CONNECTION, std::string());
        });
    }
    asked_.clear();
}

} // namespace duva_host
