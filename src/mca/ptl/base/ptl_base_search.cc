/*
 * Finding rendezvous files by walking a directory tree: the search a tool's
 * connect runs for a server's pid, namespace or session file, and the
 * listing of every server below the system temporary directory that
 * answers the query "duva.qry.asrvrs".
 *
 * The temporary directories are shared with every user of the node, so
 * the walk trusts nothing it finds there: it never follows a symbolic link
 * (neither to a directory nor to a file), descends at most
 * DUVA_PTL_SEARCH_MAX_DEPTH levels, and reads only regular files the
 * rendezvous-file reader trusts. The listing runs on the progress thread
 * and never waits for a file.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/output.h"
#include "util/environ.h"

namespace
{

constexpr const char *kServerArray = DUVA_SERVER_INFO_ARRAY;
constexpr const char *kServerNspace = DUVA_SERVER_NSPACE;
constexpr const char *kServerRank = DUVA_SERVER_RANK;
constexpr const char *kVersionInfo = DUVA_VERSION_INFO;
constexpr const char *kServerPid = DUVA_SERVER_PIDINFO;
constexpr const char *kUserId = DUVA_USERID;
constexpr const char *kGroupId = DUVA_GRPID;
constexpr const char *kStartTime = DUVA_SERVER_START_TIME;

// What to do with one regular file found by the walk: go on or stop this
// directory's walk with a status.
enum class Next { go_on, stop };

// Walks the directory open on fd (which it takes over) and calls
// on_file(path, name) for every regular file. Entries are examined with
// fstatat without following links; subdirectories are opened relative to
// their parent without following a link, down to max_depth. A
// subdirectory's own stop does not end its parent's walk.
template <typename OnFile>
void walk(int fd, const std::string &path, int depth, const char *who, OnFile &on_file)
{
    DIR *dir = fdopendir(fd);
    if (nullptr == dir) {
        close(fd);
        return;
    }
    duva_output_verbose(2, duva_ptl_base_output, "%s searching directory %s", who, path.c_str());
    for (struct dirent *de; nullptr != (de = readdir(dir));) {
        const std::string_view name = de->d_name;
        if ("." == name || ".." == name) {
            continue;
        }
        struct stat st;
        if (0 != fstatat(dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW)) {
            continue;
        }
        const std::string child = path + "/" + de->d_name;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= DUVA_PTL_SEARCH_MAX_DEPTH) {
                duva_output_verbose(2, duva_ptl_base_output,
                                    "duva:ptl: not descending below %s: too deep", child.c_str());
                continue;
            }
            const int sub = openat(dirfd(dir), de->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (0 <= sub) {
                walk(sub, child, depth + 1, who, on_file);
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            continue; // links, sockets, FIFOs, devices
        }
        if (Next::stop == on_file(child, name)) {
            break;
        }
    }
    closedir(dir);
}

int open_dir(const char *dirname)
{
    return open(dirname, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

bool whole_decimal_u32(const std::string &text, uint32_t *out)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// An info array under construction; the values are destructed unless
// handed over.
class InfoArray
{
  public:
    ~InfoArray()
    {
        for (duva_info_t &i : items_) {
            duva_value_destruct(&i.value);
        }
    }
    void add(const char *key, const void *data, duva_data_type_t type)
    {
        duva_info_t i = {};
        snprintf(i.key, sizeof(i.key), "%s", key);
        duva_value_load(&i.value, data, type);
        items_.push_back(i);
    }
    bool empty() const { return items_.empty(); }
    // A malloc'd array with the array-end mark on its last element; the
    // values now belong to it.
    duva_info_t *release(size_t *n)
    {
        *n = items_.size();
        auto *out = static_cast<duva_info_t *>(calloc(items_.size(), sizeof(duva_info_t)));
        if (nullptr == out) {
            return nullptr;
        }
        memcpy(static_cast<void *>(out), items_.data(), items_.size() * sizeof(duva_info_t));
        out[items_.size() - 1].flags |= DUVA_INFO_ARRAY_END;
        items_.clear();
        return out;
    }

  private:
    std::vector<duva_info_t> items_;
};

// True when a description on the list already names nspace and rank.
bool listed(duva_list_t *list, const char *nspace, duva_rank_t rank)
{
    duva_infolist_t *item;
    DUVA_LIST_FOREACH(item, list, duva_infolist_t)
    {
        const duva_value_t &v = item->info.value;
        if (DUVA_DATA_ARRAY != v.type || nullptr == v.data.darray ||
            DUVA_INFO != v.data.darray->type || v.data.darray->size < 2) {
            continue;
        }
        const auto *desc = static_cast<const duva_info_t *>(v.data.darray->array);
        if (DUVA_STRING == desc[0].value.type && nullptr != desc[0].value.data.string &&
            0 == strcmp(desc[0].value.data.string, nspace) &&
            DUVA_PROC_RANK == desc[1].value.type && desc[1].value.data.rank == rank) {
            return true;
        }
    }
    return false;
}

// Reads one rendezvous file into a server description on list. Runs on
// the progress thread, so it never waits: a file that vanished, is still
// empty or is not trusted adds nothing.
void check_server(const std::string &path, duva_list_t *list)
{
    std::vector<std::string> lines;
    uid_t declared;
    if (DuvaRndzRead::ok != duva_ptl_base_read_rendezvous(path.c_str(), false, &lines, &declared)) {
        return;
    }
    duva_ptl_base_describe_server(lines, list);
}

void list_servers(const char *dirname, duva_list_t *list)
{
    const int fd = open_dir(dirname);
    if (0 > fd) {
        return;
    }
    auto on_file = [list](const std::string &path, std::string_view name) {
        duva_output_verbose(2, duva_ptl_base_output, "duva:tcp: checking %s", path.c_str());
        if (name.starts_with("duva.")) {
            duva_output_verbose(2, duva_ptl_base_output, "duva:tcp: reading file %s", path.c_str());
            check_server(path, list);
        }
        return Next::go_on;
    };
    walk(fd, dirname, 0, "duva:tcp:", on_file);
}

void local_relcb(void *cbdata)
{
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    DUVA_RELEASE(cd);
}

} // namespace

void duva_ptl_base_describe_server(const std::vector<std::string> &lines, duva_list_t *list)
{
    if (lines.empty()) {
        return;
    }
    char *nspace = nullptr;
    duva_rank_t rank;
    const duva_status_t rc = duva_ptl_base_parse_uri(lines[0].c_str(), &nspace, &rank, nullptr);
    if (DUVA_SUCCESS != rc) {
        return; // reported by the parser
    }
    if (listed(list, nspace, rank)) {
        free(nspace);
        return;
    }
    InfoArray desc;
    desc.add(kServerNspace, nspace, DUVA_STRING);
    free(nspace);
    desc.add(kServerRank, &rank, DUVA_PROC_RANK);
    if (1 < lines.size()) {
        duva_output_verbose(2, duva_ptl_base_output, "VERSION %s SERVER DETECTED",
                            lines[1].c_str());
        desc.add(kVersionInfo, lines[1].c_str(), DUVA_STRING);
    } else {
        duva_output_verbose(2, duva_ptl_base_output, "V20 SERVER DETECTED");
        desc.add(kVersionInfo, "v2.0", DUVA_STRING);
    }
    // The further lines as far as they go and read well.
    uint32_t pid, uid, gid;
    if (2 < lines.size() && whole_decimal_u32(lines[2], &pid)) {
        desc.add(kServerPid, &pid, DUVA_UINT32);
        const size_t colon = (3 < lines.size()) ? lines[3].find(':') : std::string::npos;
        if (std::string::npos != colon && whole_decimal_u32(lines[3].substr(0, colon), &uid) &&
            whole_decimal_u32(lines[3].substr(colon + 1), &gid)) {
            desc.add(kUserId, &uid, DUVA_UINT32);
            desc.add(kGroupId, &gid, DUVA_UINT32);
            if (4 < lines.size()) {
                desc.add(kStartTime, lines[4].c_str(), DUVA_STRING);
            }
        }
    }
    size_t n;
    duva_info_t *array = desc.release(&n);
    auto *darray = static_cast<duva_data_array_t *>(malloc(sizeof(duva_data_array_t)));
    duva::ObjRef<duva_infolist_t> item(DUVA_NEW(duva_infolist_t));
    if (nullptr == array || nullptr == darray || !item) {
        duva::records::free_info_array(array, n);
        free(darray);
        return;
    }
    darray->type = DUVA_INFO;
    darray->size = n;
    darray->array = array;
    snprintf(item->info.key, sizeof(item->info.key), "%s", kServerArray);
    item->info.value.type = DUVA_DATA_ARRAY;
    item->info.value.data.darray = darray;
    duva_list_append(list, &item.release()->super);
}

extern "C" {

duva_status_t duva_ptl_base_df_search(const char *dirname, const char *name, bool whole_name,
                                      duva_list_t *connections) noexcept
try {
    const int fd = open_dir(dirname);
    if (0 > fd) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_status_t failed = DUVA_SUCCESS;
    auto on_file = [&](const std::string &path, std::string_view entry) {
        duva_output_verbose(2, duva_ptl_base_output, "duva:tool: checking %s vs %s", path.c_str(),
                            name);
        if (whole_name ? entry != name : !entry.starts_with(name)) {
            return Next::go_on;
        }
        duva_output_verbose(2, duva_ptl_base_output, "duva:tool: reading file %s", path.c_str());
        std::vector<std::string> lines;
        uid_t declared;
        // The walk has just seen the file: no waiting for it. One that
        // vanished, is still empty or is not trusted is passed over.
        if (DuvaRndzRead::ok !=
            duva_ptl_base_read_rendezvous(path.c_str(), false, &lines, &declared)) {
            return Next::go_on;
        }
        const duva_status_t rc = duva_ptl_base_append_connection(lines, declared, connections);
        if (DUVA_SUCCESS != rc) {
            failed = rc;
            return Next::stop;
        }
        return Next::go_on;
    };
    walk(fd, dirname, 0, "duva:ptl:", on_file);
    if (DUVA_SUCCESS != failed) {
        return failed;
    }
    return (0 < duva_list_get_size(connections)) ? DUVA_SUCCESS : DUVA_ERR_NOT_FOUND;
} catch (const std::bad_alloc &) {
    return DUVA_ERR_NOMEM;
}

void duva_ptl_base_query_servers(int, short, void *cbdata) noexcept
{
    duva::ObjRef<duva_query_caddy_t> cd(static_cast<duva_query_caddy_t *>(cbdata));
    duva_list_t found;
    DUVA_CONSTRUCT(&found, duva_list_t);
    try {
        const char *dir = (nullptr != duva_ptl_base.system_tmpdir) ? duva_ptl_base.system_tmpdir
                                                                   : duva_util_tmpdir();
        list_servers(dir, &found);
    } catch (const std::bad_alloc &) {
        // What was listed before memory ran out is still answered.
    }
    duva_status_t status = DUVA_ERR_NOT_FOUND;
    const size_t n = duva_list_get_size(&found);
    if (0 < n) {
        cd->info_results = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
        if (nullptr == cd->info_results) {
            status = DUVA_ERR_NOMEM;
        } else {
            cd->ninfo_results = n;
            size_t i = 0;
            status = DUVA_SUCCESS;
            duva_infolist_t *item;
            DUVA_LIST_FOREACH(item, &found, duva_infolist_t)
            {
                snprintf(cd->info_results[i].key, sizeof(cd->info_results[i].key), "%s",
                         item->info.key);
                cd->info_results[i].flags = item->info.flags;
                // The results go to the caller with the failure; their
                // release function frees them all the same.
                if (DUVA_SUCCESS !=
                    duva_value_xfer(&cd->info_results[i].value, &item->info.value)) {
                    status = DUVA_ERR_NOMEM;
                }
                ++i;
            }
            cd->info_results[n - 1].flags |= DUVA_INFO_ARRAY_END;
        }
    }
    duva::records::release_and_destruct_list(&found);
    if (nullptr == cd->cbfunc) {
        return;
    }
    // The release function drops the reference once the answer is read.
    duva_query_caddy_t *held = cd.release();
    held->cbfunc(status, held->info_results, held->ninfo_results, held->cbdata, local_relcb, held);
}

} // extern "C"
