#include "host_relay_link.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_output.h"

namespace duva_host
{

namespace
{

// How long a stopping link goes on sending what is queued.
constexpr auto kFlushGrace = std::chrono::seconds(1);

// The length of the frame at the front of bytes, which begin with a
// whole frame.
size_t frame_size(std::string_view bytes)
{
    size_t len = 0;
    for (size_t i = 0; i < 4; ++i) {
        len = (len << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return 4 + len;
}

void free_data(void *data)
{
    free(data);
}

// A malloc'ed copy of bytes, which the server frees through free_data;
// nullptr for none (or no memory).
char *copy_of(const std::string &bytes)
{
    if (bytes.empty()) {
        return nullptr;
    }
    auto *p = static_cast<char *>(malloc(bytes.size()));
    if (nullptr != p) {
        memcpy(p, bytes.data(), bytes.size());
    }
    return p;
}

// Who may send a frame of a type over the link, and to whom.
enum class Route {
    none,       // nobody, once a node has joined: the gate's frames
    any,        // any node, to any node or every one
    from_first, // the first node only
    to_first,   // any node, to the first node only
};

struct RouteRow {
    MsgType type;
    Route route;
};

constexpr RouteRow kRoutes[] = {
    {MsgType::hello, Route::none},       {MsgType::welcome, Route::none},
    {MsgType::refuse, Route::none},      {MsgType::challenge, Route::none},
    {MsgType::fence, Route::any},        {MsgType::dmodex_req, Route::any},
    {MsgType::dmodex_rep, Route::any},   {MsgType::dmodex_end, Route::any},
    {MsgType::done, Route::to_first},    {MsgType::finish, Route::from_first},
    {MsgType::gone, Route::from_first},  {MsgType::stop, Route::any},
    {MsgType::absent, Route::any},       {MsgType::event, Route::any},
    {MsgType::request, Route::to_first}, {MsgType::reply, Route::from_first},
    {MsgType::group, Route::to_first},   {MsgType::grouped, Route::from_first},
    {MsgType::output, Route::to_first},  {MsgType::received, Route::to_first},
};

// A type without a row goes as any.
Route route_of(MsgType type)
{
    for (const RouteRow &row : kRoutes) {
        if (row.type == type) {
            return row.route;
        }
    }
    return Route::any;
}

} // namespace

std::string proc_text(const duva_proc_t &p)
{
    return std::string(p.nspace) + ":" +
           (DUVA_RANK_WILDCARD == p.rank ? std::string("*") : std::to_string(p.rank));
}

void complete_modex(duva_modex_cbfunc_t cbfunc, void *cbdata, duva_status_t status,
                    const std::string &bytes)
{
    char *copy = copy_of(bytes);
    if (!bytes.empty() && nullptr == copy) {
        status = DUVA_ERR_NOMEM;
    }
    cbfunc(status, copy, nullptr == copy ? 0 : bytes.size(), cbdata,
           nullptr == copy ? nullptr : free_data, copy);
}

NodeLink::NodeLink(Options options)
    : opt_(options), gate_(options.node, options.nodes, options.nprocs, options.secret)
{
    links_.resize(opt_.nodes);
    state_.assign(opt_.nodes, State::waiting);
    status_.assign(opt_.nodes, 0);
    state_[opt_.node] = State::up;
    wake_ev_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

NodeLink::~NodeLink()
{
    stop();
    for (Link &l : links_) {
        if (0 <= l.fd) {
            close(l.fd);
        }
    }
    if (0 <= wake_ev_) {
        close(wake_ev_);
    }
}

uint32_t NodeLink::first_rank(unsigned node) const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(node) * opt_.nprocs / opt_.nodes);
}

unsigned NodeLink::owner(uint32_t rank) const
{
    unsigned node = 0;
    while (node + 1 < opt_.nodes && first_rank(node + 1) <= rank) {
        ++node;
    }
    return node;
}

void NodeLink::log(const std::string &line) const
{
    if (opt_.verbose) {
        report("node " + std::to_string(opt_.node) + ": " + line);
    }
}

bool NodeLink::listen(const std::string &addr, std::string *bound, std::string *error)
{
    return gate_.listen(addr, bound, error);
}

void NodeLink::set_nspace(const std::string &nspace)
{
    std::lock_guard<std::mutex> g(mu_);
    nspace_ = nspace;
}

bool NodeLink::join(const std::string &addr, Clock::time_point deadline, std::string *nspace,
                    std::string *error)
{
    Admission::Joined joined;
    if (!gate_.join(addr, deadline, &joined, error)) {
        return false;
    }
    *nspace = std::move(joined.nspace);
    links_[0].fd = joined.fd;
    links_[0].in = std::move(joined.in);
    state_[0] = State::up;
    return true;
}

void NodeLink::attach(LinkWork *work, std::initializer_list<MsgType> types)
{
    works_.push_back(work);
    for (MsgType t : types) {
        owners_[static_cast<size_t>(t)] = work;
    }
}

void NodeLink::start()
{
    thread_ = std::thread([this] { run(); });
}

void NodeLink::wake()
{
    const uint64_t one = 1;
    (void) !write(wake_ev_, &one, sizeof(one));
}

void NodeLink::post(Action a)
{
    ready_.push_back(std::move(a));
    wake();
}

void NodeLink::post(std::vector<Action> actions)
{
    for (Action &a : actions) {
        ready_.push_back(std::move(a));
    }
    wake();
}

// ---- Sending (under mu_) ----

void NodeLink::enqueue(unsigned node, const std::string &frame)
{
    if (node < links_.size() && State::gone != state_[node]) {
        links_[node].out += frame;
    }
}

void NodeLink::send(Message m)
{
    const std::string frame = encode(m);
    if (0 != opt_.node) {
        enqueue(0, frame);
    } else if (kEveryNode == m.to) {
        for (unsigned j = 1; j < opt_.nodes; ++j) {
            if (j != m.from) {
                enqueue(j, frame);
            }
        }
    } else if (0 != m.to) {
        enqueue(m.to, frame);
    }
    count_link();
    wake();
}

// ---- The feed of another node's output ----

void NodeLink::feed_link(bool all)
{
    if (nullptr == feed_ || 0 == opt_.node || State::gone == state_[0]) {
        return;
    }
    feed_->fill(&links_[0].out, all);
    count_link();
}

void NodeLink::reclaim_feed()
{
    if (nullptr == feed_ || 0 == opt_.node) {
        return;
    }
    Link &link = links_[0];
    // A frame the first node got only part of is one it never took.
    feed_->take_back(link.out);
    link.out.clear();
    link.sent = 0;
    count_link();
}

void NodeLink::count_link()
{
    if (0 != opt_.node) {
        link_bytes_.store(links_[0].out.size());
    }
}

// ---- Arrivals (under mu_) ----

void NodeLink::handle(unsigned from_link, Message m, std::vector<Action> *actions)
{
    // Only node 0 passes messages on; it takes a node's word only for
    // itself, and only for what that node may say. Another node hears
    // only node 0, which passes on nothing that only node 0 may say.
    const Route route = route_of(m.type);
    if (0 == opt_.node) {
        if (m.from != from_link || Route::none == route || Route::from_first == route ||
            (Route::to_first == route && 0 != m.to)) {
            return;
        }
    } else if (Route::none == route || Route::to_first == route ||
               (Route::from_first == route && 0 != m.from)) {
        return;
    }
    if (0 == opt_.node && kEveryNode == m.to) {
        send(m);
    } else if (0 == opt_.node && m.to != 0) {
        send(std::move(m));
        return;
    }
    deliver(std::move(m), actions);
}

void NodeLink::deliver(Message m, std::vector<Action> *actions)
{
    if (opt_.nodes <= m.from) {
        return;
    }
    switch (m.type) {
    case MsgType::done:
        if (0 == opt_.node && State::gone != state_[m.from]) {
            state_[m.from] = State::done;
            status_[m.from] = static_cast<int>(m.a);
            check_all_done();
        }
        break;
    case MsgType::finish:
        finished_ = true;
        worst_ = static_cast<int>(m.a);
        cv_.notify_all();
        break;
    case MsgType::gone:
        if (m.a < opt_.nodes && m.a != opt_.node) {
            lost(m.a, actions);
        }
        break;
    case MsgType::stop:
        if (nullptr != opt_.stop) {
            opt_.stop->request(static_cast<int>(m.a));
        }
        break;
    default:
        if (LinkWork *work = owners_[static_cast<size_t>(m.type)]; nullptr != work) {
            work->on_message(m, actions);
        }
        break;
    }
}

// A node's host is gone: what needs it fails, now and from now on.
void NodeLink::lost(unsigned node, std::vector<Action> *actions)
{
    if (State::gone == state_[node]) {
        return;
    }
    const bool was_done = State::done == state_[node];
    state_[node] = State::gone;
    if (!was_done) {
        status_[node] = 1;
    }
    if (!finished_) {
        report("node " + std::to_string(opt_.node) + ": lost the host of node " +
               std::to_string(node));
    }
    for (LinkWork *work : works_) {
        work->on_node_lost(node, actions);
    }
    if (0 == opt_.node) {
        Message m;
        m.type = MsgType::gone;
        m.from = 0;
        m.to = kEveryNode;
        m.a = node;
        send(std::move(m));
        check_all_done();
    } else if (0 == node) {
        // What was to go there stays here from now on.
        if (nullptr != feed_) {
            actions->push_back([this] { feed_->closed(); });
        }
        // Every other node was reached through node 0.
        for (unsigned j = 1; j < opt_.nodes; ++j) {
            if (j != opt_.node) {
                state_[j] = State::gone;
            }
        }
        if (!finished_) {
            finished_ = true;
            worst_ = 1;
        }
        cv_.notify_all();
    }
}

void NodeLink::check_all_done()
{
    if (finish_sent_) {
        return;
    }
    int worst = 0;
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (State::done != state_[j] && State::gone != state_[j]) {
            return;
        }
        worst = std::max(worst, status_[j]);
    }
    finish_sent_ = true;
    Message m;
    m.type = MsgType::finish;
    m.from = 0;
    m.to = kEveryNode;
    m.a = static_cast<uint32_t>(worst);
    send(std::move(m));
    finished_ = true;
    worst_ = worst;
    cv_.notify_all();
}

void NodeLink::close_link(unsigned node)
{
    if (0 != opt_.node && 0 == node) {
        reclaim_feed();
    }
    Link &l = links_[node];
    if (0 <= l.fd) {
        close(l.fd);
        l.fd = -1;
    }
    l.in.clear();
    l.out.clear();
    l.sent = 0;
    count_link();
}

// ---- The end ----

void NodeLink::job_stopping(int status)
{
    std::lock_guard<std::mutex> g(mu_);
    Message m;
    m.type = MsgType::stop;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = kEveryNode;
    m.a = static_cast<uint32_t>(status);
    send(std::move(m));
}

int NodeLink::finish(int status, const FinishWait &wait, bool *cut)
{
    std::unique_lock<std::mutex> lk(mu_);
    status_[opt_.node] = status;
    state_[opt_.node] = State::done;
    log("this node's part of the job ended with status " + std::to_string(status));
    if (0 == opt_.node) {
        check_all_done();
    } else {
        // The feed's frames go before the word that the job has ended: a
        // node's output reaches the first node before that word.
        feed_link(true);
        Message m;
        m.type = MsgType::done;
        m.from = static_cast<uint16_t>(opt_.node);
        m.to = 0;
        m.a = static_cast<uint32_t>(status);
        send(std::move(m));
    }
    cut_fd_ = wait.cut_fd;
    cut_ = false;
    wake();
    const bool in_time =
        cv_.wait_until(lk, wait.deadline, [this] { return finished_ || cut_; }) && !cut_;
    const bool was_cut = cut_;
    cut_fd_ = -1;
    const int worst = worst_;
    lk.unlock();
    // The first node takes no more once every node's job has ended: what
    // this node's host and the jobs it spawned write from now on (while
    // they are ended, say) stays here.
    if (nullptr != feed_) {
        feed_->closed();
    }
    if (was_cut) {
        if (nullptr != cut) {
            *cut = true;
        }
        return status;
    }
    if (!in_time) {
        report("node " + std::to_string(opt_.node) + ": the other nodes did not end in time");
        return wait.ended_early ? status : std::max(status, kTimeLimitStatus);
    }
    return std::max(status, worst);
}

void NodeLink::stop()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::unique_lock<std::mutex> lk(mu_);
    // What did not go to the first node goes back to the feed.
    reclaim_feed();
    // Nothing more comes: what arrived is run first, then each request
    // still pending is completed once.
    std::vector<Action> pending(std::make_move_iterator(ready_.begin()),
                                std::make_move_iterator(ready_.end()));
    ready_.clear();
    for (LinkWork *work : works_) {
        work->on_stop(&pending);
    }
    lk.unlock();
    for (Action &a : pending) {
        a();
    }
    if (nullptr != feed_) {
        feed_->closed();
    }
}

