/*
 * Keeps a fixed table of output streams and writes formatted lines to standard error, standard
 * output or both. Opening copies the settings of a description object into the first free slot,
 * whose index becomes the stream number; closing resets that slot. One mutex covers the table and
 * stays held through formatting and writing, so a stream cannot be closed in the middle of a
 * message.
 */
#include "kelo/core/output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace
{

struct Stream {
    bool used = false;
    bool want_stdout = false;
    bool want_stderr = false;
    std::string prefix;
};

std::mutex streams_mutex;
std::array<Stream, KELO_OUTPUT_MAX_STREAMS> streams;

void output_stream_construct(kelo_output_stream_t *lds)
{
    lds->lds_verbose_level = 0;
    lds->lds_want_stdout = false;
    lds->lds_want_stderr = false;
    lds->lds_prefix = nullptr;
}

void output_stream_destruct(kelo_output_stream_t *lds)
{
    free(lds->lds_prefix);
    lds->lds_prefix = nullptr;
}

// Loops because write may take only part of the text: if 4 of 10 bytes go out, the next round
// sends the other 6. An interrupted call is repeated; after another error or a zero return the
// rest is dropped without a report.
void write_all(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

extern "C" {

KELO_CLASS_INSTANCE(kelo_output_stream_t, kelo_object_t, output_stream_construct,
                    output_stream_destruct);

int kelo_output_open(const kelo_output_stream_t *lds) noexcept
{
    if (nullptr == lds) {
        return -1;
    }
    try {
        std::lock_guard<std::mutex> guard(streams_mutex);
        for (size_t i = 0; i < streams.size(); ++i) {
            if (!streams[i].used) {
                // The slot gets its own copy of the prefix, so the caller may destroy the
                // description straight away.
                streams[i] = Stream{true, lds->lds_want_stdout, lds->lds_want_stderr,
                                    nullptr != lds->lds_prefix ? lds->lds_prefix : ""};
                return static_cast<int>(i);
            }
        }
    } catch (...) {
        // Out of memory copying the prefix: no stream.
    }
    return -1;
}

void kelo_voutput(int id, const char *format, va_list ap) noexcept
{
    if (id < 0 || id >= KELO_OUTPUT_MAX_STREAMS || nullptr == format) {
        return;
    }
    try {
        std::lock_guard<std::mutex> guard(streams_mutex);
        const Stream &s = streams[static_cast<size_t>(id)];
        if (!s.used) {
            return;
        }
        char *msg = nullptr;
        // A failed call leaves msg undefined, so it is neither read nor freed here.
        if (vasprintf(&msg, format, ap) < 0) {
            return;
        }
        std::string line = s.prefix + msg;
        free(msg);
        if (line.empty() || '\n' != line.back()) {
            line += '\n';
        }
        // One write per sink, so that lines of several threads do not mix.
        if (s.want_stderr) {
            write_all(STDERR_FILENO, line);
        }
        if (s.want_stdout) {
            write_all(STDOUT_FILENO, line);
        }
    } catch (...) {
        // Out of memory: the message is dropped.
    }
}

void kelo_output(int id, const char *format, ...) noexcept
{
    va_list ap;
    va_start(ap, format);
    kelo_voutput(id, format, ap);
    va_end(ap);
}

void kelo_output_close(int id) noexcept
{
    if (id < 0 || id >= KELO_OUTPUT_MAX_STREAMS) {
        return;
    }
    std::lock_guard<std::mutex> guard(streams_mutex);
    // Assigning a fresh Stream also gives up the prefix, and does no harm when the slot was
    // already free.
    streams[static_cast<size_t>(id)] = Stream{};
}

} // extern "C"
