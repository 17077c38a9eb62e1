// A tool for the daemon's output-forwarding test: it connects to the
// daemon's library at the address given, pulls the standard output and
// error of every process of the namespace "app" and collects what arrives
// until it holds the expected texts (or 30 seconds have gone by). It
// reports on its standard output, one line each:
//
//   pulled R          the pull's answer (R: the reference id, or a status)
//   out TEXT          what came on the standard-output channel
//   err TEXT          what came on the standard-error channel
//   strangers N       chunks from another process or channel
//
// TEXT shows a newline as "\n". It exits with 0 when everything expected
// came.
//
// Arguments: the server's address, the expected standard output, the
// expected standard error.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <duva.h>
#include <duva_tool.h>

namespace
{

// The library's output channels.
constexpr duva_iof_channel_t kStdout = 0x2;
constexpr duva_iof_channel_t kStderr = 0x4;

std::mutex mu;
std::condition_variable cv;
std::string out;
std::string err;
int strangers = 0;

void collect(size_t, duva_iof_channel_t channel, const duva_proc_t *source,
             duva_byte_object_t *payload, duva_info_t[], size_t)
{
    const std::string bytes(payload->bytes, payload->size);
    std::lock_guard<std::mutex> g(mu);
    const bool ours = 0 == strcmp("app", source->nspace) && 0 == source->rank;
    if (ours && kStdout == channel) {
        out += bytes;
    } else if (ours && kStderr == channel) {
        err += bytes;
    } else {
        ++strangers;
    }
    cv.notify_all();
}

void report(const std::string &line)
{
    const std::string l = line + "\n";
    (void) !write(1, l.data(), l.size());
}

std::string shown(const std::string &text)
{
    std::string s;
    for (char c : text) {
        s += '\n' == c ? std::string("\\n") : std::string(1, c);
    }
    return s;
}

duva_info_t text_attr(const char *key, const char *value)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_STRING;
    i.value.data.string = const_cast<char *>(value);
    return i;
}

} // namespace

int main(int argc, char **argv)
{
    if (4 != argc) {
        fprintf(stderr, "usage: %s server-uri expected-output expected-error\n", argv[0]);
        return 2;
    }
    alarm(60);
    duva_info_t attrs[3] = {
        text_attr(DUVA_SERVER_URI, argv[1]), text_attr(DUVA_TOOL_NSPACE, "tool"), {}};
    snprintf(attrs[2].key, sizeof(attrs[2].key), "%s", DUVA_TOOL_RANK);
    attrs[2].value.type = DUVA_PROC_RANK;
    attrs[2].value.data.rank = 0;
    duva_proc_t me;
    if (DUVA_SUCCESS != DUVa_tool_init(&me, attrs, 3)) {
        report("init failed");
        return 3;
    }
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    snprintf(all.nspace, sizeof(all.nspace), "%s", "app");
    all.rank = DUVA_RANK_WILDCARD;
    const duva_status_t id =
        DUVa_IOF_pull(&all, 1, nullptr, 0, kStdout | kStderr, collect, nullptr, nullptr);
    report("pulled " + std::to_string(id));
    const std::string want_out = argv[2];
    const std::string want_err = argv[3];
    bool got = false;
    {
        std::unique_lock<std::mutex> g(mu);
        got = 0 <= id && cv.wait_for(g, std::chrono::seconds(30), [&] {
            return want_out.size() <= out.size() && want_err.size() <= err.size();
        });
        report("out " + shown(out));
        report("err " + shown(err));
        report("strangers " + std::to_string(strangers));
        got = got && want_out == out && want_err == err && 0 == strangers;
    }
    const duva_status_t fin = DUVa_tool_finalize();
    return got && DUVA_SUCCESS == fin ? 0 : 1;
}
