#include "host_relay_output.h"

namespace duva_host
{

namespace
{

// Another node's output waiting to be sent, from which on its processes'
// output is not read until less waits.
constexpr size_t kOutputBacklog = 8u * 1024 * 1024;
// Queued output joins the first node's link while the link holds less
// than this, so that other messages do not wait long behind it.
constexpr size_t kLinkSlice = 1024 * 1024;

} // namespace

NodeOutput::NodeOutput(NodeLink &link) : link_(link)
{
    link_.attach(this, {MsgType::output});
    link_.set_feed(this);
}

void NodeOutput::start()
{
    if (0 != link_.node()) {
        OutputSink::route(this);
    }
}

// ---- Another node: its lines for the first node ----

bool NodeOutput::send_lines(int fd, std::string_view text, const LineSource *source)
{
    Lines lines{fd, std::string(text), std::string(), 0, static_cast<uint32_t>(fd)};
    OutputWord w;
    w.fd = fd;
    if (nullptr != source) {
        w.tag_len = source->tag_len;
        w.host_ended = source->host_ended;
    }
    // Lines whose tag cannot be told go as the host's own: printed, not
    // handed to a server.
    if (nullptr != source && pack_output_word(w, &lines.word)) {
        lines.nspace = std::string(source->nspace);
        lines.rank = source->rank;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> g(out_mu_);
        if (!out_open_.load()) {
            return false;
        }
        first = out_q_.empty();
        out_q_.push_back(std::move(lines));
        out_bytes_.fetch_add(text.size());
    }
    // Lines joining others that wait are taken with them: the link's
    // thread looks at the queue again each time the link takes more.
    if (first) {
        link_.wake();
    }
    return true;
}

bool NodeOutput::backlogged() const
{
    return out_open_.load() && kOutputBacklog <= out_bytes_.load() + link_.queued_to_first();
}

void NodeOutput::fill(std::string *out, bool all)
{
    std::lock_guard<std::mutex> g(out_mu_);
    while (!out_q_.empty() && (all || out->size() < kLinkSlice)) {
        Lines &l = out_q_.front();
        Message m;
        m.type = MsgType::output;
        m.from = static_cast<uint16_t>(link_.node());
        m.to = 0;
        m.a = l.word;
        m.b = l.rank;
        m.text = std::move(l.nspace);
        m.data = std::move(l.text);
        out_bytes_.fetch_sub(m.data.size());
        out_q_.pop_front();
        *out += encode(m);
    }
}

void NodeOutput::take_back(std::string_view frames)
{
    std::deque<Lines> back;
    size_t bytes = 0;
    while (!frames.empty()) {
        Message m;
        size_t used = 0;
        if (Decoded::message != decode(frames, &m, &used)) {
            break;
        }
        frames.remove_prefix(used);
        if (MsgType::output == m.type) {
            bytes += m.data.size();
            back.push_back(
                Lines{unpack_output_word(m.a).fd, std::move(m.data), std::move(m.text), m.b, m.a});
        }
    }
    std::lock_guard<std::mutex> g(out_mu_);
    out_q_.insert(out_q_.begin(), std::make_move_iterator(back.begin()),
                  std::make_move_iterator(back.end()));
    out_bytes_.fetch_add(bytes);
}

bool NodeOutput::waiting() const
{
    // Output queued once it is printed here is not sent.
    return out_open_.load() && 0 < out_bytes_.load();
}

void NodeOutput::closed()
{
    if (0 == link_.node()) {
        return;
    }
    // What waits is printed before anything the processes write from now
    // on, which the sinks then print themselves.
    OutputSink::take_back([this] {
        OutputSink::Pending left;
        std::lock_guard<std::mutex> g(out_mu_);
        out_open_.store(false);
        for (Lines &l : out_q_) {
            left.emplace_back(l.fd, std::move(l.text));
        }
        out_q_.clear();
        out_bytes_.store(0);
        return left;
    });
}

// ---- The first node: another node's lines ----

// Another node's output, printed by the first node only, as whole as the
// sender's host cut it (a last line without its end is ended, so that
// nothing printed after it joins it), once the link's lock is let go. What
// a process of the sending node wrote of it goes to this node's server too.
void NodeOutput::on_message(Message &m, std::vector<Action> *actions)
{
    const OutputWord w = unpack_output_word(m.a);
    if (0 != link_.node() || (1 != w.fd && 2 != w.fd) || m.data.empty()) {
        return;
    }
    OutputHandler to_server;
    if (output_handler_ && runs_source(m)) {
        to_server = output_handler_;
    }
    actions->push_back([w, to_server = std::move(to_server), nspace = std::move(m.text), rank = m.b,
                        text = std::move(m.data)]() mutable {
        const std::string written = to_server ? written_of(text, w) : std::string();
        if ('\n' != text.back()) {
            text.push_back('\n');
        }
        OutputSink::of(w.fd).lines(text);
        if (!written.empty()) {
            to_server(nspace, rank, (1 == w.fd) ? 2 : 4, written);
        }
    });
}

bool NodeOutput::runs_source(const Message &m) const
{
    const std::string &nspace = link_.nspace();
    if (m.text.empty() || nspace.empty()) {
        return false;
    }
    if (m.text == nspace) {
        return m.b < link_.nprocs() && link_.owner(m.b) == m.from;
    }
    return nspace.size() + 1 < m.text.size() && 0 == m.text.compare(0, nspace.size(), nspace) &&
           '.' == m.text[nspace.size()];
}

} // namespace duva_host
