#include "host_output.h"

#include <unistd.h>

#include <cerrno>

namespace duva_host
{

std::atomic<OutputRoute *> OutputSink::route_{nullptr};

OutputSink &OutputSink::of(int fd)
{
    static OutputSink out(1);
    static OutputSink err(2);
    return (1 == fd) ? out : err;
}

std::mutex &OutputSink::lock()
{
    static std::mutex mu;
    return mu;
}

void OutputSink::put(std::string_view text)
{
    while (!broken_ && !text.empty()) {
        const ssize_t n = write(fd_, text.data(), text.size());
        if (n < 0) {
            if (EINTR == errno) {
                continue;
            }
            // A closed reader (EPIPE) or a full disk: the output is lost,
            // the jobs go on.
            broken_ = true;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void OutputSink::lines(std::string_view text, const LineSource *source)
{
    if (text.empty()) {
        return;
    }
    // The route is looked at under the lock, so that route(nullptr) can
    // wait for the calls that still use the one it replaces.
    std::lock_guard<std::mutex> g(lock());
    OutputRoute *r = route_.load(std::memory_order_acquire);
    if (nullptr == r || !r->send_lines(fd_, text, source)) {
        put(text);
    }
}

bool OutputSink::busy() const
{
    const OutputRoute *r = route_.load(std::memory_order_acquire);
    return nullptr != r && r->backlogged();
}

void OutputSink::route(OutputRoute *route)
{
    route_.store(route, std::memory_order_release);
    // A call that took the old route before the store holds the sinks'
    // lock until it is done with it.
    std::lock_guard<std::mutex> g(lock());
}

void OutputSink::take_back(const std::function<Pending()> &take)
{
    std::lock_guard<std::mutex> g(lock());
    route_.store(nullptr, std::memory_order_release);
    for (const auto &[fd, text] : take()) {
        of(fd).put(text);
    }
}

void report(const std::string &line)
{
    OutputSink::of(2).lines("duva_host: " + line + "\n");
}

} // namespace duva_host
