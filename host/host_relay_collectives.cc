#include "host_relay_collectives.h"

#include <algorithm>
#include <cstdlib>

namespace duva_host
{

Collectives::Collectives(NodeLink &link) : link_(link)
{
    absent_.assign(link_.nodes(), false);
    absent_failed_.assign(link_.nodes(), false);
    link_.attach(this, {MsgType::fence, MsgType::absent, MsgType::group, MsgType::grouped});
}

std::vector<bool> Collectives::nodes_of(const duva_proc_t procs[], size_t nprocs) const
{
    std::vector<bool> needed(link_.nodes(), false);
    for (size_t i = 0; i < nprocs && nullptr != procs; ++i) {
        if ('\0' != procs[i].nspace[0] && link_.nspace() != procs[i].nspace) {
            continue; // a job of no node's: this node answers for itself
        }
        if (DUVA_RANK_WILDCARD == procs[i].rank) {
            std::fill(needed.begin(), needed.end(), true);
        } else if (procs[i].rank < link_.nprocs()) {
            needed[link_.owner(procs[i].rank)] = true;
        }
    }
    return needed;
}

// ---- Fences ----

duva_status_t Collectives::fence(const duva_proc_t procs[], size_t nprocs, duva_status_t status,
                                 char *data, size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    std::string blob(nullptr == data ? "" : data, nullptr == data ? 0 : ndata);
    free(data);
    auto lk = link_.lock();
    const unsigned self = link_.node();
    // The participant set names the round; its nodes are the owners of its
    // ranks (every node for the whole job).
    std::vector<std::string> names;
    for (size_t i = 0; i < nprocs; ++i) {
        names.push_back(proc_text(procs[i]));
    }
    std::vector<bool> needed = nodes_of(procs, nprocs);
    needed[self] = true;
    std::sort(names.begin(), names.end());
    std::string set;
    for (const std::string &n : names) {
        set += n + ",";
    }
    // Every node counts this call as a round of the set, also when it
    // fails here: the next fence of the set is matched with the others'
    // next one, and what they sent for this one is not kept.
    const uint32_t seq = next_round_[set]++;
    const std::string key = set + "#" + std::to_string(seq);
    for (unsigned j = 0; j < link_.nodes(); ++j) {
        if (needed[j] && link_.gone(j)) {
            link_.log("fence of " + set + " fails: node " + std::to_string(j) + " is gone");
            rounds_.erase(key);
            return DUVA_ERR_LOST_CONNECTION;
        }
    }
    if (link_.stopping()) {
        rounds_.erase(key);
        return DUVA_ERR_LOST_CONNECTION;
    }
    Round &r = rounds_[key];
    r.parts.resize(link_.nodes());
    r.status.resize(link_.nodes(), DUVA_SUCCESS);
    r.needed = needed;
    r.parts[self] = blob;
    r.status[self] = status;
    r.cbfunc = cbfunc;
    r.cbdata = cbdata;
    link_.log("fence of " + set + " round " + std::to_string(seq) + ": " +
              std::to_string(blob.size()) + " bytes from this node" +
              (DUVA_SUCCESS == status ? "" : ", status " + std::to_string(status)));
    for (unsigned j = 0; j < link_.nodes(); ++j) {
        if (needed[j] && j != self) {
            Message m;
            m.type = MsgType::fence;
            m.from = static_cast<uint16_t>(self);
            m.to = static_cast<uint16_t>(j);
            m.a = seq;
            m.b = static_cast<uint32_t>(status);
            m.text = set;
            m.data = blob;
            link_.send(std::move(m));
        }
    }
    std::vector<Action> actions;
    check_round(key, &actions);
    link_.post(std::move(actions));
    return DUVA_SUCCESS;
}

void Collectives::check_round(const std::string &key, std::vector<Action> *actions)
{
    auto it = rounds_.find(key);
    if (rounds_.end() == it || nullptr == it->second.cbfunc) {
        return;
    }
    Round &r = it->second;
    std::string all;
    // A node that left a participant out, or whose processes are all gone,
    // makes the fence a partial one everywhere, as one node's server makes
    // it when a participant of its own left.
    bool partial = false;
    for (unsigned j = 0; j < link_.nodes(); ++j) {
        if (!r.needed[j]) {
            continue;
        }
        if (r.parts[j]) {
            all += *r.parts[j];
            partial = partial || DUVA_SUCCESS != r.status[j];
        } else if (absent_[j]) {
            partial = partial || absent_failed_[j];
        } else {
            return;
        }
    }
    const duva_status_t status = partial ? DUVA_ERR_PARTIAL_SUCCESS : DUVA_SUCCESS;
    link_.log("fence " + key + " complete: " + std::to_string(all.size()) + " bytes" +
              (partial ? ", partial" : ""));
    actions->push_back([cbfunc = r.cbfunc, cbdata = r.cbdata, status, all = std::move(all)] {
        complete_modex(cbfunc, cbdata, status, all);
    });
    rounds_.erase(it);
}

// A fence part of another node: the round completes once every node it
// needs has sent one.
void Collectives::deliver_fence(Message &m, std::vector<Action> *actions)
{
    const std::string key = m.text + "#" + std::to_string(m.a);
    if (rounds_.end() == rounds_.find(key)) {
        if (absent_[m.from] || absent_[link_.node()]) {
            // A part that came after its node said it was gone: the round
            // went on without it. Or this node's processes are all gone,
            // and it joins no round any more.
            return;
        }
        auto next = next_round_.find(m.text);
        if (next_round_.end() != next && m.a < next->second) {
            // This node settled that round already (it completed or
            // failed here): nothing will take the part.
            link_.log("fence part of " + key + " from node " + std::to_string(m.from) +
                      " dropped: the round is over here");
            return;
        }
        if (unjoined_parts(m.from) >= kMaxUnjoined) {
            link_.log("fence part of " + key + " from node " + std::to_string(m.from) +
                      " dropped: " + std::to_string(kMaxUnjoined) +
                      " of its parts wait for this node already");
            return;
        }
    }
    Round &r = rounds_[key];
    r.parts.resize(link_.nodes());
    r.status.resize(link_.nodes(), DUVA_SUCCESS);
    r.needed.resize(link_.nodes(), false);
    if (!r.parts[m.from]) {
        r.parts[m.from] = std::move(m.data);
        r.status[m.from] = static_cast<duva_status_t>(m.b);
    }
    check_round(key, actions);
}

size_t Collectives::unjoined_rounds() const
{
    size_t n = 0;
    for (const auto &[key, r] : rounds_) {
        n += (nullptr == r.cbfunc) ? 1 : 0;
    }
    return n;
}

size_t Collectives::unjoined_parts(unsigned node) const
{
    size_t n = 0;
    for (const auto &[key, r] : rounds_) {
        n += (nullptr == r.cbfunc && node < r.parts.size() && r.parts[node]) ? 1 : 0;
    }
    return n;
}

// ---- Ranks that are gone ----

void Collectives::rank_gone(uint32_t rank, bool finalized)
{
    auto lk = link_.lock();
    const unsigned self = link_.node();
    const uint32_t first = link_.first_rank(self);
    const uint32_t last = (self + 1 < link_.nodes()) ? link_.first_rank(self + 1) : link_.nprocs();
    if (rank < first || last <= rank || absent_[self] ||
        gone_.end() != std::find(gone_.begin(), gone_.end(), rank)) {
        return;
    }
    gone_.push_back(rank);
    absent_failed_[self] = absent_failed_[self] || !finalized;
    if (gone_.size() == last - first) {
        now_absent();
    }
}

void Collectives::now_absent()
{
    absent_[link_.node()] = true;
    // This node joins no round any more: what waits for its call goes.
    for (auto it = rounds_.begin(); it != rounds_.end();) {
        it = (nullptr == it->second.cbfunc) ? rounds_.erase(it) : std::next(it);
    }
    const bool failed = absent_failed_[link_.node()];
    link_.log(failed ? "every process of this node has ended or finalized, not all finalized"
                     : "every process of this node has finalized");
    Message m;
    m.type = MsgType::absent;
    m.from = static_cast<uint16_t>(link_.node());
    m.to = kEveryNode;
    // Whether a process of the node left without finalizing, which the
    // collectives that name it end with.
    m.b = static_cast<uint32_t>(failed ? DUVA_ERR_PARTIAL_SUCCESS : DUVA_SUCCESS);
    link_.send(std::move(m));
}

// A node says it is gone: the fence and group rounds waiting for it go on
// without it, partial when one of its processes left without finalizing.
void Collectives::deliver_absent(const Message &m, std::vector<Action> *actions)
{
    absent_[m.from] = true;
    absent_failed_[m.from] = DUVA_SUCCESS != static_cast<duva_status_t>(m.b);
    std::vector<std::string> keys;
    for (const auto &[key, r] : rounds_) {
        keys.push_back(key);
    }
    for (const std::string &key : keys) {
        check_round(key, actions);
    }
    check_groups(actions);
}

// ---- Group operations ----

bool Collectives::group(const std::string &key, const duva_proc_t procs[], size_t nprocs,
                        bool want_ctxid, duva_status_t status, std::string endpoints, GroupFn done)
{
    auto lk = link_.lock();
    const unsigned self = link_.node();
    std::vector<bool> needed = nodes_of(procs, nprocs);
    needed[self] = true;
    // Counted as a round also when it fails here, as a fence is.
    const uint32_t seq = next_group_[key]++;
    for (unsigned j = 0; j < link_.nodes(); ++j) {
        if ((needed[j] || 0 == j) && link_.gone(j)) {
            link_.log("group " + key + " fails: node " + std::to_string(j) + " is gone");
            return false;
        }
    }
    if (link_.stopping()) {
        return false;
    }
    const std::string round = key + "#" + std::to_string(seq);
    link_.log("group " + round + ": " + std::to_string(endpoints.size()) + " bytes from this node");
    if (0 == self) {
        GroupRound &r = groups_[round];
        r.needed = needed;
        r.done = std::move(done);
        std::vector<Action> actions;
        group_part(round, 0, want_ctxid, status, std::move(endpoints), &actions);
        link_.post(std::move(actions));
        return true;
    }
    group_calls_[round] = std::move(done);
    uint64_t mask = 0;
    for (unsigned j = 0; j < link_.nodes() && j < 64; ++j) {
        mask |= needed[j] ? (uint64_t{1} << j) : 0;
    }
    Message m;
    m.type = MsgType::group;
    m.from = static_cast<uint16_t>(self);
    m.to = 0;
    m.a = seq;
    m.b = static_cast<uint32_t>(status);
    m.text = key;
    m.data.push_back(want_ctxid ? 1 : 0);
    for (int shift = 56; shift >= 0; shift -= 8) {
        m.data.push_back(static_cast<char>((mask >> shift) & 0xFF));
    }
    m.data += endpoints;
    link_.send(std::move(m));
    return true;
}

void Collectives::group_part(const std::string &round, unsigned node, bool want_ctxid,
                             duva_status_t status, std::string endpoints,
                             std::vector<Action> *actions)
{
    GroupRound &r = groups_[round];
    r.parts.resize(link_.nodes());
    if (r.needed.size() != link_.nodes()) {
        r.needed.assign(link_.nodes(), false);
    }
    r.needed[node] = true;
    if (!r.parts[node]) {
        r.parts[node] = std::move(endpoints);
    }
    r.want_ctxid = r.want_ctxid || want_ctxid;
    if (DUVA_SUCCESS == r.status) {
        r.status = status;
    }
    check_group(round, actions);
}

void Collectives::check_group(const std::string &round, std::vector<Action> *actions)
{
    auto it = groups_.find(round);
    if (groups_.end() == it) {
        return;
    }
    GroupRound &r = it->second;
    bool lost_one = false;
    bool partial = false;
    for (unsigned j = 0; j < link_.nodes(); ++j) {
        if (!r.needed[j] || r.parts[j]) {
            continue;
        }
        if (link_.gone(j)) {
            lost_one = true;
        } else if (absent_[j]) {
            partial = partial || absent_failed_[j];
        } else {
            return;
        }
    }
    duva_status_t status = r.status;
    if (lost_one) {
        status = DUVA_ERR_LOST_CONNECTION;
    } else if (DUVA_SUCCESS == status && partial) {
        status = DUVA_ERR_PARTIAL_SUCCESS;
    }
    const uint64_t ctxid = (DUVA_SUCCESS == status && r.want_ctxid) ? next_ctxid_++ : 0;
    std::string all;
    for (unsigned j = 0; j < link_.nodes(); ++j) {
        if (r.parts[j]) {
            all += *r.parts[j];
        }
    }
    link_.log("group " + round + " complete: status " + std::to_string(status) + ", context " +
              std::to_string(ctxid) + ", " + std::to_string(all.size()) + " bytes");
    const size_t hash = round.rfind('#');
    for (unsigned j = 1; j < link_.nodes(); ++j) {
        if (!r.parts[j] || link_.gone(j)) {
            continue;
        }
        Message m;
        m.type = MsgType::grouped;
        m.from = 0;
        m.to = static_cast<uint16_t>(j);
        m.a = static_cast<uint32_t>(strtoul(round.c_str() + hash + 1, nullptr, 10));
        m.b = static_cast<uint32_t>(status);
        m.text = round.substr(0, hash);
        for (int shift = 56; shift >= 0; shift -= 8) {
            m.data.push_back(static_cast<char>((ctxid >> shift) & 0xFF));
        }
        m.data += all;
        link_.send(std::move(m));
    }
    if (r.done) {
        actions->push_back([done = std::move(r.done), status, ctxid, all = std::move(all)] {
            done(status, ctxid, all);
        });
    }
    groups_.erase(it);
}

void Collectives::check_groups(std::vector<Action> *actions)
{
    std::vector<std::string> keys;
    for (const auto &[key, r] : groups_) {
        keys.push_back(key);
    }
    for (const std::string &key : keys) {
        check_group(key, actions);
    }
}

size_t Collectives::held_parts(unsigned node) const
{
    size_t n = 0;
    for (const auto &[round, r] : groups_) {
        n += (node < r.parts.size() && r.parts[node]) ? 1 : 0;
    }
    return n;
}

size_t Collectives::max_held_parts() const
{
    return 4 * size_t{link_.nprocs()} + 64;
}

// On node 0, a node's part of a group construct or destruct, with the
// nodes the group has members on.
void Collectives::deliver_group(const Message &m, std::vector<Action> *actions)
{
    if (0 != link_.node() || m.data.size() < 9) {
        return;
    }
    uint64_t mask = 0;
    for (size_t i = 1; i < 9; ++i) {
        mask = (mask << 8) | static_cast<uint8_t>(m.data[i]);
    }
    const std::string round = m.text + "#" + std::to_string(m.a);
    if (groups_.end() == groups_.find(round) && held_parts(m.from) >= max_held_parts()) {
        // No node's server has that many group operations going on at
        // once: the round is refused, and node 0 keeps nothing of it.
        link_.log("group " + round + " of node " + std::to_string(m.from) +
                  " refused: the node has too many rounds waiting");
        Message no;
        no.type = MsgType::grouped;
        no.from = 0;
        no.to = m.from;
        no.a = m.a;
        no.b = static_cast<uint32_t>(DUVA_ERR_OUT_OF_RESOURCE);
        no.text = m.text;
        no.data.assign(8, '\0');
        link_.send(std::move(no));
        return;
    }
    GroupRound &r = groups_[round];
    if (r.needed.size() != link_.nodes()) {
        r.needed.assign(link_.nodes(), false);
    }
    for (unsigned j = 0; j < link_.nodes() && j < 64; ++j) {
        r.needed[j] = r.needed[j] || 0 != ((mask >> j) & 1);
    }
    group_part(round, m.from, 1 == m.data[0], static_cast<duva_status_t>(m.b), m.data.substr(9),
               actions);
}

// From node 0, a group operation this node called has completed.
void Collectives::deliver_grouped(const Message &m, std::vector<Action> *actions)
{
    const std::string round = m.text + "#" + std::to_string(m.a);
    auto it = group_calls_.find(round);
    if (group_calls_.end() == it || 0 != m.from || m.data.size() < 8) {
        return;
    }
    uint64_t ctxid = 0;
    for (size_t i = 0; i < 8; ++i) {
        ctxid = (ctxid << 8) | static_cast<uint8_t>(m.data[i]);
    }
    GroupFn done = std::move(it->second);
    group_calls_.erase(it);
    actions->push_back([done = std::move(done), status = static_cast<duva_status_t>(m.b), ctxid,
                        data = m.data.substr(8)] { done(status, ctxid, data); });
}

// ---- The link's hooks ----

void Collectives::on_message(Message &m, std::vector<Action> *actions)
{
    switch (m.type) {
    case MsgType::fence:
        deliver_fence(m, actions);
        break;
    case MsgType::absent:
        deliver_absent(m, actions);
        break;
    case MsgType::group:
        deliver_group(m, actions);
        break;
    case MsgType::grouped:
        deliver_grouped(m, actions);
        break;
    default:
        break;
    }
}

void Collectives::on_node_lost(unsigned node, std::vector<Action> *actions)
{
    const unsigned self = link_.node();
    // Every other node is reached through the first: without it, no round
    // that needs another node ends.
    const bool cut_off = 0 != self && 0 == node;
    for (auto it = rounds_.begin(); it != rounds_.end();) {
        Round &r = it->second;
        bool needs_lost = node < r.needed.size() && r.needed[node];
        for (unsigned j = 0; cut_off && j < r.needed.size(); ++j) {
            needs_lost = needs_lost || (j != self && r.needed[j]);
        }
        if (nullptr != r.cbfunc && needs_lost) {
            actions->push_back([cbfunc = r.cbfunc, cbdata = r.cbdata] {
                complete_modex(cbfunc, cbdata, DUVA_ERR_LOST_CONNECTION, std::string());
            });
            it = rounds_.erase(it);
        } else if (nullptr == r.cbfunc && (cut_off || (node < r.parts.size() && r.parts[node]))) {
            // A round this node has not joined yet that holds a part of
            // the lost node needs that node, so this node's own call for it
            // fails too; cut off, no round that needs another node ends.
            it = rounds_.erase(it);
        } else {
            ++it;
        }
    }
    if (0 == link_.node()) {
        check_groups(actions);
    } else if (0 == node) {
        // The first node gathers every group round: none will end.
        for (auto &[round, done] : group_calls_) {
            actions->push_back(
                [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, 0, std::string()); });
        }
        group_calls_.clear();
    }
}

void Collectives::on_stop(std::vector<Action> *pending)
{
    for (auto &[key, r] : rounds_) {
        if (nullptr != r.cbfunc) {
            pending->push_back([cbfunc = r.cbfunc, cbdata = r.cbdata] {
                complete_modex(cbfunc, cbdata, DUVA_ERR_LOST_CONNECTION, std::string());
            });
        }
    }
    rounds_.clear();
    for (auto &[round, done] : group_calls_) {
        pending->push_back(
            [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, 0, std::string()); });
    }
    group_calls_.clear();
    for (auto &[round, r] : groups_) {
        if (r.done) {
            pending->push_back(
                [done = std::move(r.done)] { done(DUVA_ERR_LOST_CONNECTION, 0, std::string()); });
        }
    }
    groups_.clear();
}

} // namespace duva_host
