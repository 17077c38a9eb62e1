/*
 * The stand-in host's standard output and error, shared by every job it
 * runs (its own and the spawned ones, each forwarded on a thread of its
 * own) and by its own messages, so that what reaches them comes in whole
 * lines.
 *
 * Lines are written whole, each batch in one go under the sink's lock. A
 * line too long to hold (a writer's piece that has no end yet) is written
 * as it comes, and the writer holds the sink until the line's end: the
 * whole lines others hand in meanwhile wait in the sink and follow that
 * end. Past kHeldLimit bytes waiting, the other writers are told to stop
 * reading (busy()) until the line is over.
 */
#ifndef DUVA_HOST_HOST_OUTPUT_H
#define DUVA_HOST_HOST_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace duva_host
{

class OutputSink
{
  public:
    // The sink of the host's descriptor fd: 1 (standard output) or 2
    // (standard error); any other is taken for 2.
    static OutputSink &of(int fd);

    // Whole lines (text ends with a newline) of writer: written now, or
    // once the line another writer holds is over.
    void lines(const void *writer, std::string_view text);
    // A piece of a line that has no end yet: writer holds the sink from
    // now on (or already held it) and the piece is written. False, with
    // nothing written, while another writer holds it.
    bool hold(const void *writer, std::string_view piece);
    // The end of writer's held line (end includes the newline): written,
    // then what waited for it.
    void release(const void *writer, std::string_view end);
    // Whether writer had better not read more: another writer holds the
    // sink and too much waits behind it.
    bool busy(const void *writer);
    // Whether writer holds the sink.
    bool holds(const void *writer);

    // Bytes of whole lines that may wait behind a held line before the
    // other writers are told to stop reading.
    static constexpr size_t kHeldLimit = 8u * 1024 * 1024;

  private:
    explicit OutputSink(int fd) : fd_(fd) {}
    // Under mu_.
    void put(std::string_view text);

    const int fd_;
    std::mutex mu_;
    const void *holder_ = nullptr;
    std::string waiting_;
    // Set while kHeldLimit bytes or more wait: busy() looks at the lock
    // only then.
    std::atomic<bool> full_{false};
    bool broken_ = false; // the descriptor failed: output is dropped
};

// Prints "duva_host: " and line as one line of the host's standard error,
// never inside a line of a process's output.
void report(const std::string &line);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_OUTPUT_H */
