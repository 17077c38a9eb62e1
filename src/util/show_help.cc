#include "util/show_help.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mca/pinstalldirs/base/base.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/argv.h"
#include "util/help_format.h"
#include "util/output.h"

// Programs built in the library's build tree define this to the source
// tree's help directory (cmake/DuvaInstall.cmake); in an installed library
// it stays NULL.
extern "C" {
extern const char *duva_show_help_build_tree_dir __attribute__((weak));
const char *duva_show_help_build_tree_dir __attribute__((weak)) = nullptr;
}

namespace
{

constexpr const char *kDashes =
    "--------------------------------------------------------------------------";
// Help files are small; anything larger is not one of ours.
constexpr long long kMaxHelpFileSize = 1 << 20;

std::mutex help_mutex;
int help_stream = -1;
char **search_dirs = nullptr;
bool search_dirs_set = false;

// The installed help directory. The install-directories framework fills the
// record at start-up; before that the directory the library's own location
// gives is used.
std::string installed_help_dir()
{
    if (nullptr != duva_pinstall_dirs.pkgdatadir) {
        return duva_pinstall_dirs.pkgdatadir;
    }
    return duva_pinstalldirs_base_default_pkgdatadir();
}

// Where help files are looked for, first to last: a help directory a
// setting names (DUVA_PKGDATADIR, DUVA_PREFIX, an attribute); the ones that
// lie with the library's code, so that a moved installation, a program
// copied out of it and the build tree each read their own files (from a
// directory only the user or root can have written: open_help_file); the
// installed directory; the source tree's for programs built in the build
// tree. A file that lacks a topic passes the search on to the next one.
std::vector<std::string> default_dirs()
{
    std::vector<std::string> dirs;
    auto add = [&dirs](const std::string &dir) {
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
            dirs.push_back(dir);
        }
    };
    const std::string installed = installed_help_dir();
    if (installed != duva_pinstalldirs_base_default_pkgdatadir()) {
        add(installed);
    }
    for (const char *const *d = duva_pinstalldirs_base_located_pkgdatadirs(); nullptr != *d; ++d) {
        add(*d);
    }
    add(installed);
    if (nullptr != duva_show_help_build_tree_dir) {
        add(duva_show_help_build_tree_dir);
    }
    return dirs;
}

std::vector<std::string> current_dirs()
{
    std::lock_guard<std::mutex> g(help_mutex);
    if (!search_dirs_set) {
        return default_dirs();
    }
    std::vector<std::string> dirs;
    for (char **d = search_dirs; nullptr != d && nullptr != *d; ++d) {
        dirs.emplace_back(*d);
    }
    return dirs;
}

// getline's buffer, freed however the reading ends.
struct LineBuffer {
    char *text = nullptr;
    size_t size = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { free(text); }
};

// The help file of that name in dir, open for reading; none when there is
// none. A directory found from the place of the code is passed over unless
// nobody but the user or root can have written its files: a topic is a
// format, and a file planted beside a copied program would be rendered.
// The directory is checked as it is opened, and the file is opened in it.
FILE *open_help_file(const std::string &dir, const char *filename)
{
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return nullptr;
    }
    int fd = -1;
    if (!duva_pinstalldirs_base_found_by_place(dir.c_str()) ||
        duva_pinstalldirs_base_dir_is_trusted(dfd)) {
        fd = openat(dfd, filename, O_RDONLY | O_CLOEXEC);
    }
    close(dfd);
    FILE *in = (fd < 0) ? nullptr : fdopen(fd, "re");
    if (nullptr == in && 0 <= fd) {
        close(fd);
    }
    return in;
}

// The text of a topic from the first file of that name that has it; false
// when no file in the search directories holds the topic.
bool find_topic(const char *filename, const char *topic, std::string *text)
{
    for (const std::string &dir : current_dirs()) {
        const std::unique_ptr<FILE, int (*)(FILE *)> in(open_help_file(dir, filename), fclose);
        if (!in) {
            continue;
        }
        bool inside = false;
        bool found = false;
        std::string body;
        long long consumed = 0;
        LineBuffer buf;
        ssize_t got;
        while ((got = getline(&buf.text, &buf.size, in.get())) > 0) {
            // A line counts with its newline, whether or not it has one.
            consumed += '\n' == buf.text[got - 1] ? got : got + 1;
            if (consumed > kMaxHelpFileSize) {
                break;
            }
            std::string_view line(buf.text, static_cast<size_t>(got));
            if (!line.empty() && '\n' == line.back()) {
                line.remove_suffix(1);
            }
            if (!line.empty() && '\r' == line.back()) {
                line.remove_suffix(1);
            }
            if (!line.empty() && '#' == line[0]) {
                continue;
            }
            if (line.size() >= 2 && '[' == line[0] && ']' == line.back()) {
                if (inside) {
                    break;
                }
                inside = line.substr(1, line.size() - 2) == topic;
                found = found || inside;
                continue;
            }
            if (inside) {
                body += line;
                body += '\n';
            }
        }
        if (found) {
            while (body.size() >= 2 && '\n' == body[body.size() - 1] &&
                   '\n' == body[body.size() - 2]) {
                body.pop_back();
            }
            if (body.empty()) {
                body = "\n";
            }
            *text = std::move(body);
            return true;
        }
    }
    return false;
}

