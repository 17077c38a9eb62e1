/*
 * Sends requests from the other nodes to the first node and brings the answers back. On an asking
 * node, ask_first files a callback under a new id and on_message takes it out when the reply
 * comes. On the first node, serve hands the request to the handler, and an undo given with the
 * answer stays in kept_ until the asker's word or its loss takes it out. That word starts with
 * settle_on_first, which must file the lookup before lookup_settled is told of it. The link's lock
 * guards the maps, and callbacks go out as actions instead of running inside the hooks.
 */
#include "host_relay_requests.h"

#include <atomic>

#include "server/data/server_publish.h"

namespace duva_host
{

namespace
{

// The work the server's word on settled lookups goes to: one a process.
std::atomic<NodeRequests *> requests_work{nullptr};

void lookup_settled(void *cbdata, bool reached)
{
    if (NodeRequests *w = requests_work.load(); nullptr != w) {
        w->lookup_settled(cbdata, reached);
    }
}

} // namespace

NodeRequests::NodeRequests(NodeLink &link) : link_(link)
{
    link_.attach(this, {MsgType::request, MsgType::reply, MsgType::received});
}

NodeRequests::~NodeRequests()
{
    NodeRequests *self = this;
    // Fails when start never ran here or another object has since taken the place, so that
    // object's hook is left alone.
    if (requests_work.compare_exchange_strong(self, nullptr)) {
        duva_server_lookup_settled = nullptr;
    }
}

void NodeRequests::start()
{
    if (0 != link_.node()) {
        // Set before the hook, so that a call through the hook finds this object.
        requests_work = this;
        duva_server_lookup_settled = duva_host::lookup_settled;
    }
}

void NodeRequests::ask_first(uint32_t op, std::string data, ReplyFn done)
{
    auto lk = link_.lock();
    // After a loss on_node_lost has already emptied waiting_replies_, so a callback filed now
    // would never be called. It is posted instead, as the lock is held here.
    if (link_.gone(0) || link_.stopping()) {
        link_.post([done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string(), 0); });
        return;
    }
    const uint32_t id = next_id_++;
    // Filed before the request is sent, so that the reply finds it.
    waiting_replies_[id] = std::move(done);
    Message m;
    m.type = MsgType::request;
    m.from = static_cast<uint16_t>(link_.node());
    m.to = 0;
    m.a = id;
    m.b = op;
    m.data = std::move(data);
    link_.send(std::move(m));
}

void NodeRequests::settle_on_first(void *cbdata, uint32_t id)
{
    auto lk = link_.lock();
    if (!link_.gone(0)) {
        settling_[cbdata] = id;
    }
}

void NodeRequests::lookup_settled(void *cbdata, bool reached)
{
    auto lk = link_.lock();
    auto it = settling_.find(cbdata);
    // Lookups that settle_on_first did not file, or whose entries went with the first node, have
    // nothing to tell.
    if (settling_.end() == it) {
        return;
    }
    Message m;
    m.type = MsgType::received;
    m.from = static_cast<uint16_t>(link_.node());
    m.to = 0;
    m.a = it->second;
    m.b = reached ? 1 : 0;
    // A later lookup may come with the same cbdata, and must not be told under this id.
    settling_.erase(it);
    link_.send(std::move(m));
}

Action NodeRequests::put_back(uint16_t node, uint32_t id, Action undo)
{
    return [this, undo = std::move(undo),
            line = "the answer to request " + std::to_string(id) + " of node " +
                   std::to_string(node) + " took keys to be read once: they are back"] {
        undo();
        link_.log(line);
    };
}

void NodeRequests::serve(const Message &m, std::vector<Action> *actions)
{
    if (0 != link_.node() || !request_handler_) {
        return;
    }
    // Copied out of the frame, as the handler may answer from another thread long after it is
    // gone.
    const uint16_t asker = m.from;
    const uint32_t id = m.a;
    Respond respond = [this, asker, id](duva_status_t status, std::string data, Action undo) {
        Message rep;
        rep.type = MsgType::reply;
        rep.from = 0;
        rep.to = asker;
        rep.a = id;
        rep.b = static_cast<uint32_t>(status);
        rep.data = std::move(data);
        // The check for a lost asker and the filing in kept_ share one hold of the lock: a loss in
        // between would leave an undo that on_node_lost had already passed by.
        auto lk = link_.lock();
        if (undo && (link_.gone(asker) || link_.stopping())) {
            // Nobody can take the answer: what it took goes back now.
            link_.post(put_back(asker, id, std::move(undo)));
            return;
        }
        if (undo) {
            link_.log("the answer to request " + std::to_string(id) + " of node " +
                      std::to_string(asker) + " took keys to be read once: kept until it settles");
            kept_[{asker, id}] = std::move(undo);
        }
        link_.send(std::move(rep));
    };
    actions->push_back([this, op = m.b, data = m.data, respond = std::move(respond)] {
        request_handler_(op, data, respond);
    });
}

// ---- The link's hooks ----

void NodeRequests::on_message(Message &m, std::vector<Action> *actions)
{
    if (MsgType::request == m.type) {
        serve(m, actions);
        return;
    }
    // Either word drops the undo without running it: keys that reached their requester stay taken,
    // and running it after a give-back would put them back twice.
    if (MsgType::received == m.type) {
        // A give-back reached this node before this word, as a publish.
        if (0 == link_.node() && 0 < kept_.erase({m.from, m.a})) {
            link_.log("the answer to request " + std::to_string(m.a) + " of node " +
                      std::to_string(m.from) +
                      (0 != m.b ? " reached its requester" : " was given back"));
        }
        return;
    }
    // The entry is removed with the first reply, so a second one with the same id finds nothing
    // and is ignored.
    auto it = waiting_replies_.find(m.a);
    if (MsgType::reply != m.type || waiting_replies_.end() == it || 0 != m.from) {
        return;
    }
    ReplyFn done = std::move(it->second);
    waiting_replies_.erase(it);
    actions->push_back([done = std::move(done), status = static_cast<duva_status_t>(m.b),
                        data = std::move(m.data), id = m.a] { done(status, data, id); });
}

void NodeRequests::on_node_lost(unsigned node, std::vector<Action> *actions)
{
    if (0 == link_.node()) {
        // What the lost node's answers took and it never said reached its
        // requesters goes back.
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (it->first.first != node) {
                ++it;
                continue;
            }
            actions->push_back(put_back(node, it->first.second, std::move(it->second)));
            it = kept_.erase(it);
        }
        return;
    }
    if (0 != node) {
        return;
    }
    // What waits for the first node's answer has none coming.
    for (auto &[id, done] : waiting_replies_) {
        actions->push_back(
            [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string(), 0); });
    }
    // Emptied so that on_stop, coming after a loss, does not call the moved-out callbacks again.
    waiting_replies_.clear();
    settling_.clear();
}

void NodeRequests::on_stop(std::vector<Action> *pending)
{
    // No answer comes any more, as when the first node is lost; the first
    // node's store ends with the job.
    on_node_lost(0, pending);
    // On the first node this drops the remaining undos without running them.
    kept_.clear();
}

} // namespace duva_host
