#include "host_output.h"

#include <unistd.h>

#include <cerrno>

namespace duva_host
{

OutputSink &OutputSink::of(int fd)
{
    static OutputSink out(1);
    static OutputSink err(2);
    return (1 == fd) ? out : err;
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

void OutputSink::lines(const void *writer, std::string_view text)
{
    std::lock_guard<std::mutex> g(mu_);
    if (nullptr == holder_ || holder_ == writer) {
        put(text);
    } else {
        waiting_.append(text);
        if (kHeldLimit <= waiting_.size()) {
            full_.store(true, std::memory_order_relaxed);
        }
    }
}

bool OutputSink::hold(const void *writer, std::string_view piece)
{
    std::lock_guard<std::mutex> g(mu_);
    if (nullptr != holder_ && holder_ != writer) {
        return false;
    }
    holder_ = writer;
    put(piece);
    return true;
}

void OutputSink::release(const void *writer, std::string_view end)
{
    std::lock_guard<std::mutex> g(mu_);
    if (holder_ != writer) {
        return;
    }
    put(end);
    holder_ = nullptr;
    if (!waiting_.empty()) {
        put(waiting_);
        // The memory goes with the burst that needed it.
        std::string().swap(waiting_);
    }
    full_.store(false, std::memory_order_relaxed);
}

bool OutputSink::busy(const void *writer)
{
    if (!full_.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> g(mu_);
    return nullptr != holder_ && holder_ != writer && kHeldLimit <= waiting_.size();
}

bool OutputSink::holds(const void *writer)
{
    std::lock_guard<std::mutex> g(mu_);
    return nullptr != holder_ && holder_ == writer;
}

void report(const std::string &line)
{
    static const char kHost = 0; // the host's own messages, as a writer
    OutputSink::of(2).lines(&kHost, "duva_host: " + line + "\n");
}

} // namespace duva_host