// ---- The thread ----

// A connection the gate has not admitted yet: admitted, it is a node's link
// from now on, with the frames queued for that node behind its welcome.
void NodeLink::admit(size_t i, std::vector<Action> *arrived)
{
    std::optional<Admission::Admitted> a = gate_.admit(
        i, [this](unsigned node) { return State::waiting == state_[node]; }, nspace_);
    if (!a) {
        return;
    }
    Link &link = links_[a->node];
    link.fd = a->fd;
    link.in = std::move(a->in);
    link.out = std::move(a->welcome) + link.out;
    state_[a->node] = State::up;
    log("node " + std::to_string(a->node) + " joined");
    // What came in the same read as the hello wants no further event.
    if (!take_frames(a->node, arrived)) {
        close_link(a->node);
        lost(a->node, arrived);
    }
}

bool NodeLink::flush_done(Clock::time_point until) const
{
    bool queued = nullptr != feed_ && feed_->waiting();
    for (const Link &l : links_) {
        queued = queued || (0 <= l.fd && !l.out.empty());
    }
    return !queued || Clock::now() >= until;
}

bool NodeLink::run_ready(std::unique_lock<std::mutex> &lk)
{
    std::vector<Action> actions(std::make_move_iterator(ready_.begin()),
                                std::make_move_iterator(ready_.end()));
    ready_.clear();
    if (actions.empty()) {
        return false;
    }
    lk.unlock();
    for (Action &a : actions) {
        a();
    }
    lk.lock();
    return true;
}

