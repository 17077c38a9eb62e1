#include "mca/prm/slurm/prm_slurm.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr size_t kMaxJobId = 64;
// The queue command's answer is one short line; more is not read.
constexpr size_t kMaxLine = 256;

bool digits(std::string_view s)
{
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || '9' < c) {
            return false;
        }
    }
    return true;
}

// A field of decimal digits as a number; false for anything else or more
// than fits.
bool field(std::string_view s, uint64_t *v)
{
    if (!digits(s) || 10 < s.size()) {
        return false;
    }
    uint64_t n = 0;
    for (char c : s) {
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    *v = n;
    return true;
}

// Splits at ':'; false with more than max fields or an empty one.
bool fields(std::string_view s, size_t max, std::vector<uint64_t> *out)
{
    out->clear();
    for (;;) {
        const size_t colon = s.find(':');
        uint64_t v = 0;
        if (!field(s.substr(0, colon), &v)) {
            return false;
        }
        out->push_back(v);
        if (max < out->size()) {
            return false;
        }
        if (std::string_view::npos == colon) {
            return true;
        }
        s.remove_prefix(colon + 1);
    }
}

// Runs argv[0] (found along PATH) with argv, without a shell, and reads
// the first line it writes to its standard output. 0 with *line, or
// DUVA_ERR_FILE_OPEN_FAILURE when it cannot be started, DUVA_ERR_FILE_READ_FAILURE when it wrote
// nothing.
duva_status_t run_for_line(const std::vector<std::string> &args, std::string *line)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2];
    if (0 != pipe2(fds, O_CLOEXEC)) {
        return DUVA_ERR_FILE_OPEN_FAILURE;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return DUVA_ERR_FILE_OPEN_FAILURE;
    }
    if (0 == pid) {
        // Only async-signal-safe calls between fork and exec: this process
        // may have other threads.
        const int devnull = open("/dev/null", O_RDONLY);
        if (0 <= devnull) {
            (void) dup2(devnull, 0);
        }
        if (dup2(fds[1], 1) < 0) {
            _exit(127);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    line->clear();
    char buf[kMaxLine];
    bool done = false;
    while (!done && line->size() < kMaxLine) {
        const ssize_t n = read(fds[0], buf, kMaxLine - line->size());
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if ('\n' == buf[i]) {
                done = true;
                break;
            }
            line->push_back(buf[i]);
        }
    }
    // The command may still be writing: closing the pipe ends that.
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && EINTR == errno) {
    }
    return line->empty() ? DUVA_ERR_FILE_READ_FAILURE : DUVA_SUCCESS;
}

duva_status_t slurm_get_remaining_time(uint32_t *seconds)
{
    *seconds = UINT32_MAX;
    const char *id = getenv("SLURM_JOBID");
    if (nullptr == id) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    if (!duva_prm_slurm_jobid_ok(id)) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::string line;
    duva_status_t rc;
    try {
        rc = run_for_line({"squeue", "-h", "-j", id, "-o", "%L"}, &line);
    } catch (...) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva_prm_slurm_parse_time(line.c_str(), seconds);
}

} // namespace

extern "C" {

duva_prm_module_t duva_prm_slurm_module = {"slurm", nullptr, nullptr, nullptr,
                                           slurm_get_remaining_time};

bool duva_prm_slurm_jobid_ok(const char *id) noexcept
{
    if (nullptr == id) {
        return false;
    }
    const std::string_view s(id);
    if (kMaxJobId < s.size()) {
        return false;
    }
    const size_t sep = s.find_first_of("_+");
    if (std::string_view::npos == sep) {
        return digits(s);
    }
    return digits(s.substr(0, sep)) && digits(s.substr(sep + 1));
}

duva_status_t duva_prm_slurm_parse_time(const char *text, uint32_t *seconds) noexcept
{
    if (nullptr == text) {
        return DUVA_ERR_FILE_READ_FAILURE;
    }
    std::string_view s(text);
    while (!s.empty() && (' ' == s.back() || '\t' == s.back() || '\r' == s.back())) {
        s.remove_suffix(1);
    }
    while (!s.empty() && (' ' == s.front() || '\t' == s.front())) {
        s.remove_prefix(1);
    }
    if ("UNLIMITED" == s) {
        *seconds = UINT32_MAX;
        return DUVA_SUCCESS;
    }
    std::vector<uint64_t> f;
    uint64_t total = 0;
    try {
        const size_t dash = s.find('-');
        if (std::string_view::npos != dash) {
            // Days, then hours with optional minutes and seconds.
            uint64_t days = 0;
            if (!field(s.substr(0, dash), &days) || !fields(s.substr(dash + 1), 3, &f)) {
                return DUVA_ERR_FILE_READ_FAILURE;
            }
            total = days * 86400;
            static constexpr uint64_t kUnits[] = {3600, 60, 1};
            for (size_t i = 0; i < f.size(); ++i) {
                total += f[i] * kUnits[i];
            }
        } else {
            if (!fields(s, 4, &f)) {
                return DUVA_ERR_FILE_READ_FAILURE;
            }
            static constexpr uint64_t kUnits[] = {1, 60, 3600, 86400};
            for (size_t i = 0; i < f.size(); ++i) {
                total += f[f.size() - 1 - i] * kUnits[i];
            }
        }
    } catch (...) {
        return DUVA_ERR_FILE_READ_FAILURE;
    }
    // All bits set means "unlimited"; a finite time never reads as that.
    *seconds = static_cast<uint32_t>((UINT32_MAX - 1u < total) ? UINT32_MAX - 1u : total);
    return DUVA_SUCCESS;
}

} // extern "C"