// Appends one printf conversion of a topic rendered with its argument.
template <typename T> bool append_one(std::string *out, const std::string &conversion, T value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = snprintf(nullptr, 0, conversion.c_str(), value);
    if (n < 0) {
        return false;
    }
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    (void) snprintf(out->data() + at, static_cast<size_t>(n) + 1, conversion.c_str(), value);
#pragma GCC diagnostic pop
    out->resize(at + static_cast<size_t>(n));
    return true;
}

// The topic's text (a safe format) with its arguments, each text argument
// shortened to an excerpt: the arguments are walked one conversion at a time
// so that each text can be cut before it is formatted. False for a length
// modifier that names no C type (such as "hl"), which the help files never
// use.
bool format_topic(const std::string &fmt, va_list ap, std::string *out)
{
    constexpr std::string_view flags = "-+ #0";
    constexpr std::string_view lengths = "hlzjt";
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    while (i < fmt.size()) {
        const size_t pct = fmt.find('%', i);
        out->append(fmt, i, std::string::npos == pct ? std::string::npos : pct - i);
        if (std::string::npos == pct) {
            break;
        }
        if (pct + 1 < fmt.size() && '%' == fmt[pct + 1]) {
            *out += '%';
            i = pct + 2;
            continue;
        }
        size_t j = pct + 1;
        while (j < fmt.size() && flags.find(fmt[j]) != std::string_view::npos) {
            ++j;
        }
        while (j < fmt.size() && (digit(fmt[j]) || '.' == fmt[j])) {
            ++j;
        }
        const size_t len_at = j;
        while (j < fmt.size() && lengths.find(fmt[j]) != std::string_view::npos) {
            ++j;
        }
        if (j >= fmt.size()) {
            return false;
        }
        const std::string_view len(fmt.data() + len_at, j - len_at);
        const char conv = fmt[j];
        const std::string conversion = fmt.substr(pct, j + 1 - pct);
        i = j + 1;
        bool ok = true;
        const bool plain = len.empty() || "h" == len || "hh" == len;
        if ('s' == conv) {
            const char *arg = va_arg(ap, const char *);
            ok = append_one(out, conversion,
                            duva::help::excerpt(nullptr == arg ? "(null)" : arg).c_str());
        } else if ('c' == conv) {
            ok = append_one(out, conversion, va_arg(ap, int));
        } else if ('p' == conv) {
            ok = append_one(out, conversion, va_arg(ap, void *));
        } else if (std::string_view("eEfgG").find(conv) != std::string_view::npos) {
            ok = (len.empty() || "l" == len) && append_one(out, conversion, va_arg(ap, double));
        } else if ('d' == conv || 'i' == conv) {
            ok = plain         ? append_one(out, conversion, va_arg(ap, int))
                 : "l" == len  ? append_one(out, conversion, va_arg(ap, long))
                 : "ll" == len ? append_one(out, conversion, va_arg(ap, long long))
                 : "z" == len  ? append_one(out, conversion, va_arg(ap, ssize_t))
                 : "j" == len  ? append_one(out, conversion, va_arg(ap, intmax_t))
                 : "t" == len  ? append_one(out, conversion, va_arg(ap, ptrdiff_t))
                               : false;
        } else {
            ok = plain         ? append_one(out, conversion, va_arg(ap, unsigned))
                 : "l" == len  ? append_one(out, conversion, va_arg(ap, unsigned long))
                 : "ll" == len ? append_one(out, conversion, va_arg(ap, unsigned long long))
                 : "z" == len  ? append_one(out, conversion, va_arg(ap, size_t))
                 : "j" == len  ? append_one(out, conversion, va_arg(ap, uintmax_t))
                 : "t" == len  ? append_one(out, conversion, va_arg(ap, ptrdiff_t))
                               : false;
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string render(const char *filename, const char *topic, int want_error_header, va_list ap)
{
    const char *file = nullptr != filename ? filename : "(none)";
    const char *name = nullptr != topic ? topic : "(none)";
    std::string text;
    bool have = false;
    if (duva::help::safe_file_name(filename) && nullptr != topic &&
        find_topic(filename, topic, &text) && duva::help::safe_format(text)) {
        std::string rendered;
        va_list copy;
        va_copy(copy, ap);
        have = format_topic(text, copy, &rendered);
        va_end(copy);
        if (have) {
            text = std::move(rendered);
        }
    }
    if (!have) {
        text = std::string("No help text is available for topic \"") + name + "\" of help file \"" +
               file + "\".\n";
    }
    if (0 != want_error_header) {
        text = std::string(kDashes) + "\n" + text + kDashes + "\n";
    }
    return text;
}

bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string duva::help::excerpt(std::string_view text)
{
    if (text.size() <= max_quoted) {
        return std::string(text);
    }
    // The cuts fall on the start of a UTF-8 character, never inside one.
    auto starts_char = [&](size_t at) {
        return 0x80 != (static_cast<unsigned char>(text[at]) & 0xC0);
    };
    size_t head = excerpt_head;
    while (0 < head && !starts_char(head)) {
        --head;
    }
    size_t tail = text.size() - excerpt_tail;
    while (tail < text.size() && !starts_char(tail)) {
        ++tail;
    }
    return std::string(text.substr(0, head)) + " [... " + std::to_string(tail - head) +
           " bytes left out ...] " + std::string(text.substr(tail));
}

extern "C" {

// The rendering calls leave the shared library (cmake/libprocmgmt.exports):
// plug-ins show their help topics through them.
int duva_show_help_init(void) noexcept
{
    duva_output_stream_t lds;
    DUVA_CONSTRUCT(&lds, duva_output_stream_t);
    lds.lds_want_stderr = true;
    int id = duva_output_open(&lds);
    DUVA_DESTRUCT(&lds);

    std::lock_guard<std::mutex> g(help_mutex);
    if (help_stream >= 0) {
        duva_output_close(help_stream);
    }
    help_stream = id >= 0 ? id : -1;
    if (!search_dirs_set) {
        for (const std::string &dir : default_dirs()) {
            (void) duva_argv_append_nosize(&search_dirs, dir.c_str());
        }
        search_dirs_set = true;
    }
    return DUVA_SUCCESS;
}

int duva_show_help_finalize(void) noexcept
{
    std::lock_guard<std::mutex> g(help_mutex);
    if (help_stream >= 0) {
        duva_output_close(help_stream);
        help_stream = -1;
    }
    duva_argv_free(search_dirs);
    search_dirs = nullptr;
    search_dirs_set = false;
    return DUVA_SUCCESS;
}

int duva_show_help_add_dir(const char *directory) noexcept
{
    if (nullptr == directory) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::lock_guard<std::mutex> g(help_mutex);
    if (!search_dirs_set) {
        for (const std::string &dir : default_dirs()) {
            if (DUVA_SUCCESS != duva_argv_append_nosize(&search_dirs, dir.c_str())) {
                return DUVA_ERR_OUT_OF_RESOURCE;
            }
        }
        search_dirs_set = true;
    }
    return duva_argv_append_nosize(&search_dirs, directory);
}

DUVA_INTERNAL_EXPORT int duva_show_vhelp(const char *filename, const char *topic,
                                         int want_error_header, va_list ap) noexcept
{
    try {
        std::string text = render(filename, topic, want_error_header, ap);
        int stream;
        {
            std::lock_guard<std::mutex> g(help_mutex);
            stream = help_stream;
        }
        if (stream >= 0) {
            duva_output(stream, "%s", text.c_str());
        } else {
            write_all(STDERR_FILENO, text.data(), text.size());
        }
    } catch (...) {
        // Out of memory: nothing can be shown.
    }
    return DUVA_SUCCESS;
}

DUVA_INTERNAL_EXPORT int duva_show_help(const char *filename, const char *topic,
                                        int want_error_header, ...) noexcept
{
    va_list ap;
    va_start(ap, want_error_header);
    int rc = duva_show_vhelp(filename, topic, want_error_header, ap);
    va_end(ap);
    return rc;
}

DUVA_INTERNAL_EXPORT char *duva_show_help_vstring(const char *filename, const char *topic,
                                                  int want_error_header, va_list ap) noexcept
{
    try {
        std::string text = render(filename, topic, want_error_header, ap);
        return strdup(text.c_str());
    } catch (...) {
        return nullptr;
    }
}

DUVA_INTERNAL_EXPORT char *duva_show_help_string(const char *filename, const char *topic,
                                                 int want_error_header, ...) noexcept
{
    va_list ap;
    va_start(ap, want_error_header);
    char *text = duva_show_help_vstring(filename, topic, want_error_header, ap);
    va_end(ap);
    return text;
}

} // extern "C"