void NodeLink::poll_set(bool flushing, std::vector<pollfd> *fds, std::vector<Polled> *who) const
{
    fds->push_back({wake_ev_, POLLIN, 0});
    who->emplace_back(Polled::wake_event, 0);
    if (0 <= cut_fd_ && !cut_) {
        fds->push_back({cut_fd_, POLLIN, 0});
        who->emplace_back(Polled::cut, 0);
    }
    if (gate_.accepting() &&
        std::any_of(state_.begin(), state_.end(), [](State s) { return State::waiting == s; })) {
        fds->push_back({gate_.listen_fd(), POLLIN, 0});
        who->emplace_back(Polled::listener, 0);
    }
    for (size_t j = 0; j < links_.size(); ++j) {
        if (0 <= links_[j].fd) {
            const short ev =
                static_cast<short>((flushing ? 0 : POLLIN) | (links_[j].out.empty() ? 0 : POLLOUT));
            fds->push_back({links_[j].fd, ev, 0});
            who->emplace_back(Polled::link, j);
        }
    }
    for (size_t i = 0; i < gate_.pending(); ++i) {
        fds->push_back({gate_.pending_fd(i), POLLIN, 0});
        who->emplace_back(Polled::unknown, i);
    }
}

void NodeLink::serve_link(size_t idx, short revents, std::vector<Action> *arrived)
{
    Link &l = links_[idx];
    bool broken = false;
    if (0 != (revents & POLLOUT) && !l.out.empty()) {
        const ssize_t put =
            ::send(l.fd, l.out.data() + l.sent, l.out.size() - l.sent, MSG_NOSIGNAL);
        if (0 < put) {
            l.sent += static_cast<size_t>(put);
            size_t whole = 0;
            while (whole < l.out.size() &&
                   whole + frame_size(std::string_view(l.out).substr(whole)) <= l.sent) {
                whole += frame_size(std::string_view(l.out).substr(whole));
            }
            l.out.erase(0, whole);
            l.sent -= whole;
            count_link();
        } else if (put < 0 && EINTR != errno && EAGAIN != errno) {
            broken = true;
        }
    }
    if (!broken && 0 != (revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        const ssize_t got = read(l.fd, buf, sizeof(buf));
        if (0 < got) {
            l.in.append(buf, static_cast<size_t>(got));
        } else if (0 == got || (EINTR != errno && EAGAIN != errno)) {
            broken = true;
        }
    }
    if (broken || !take_frames(idx, arrived)) {
        close_link(idx);
        lost(static_cast<unsigned>(idx), arrived);
    }
}

bool NodeLink::take_frames(size_t idx, std::vector<Action> *arrived)
{
    Link &l = links_[idx];
    while (true) {
        Message m;
        size_t used = 0;
        const Decoded d = decode(l.in, &m, &used);
        if (Decoded::incomplete == d) {
            return true;
        }
        if (Decoded::corrupt == d) {
            report("node " + std::to_string(opt_.node) + ": corrupt message from node " +
                   std::to_string(idx));
            return false;
        }
        l.in.erase(0, used);
        handle(static_cast<unsigned>(idx), std::move(m), arrived);
    }
}

void NodeLink::run()
{
    std::unique_lock<std::mutex> lk(mu_);
    if (0 != opt_.node && 0 <= links_[0].fd) {
        // What came in the same read as the welcome wants no further event.
        std::vector<Action> arrived;
        if (!take_frames(0, &arrived)) {
            close_link(0);
            lost(0, &arrived);
        }
        for (Action &a : arrived) {
            ready_.push_back(std::move(a));
        }
    }
    Clock::time_point flush_until{};
    bool flushing = false;
    while (true) {
        if (stopping_ && !flushing) {
            flushing = true;
            flush_until = Clock::now() + kFlushGrace;
        }
        if (flushing && flush_done(flush_until)) {
            break;
        }
        // Completions run without the lock: the server's callbacks may call
        // back into the works.
        if (run_ready(lk)) {
            continue;
        }
        feed_link(flushing);
        // A connection that has not been admitted in time is closed.
        const Clock::time_point now = Clock::now();
        const Clock::time_point next_expiry = gate_.expire(now);
        std::vector<pollfd> fds;
        std::vector<Polled> who; // what each descriptor is, and its index
        poll_set(flushing, &fds, &who);
        int timeout_ms = flushing ? 50 : 1000;
        if (next_expiry < now + std::chrono::milliseconds(timeout_ms)) {
            timeout_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(next_expiry - now).count());
        }
        lk.unlock();
        const int n = poll(fds.data(), fds.size(), timeout_ms);
        lk.lock();
        if (n <= 0) {
            continue;
        }
        std::vector<Action> arrived;
        // Connections the gate has not admitted are handled last, from the
        // back: handling one may remove it from the gate's list.
        for (size_t k = fds.size(); k-- > 0;) {
            if (0 == fds[k].revents) {
                continue;
            }
            const auto [kind, idx] = who[k];
            if (Polled::wake_event == kind) {
                uint64_t v;
                (void) !read(wake_ev_, &v, sizeof(v));
            } else if (Polled::listener == kind) {
                gate_.accept_one();
            } else if (Polled::unknown == kind) {
                admit(idx, &arrived);
            } else if (Polled::cut == kind) {
                cut_ = true;
                cv_.notify_all();
            } else {
                serve_link(idx, fds[k].revents, &arrived);
            }
        }
        for (Action &a : arrived) {
            ready_.push_back(std::move(a));
        }
    }
}

} // namespace duva_host
