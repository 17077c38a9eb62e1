#include "event/duva_attr_query.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/duva_strings.h"
#include "common/duva_attr_dictionary.h"
#include "duva.h"
#include "event/duva_attr_registry.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "util/argv.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

using duva::records::free_info_array;

// Column layout of the attribute table: where each column starts and how
// many characters of it are shown.
constexpr size_t kLineWidth = 140;
constexpr size_t kNameCol = 0, kNameWidth = 35;
constexpr size_t kKeyCol = 37, kKeyWidth = 25;
constexpr size_t kTypeCol = 64, kTypeWidth = 25;
constexpr size_t kDescCol = 86;

// One level: its function-list key, its attribute key and the headings of
// its renderings. The registry keeps the lists under the attribute key.
struct Level {
    const char *fns;
    const char *attrs;
    const char *fns_heading;
    const char *attrs_heading;
};

constexpr size_t kServerLevel = 1, kHostLevel = 2, kToolLevel = 3;
constexpr Level kLevels[] = {
    {DUVA_CLIENT_FUNCTIONS, DUVA_CLIENT_ATTRIBUTES,
     "CLIENT SUPPORTED FUNCTIONS: ", "CLIENT SUPPORTED ATTRIBUTES: "},
    {DUVA_SERVER_FUNCTIONS, DUVA_SERVER_ATTRIBUTES,
     "SERVER SUPPORTED FUNCTIONS: ", "SERVER SUPPORTED ATTRIBUTES: "},
    {DUVA_HOST_FUNCTIONS, DUVA_HOST_ATTRIBUTES,
     "HOST SUPPORTED FUNCTIONS: ", "HOST SUPPORTED ATTRIBUTES: "},
    {DUVA_TOOL_FUNCTIONS, DUVA_TOOL_ATTRIBUTES,
     "TOOL SUPPORTED FUNCTIONS: ", "TOOL SUPPORTED ATTRIBUTES: "},
};

const Level *level_by_fns(const char *key)
{
    for (const Level &l : kLevels) {
        if (duva_key_is(key, l.fns)) {
            return &l;
        }
    }
    return nullptr;
}

const Level *level_by_attrs(const char *key)
{
    for (const Level &l : kLevels) {
        if (duva_key_is(key, l.attrs)) {
            return &l;
        }
    }
    return nullptr;
}

// Holds the registry's lock for a scope.
class RegistryLock
{
  public:
    RegistryLock() { duva_attrs_lock(); }
    ~RegistryLock() { duva_attrs_unlock(); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

// A growing list of information entries whose values it owns until
// handed out as one array.
class Infos
{
  public:
    Infos() = default;
    Infos(const Infos &) = delete;
    Infos &operator=(const Infos &) = delete;
    ~Infos() { clear(); }

    duva_info_t &add(const char *key)
    {
        duva_info_t &i = v_.emplace_back();
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        return i;
    }
    bool empty() const { return v_.empty(); }
    size_t size() const { return v_.size(); }
    void clear()
    {
        for (duva_info_t &i : v_) {
            duva_value_destruct(&i.value);
        }
        v_.clear();
    }
    // The entries as a new array whose last element carries the end mark,
    // or NULL when there are none or memory runs out; the values move into
    // it. The caller frees it with free_info_array.
    duva_info_t *take(size_t *n)
    {
        *n = 0;
        if (v_.empty()) {
            return nullptr;
        }
        auto *out = static_cast<duva_info_t *>(calloc(v_.size(), sizeof(duva_info_t)));
        if (nullptr == out) {
            clear();
            return nullptr;
        }
        memcpy(out, v_.data(), v_.size() * sizeof(duva_info_t));
        out[v_.size() - 1].flags |= DUVA_INFO_ARRAY_END;
        *n = v_.size();
        v_.clear();
        return out;
    }

  private:
    std::vector<duva_info_t> v_;
};

// What an attribute name stands for: its dictionary key (the name compared
// ignoring case), its type and description (the name compared exactly). A
// name the dictionary lacks (the placeholders "N/A" and "NONE", or a name
// the host made up) has an empty key, type 0 and no description.
struct Described {
    const char *key;
    duva_data_type_t type;
    const char *const *description;
};

Described describe(const char *name)
{
    const char *key = DUVa_Get_attribute_string(name);
    const duva_attr_entry_t *e = duva_attrs_find_entry(name);
    Described d{(nullptr == key) ? "" : key, DUVA_UNDEF, nullptr};
    if (nullptr != e) {
        d.type = e->type;
        d.description = e->description;
    }
    return d;
}

// The registered-attribute record of one name; false when memory runs out.
bool fill_regattr(duva_regattr_t *r, const char *name)
{
    const Described d = describe(name);
    r->name = strdup(name);
    snprintf(r->string, sizeof(r->string), "%s", d.key);
    r->type = d.type;
    r->description = nullptr;
    if (nullptr != d.description && nullptr != d.description[0]) {
        r->description = duva_argv_copy(const_cast<char **>(d.description));
        if (nullptr == r->description) {
            return false;
        }
    }
    return nullptr != r->name;
}

// Whether the requested names pick the function: the first requested name
// that equals the function's name or "all" decides.
bool picked(char *const *requested, const char *function)
{
    if (nullptr == requested) {
        return false;
    }
    for (char *const *r = requested; nullptr != *r; ++r) {
        if (0 == strcmp(*r, function) || 0 == strcmp(*r, "all")) {
            return true;
        }
    }
    return false;
}

// Adds one entry per picked function of the list: the function's name as
// key and a data array of its attributes' records. A function registered
// without attributes yields nothing. Registry lock held.
duva_status_t collect(duva_list_t *list, const char *functions, Infos *out)
{
    if (nullptr == list || nullptr == functions) {
        return DUVA_SUCCESS;
    }
    char **requested = duva_argv_split(functions, ',');
    duva_status_t rc = DUVA_SUCCESS;
    duva_attribute_trk_t *t;
    DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
    {
        if (!picked(requested, t->function) || nullptr == t->attrs) {
            continue;
        }
        const size_t n = static_cast<size_t>(duva_argv_count(t->attrs));
        auto *darray = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
        if (nullptr == darray) {
            rc = DUVA_ERR_NOMEM;
            break;
        }
        duva_info_t &item = out->add(t->function);
        item.value.type = DUVA_DATA_ARRAY;
        item.value.data.darray = darray;
        darray->type = DUVA_REGATTR;
        if (0 == n) {
            continue;
        }
        auto *recs = static_cast<duva_regattr_t *>(calloc(n, sizeof(duva_regattr_t)));
        if (nullptr == recs) {
            rc = DUVA_ERR_NOMEM;
            break;
        }
        darray->array = recs;
        darray->size = n;
        for (size_t i = 0; i < n; ++i) {
            if (!fill_regattr(&recs[i], t->attrs[i])) {
                rc = DUVA_ERR_NOMEM;
                break;
            }
        }
        if (DUVA_SUCCESS != rc) {
            break;
        }
    }
    duva_argv_free(requested);
    return rc;
}

// Adds one entry keyed key holding the list's function names joined by
// ','; nothing for an empty list. Registry lock held.
duva_status_t list_functions(duva_list_t *list, const char *key, Infos *out)
{
    if (nullptr == list || 0 == duva_list_get_size(list)) {
        return DUVA_SUCCESS;
    }
    std::string names;
    duva_attribute_trk_t *t;
    DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
    {
        if (!names.empty()) {
            names += ',';
        }
        names += t->function;
    }
    duva_info_t &item = out->add(key);
    duva_value_load(&item.value, names.c_str(), DUVA_STRING);
    return (DUVA_STRING == item.value.type) ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
}

// Moves results into one entry holding them as a data array of entries.
duva_status_t wrap(const char *key, Infos *results, Infos *answer)
{
    size_t n = 0;
    duva_info_t *arr = results->take(&n);
    if (nullptr == arr) {
        return DUVA_ERR_NOMEM;
    }
    auto *darray = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    if (nullptr == darray) {
        free_info_array(arr, n);
        return DUVA_ERR_NOMEM;
    }
    darray->type = DUVA_INFO;
    darray->size = n;
    darray->array = arr;
    duva_info_t &item = answer->add(key);
    item.value.type = DUVA_DATA_ARRAY;
    item.value.data.darray = darray;
    return DUVA_SUCCESS;
}

bool own_type_has(uint32_t bit)
{
    return nullptr != duva_globals.mypeer && 0 != (duva_globals.mypeer->proc_type.type & bit);
}

void release_caddy(void *cbdata)
{
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    DUVA_RELEASE(cd);
}

// Calls the caddy's callback once with the answer (which the caddy then
// owns until the release) and gives up the handler's reference.
void finish(duva_query_caddy_t *cd, duva_status_t status, duva_info_t *info, size_t ninfo)
{
    cd->info = info;
    cd->ninfo = ninfo;
    if (nullptr == cd->cbfunc) {
        DUVA_RELEASE(cd);
        return;
    }
    cd->cbfunc(status, info, ninfo, cd->cbdata, release_caddy, cd);
}

// The release of an answer that came from the server.
void release_reply(void *cbdata)
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:query release callback");
    auto *reply = static_cast<duva_query_caddy_t *>(cbdata);
    DUVA_RELEASE(reply);
}

} // namespace

extern "C" void duva_attrs_server_answer(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf,
                                         void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:attrs:query cback from server");
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    duva::ObjRef<duva_query_caddy_t> reply(DUVA_NEW(duva_query_caddy_t));
    // The status, then the counted entries when it is 0; the end mark is
    // this process's, whatever the server's flags say.
    duva_status_t status = reply ? duva::ptl::reply_status(peer, buf) : DUVA_ERR_NOMEM;
    if (DUVA_SUCCESS == status) {
        status = duva::bfrops::unpack_counted<duva_info_t, free_info_array>(
            peer, buf, DUVA_INFO, &reply->info, &reply->ninfo);
        if (DUVA_SUCCESS == status && 0 < reply->ninfo) {
            reply->info[reply->ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
        }
    }
    duva_output_verbose(2, duva_globals.debug_output, "duva:query cback from server releasing");
    if (nullptr != cd->cbfunc && reply) {
        duva_query_caddy_t *r = reply.release();
        cd->cbfunc(status, r->info, r->ninfo, cd->cbdata, release_reply, r);
    } else if (nullptr != cd->cbfunc) {
        cd->cbfunc(status, nullptr, 0, cd->cbdata, nullptr, nullptr);
    }
    DUVA_RELEASE(cd);
}

namespace
{

// Hands the whole query set to the server; the caddy's callback hears the
// outcome in every case.
void forward(duva_query_caddy_t *cd)
{
    duva_peer_t *srv = duva_globals.myserver;
    if (!duva_globals_connected() || nullptr == srv) {
        finish(cd, DUVA_ERR_NOT_FOUND, nullptr, 0);
        return;
    }
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        finish(cd, DUVA_ERR_NOMEM, nullptr, 0);
        return;
    }
    uint8_t cmd = DUVA_QUERY_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg.get(), &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &cd->nqueries, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), cd->queries, static_cast<int32_t>(cd->nqueries),
                         DUVA_QUERY);
    }
    if (DUVA_SUCCESS != rc) {
        finish(cd, rc, nullptr, 0);
        return;
    }
    duva_output_verbose(2, duva_globals.debug_output, "duva:query sending to server");
    if (srv->finalized) {
        finish(cd, DUVA_ERR_UNREACH, nullptr, 0);
        return;
    }
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), duva_attrs_server_answer, cd);
    if (DUVA_SUCCESS == rc) {
        (void) msg.release();
    } else {
        finish(cd, rc, nullptr, 0);
    }
}

// A text of width columns at col of line, cut to width characters.
void put_at(std::string &line, size_t col, const char *text, size_t width)
{
    const size_t n = strnlen(text, width);
    if (line.size() < col + n) {
        line.resize(col + n, ' ');
    }
    line.replace(col, n, text, n);
}

// The table lines of one function. Registry lock held.
void function_table(const duva_attribute_trk_t *t, std::vector<std::string> &lines)
{
    lines.push_back(std::string(t->function) + ":");
    for (char *const *a = t->attrs; nullptr != a && nullptr != *a; ++a) {
        const Described d = describe(*a);
        std::string line(kLineWidth, ' ');
        put_at(line, kNameCol, *a, kNameWidth);
        put_at(line, kKeyCol, d.key, kKeyWidth);
        if (DUVA_UNDEF != d.type) {
            put_at(line, kTypeCol, DUVa_Data_type_string(d.type), kTypeWidth);
        }
        const char *const *desc = d.description;
        if (nullptr != desc && nullptr != desc[0]) {
            put_at(line, kDescCol, desc[0], kLineWidth - kDescCol);
        }
        lines.push_back(line);
        for (size_t i = 1; nullptr != desc && nullptr != desc[i]; ++i) {
            std::string more(kLineWidth, ' ');
            put_at(more, kDescCol, desc[i], kLineWidth - kDescCol);
            lines.push_back(more);
        }
    }
    lines.push_back(" ");
}

char **to_argv(const std::vector<std::string> &lines)
{
    char **out = nullptr;
    for (const std::string &l : lines) {
        if (DUVA_SUCCESS != duva_argv_append_nosize(&out, l.c_str())) {
            duva_argv_free(out);
            return nullptr;
        }
    }
    return out;
}

} // namespace

extern "C" {

void duva_attrs_answer_query(int, short, void *cbdata) noexcept
{
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    const bool server = own_type_has(DUVA_PROC_SERVER);
    const bool tool = own_type_has(DUVA_PROC_TOOL);
    Infos answer;
    duva_status_t rc = DUVA_SUCCESS;
    bool to_server = false;
    {
        RegistryLock lock;
        for (size_t q = 0; q < cd->nqueries && DUVA_SUCCESS == rc && !to_server; ++q) {
            const duva_query_t *query = &cd->queries[q];
            if (nullptr == query->keys || nullptr == query->qualifiers ||
                !duva_key_is(query->keys[0], DUVA_QUERY_ATTRIBUTE_SUPPORT)) {
                continue;
            }
            // The wrapper of qualifier j takes key j of the query. A query
            // with fewer keys than qualifiers has none there: its first key,
            // the query key itself, stands in, and the key array is never
            // read past its end.
            size_t nkeys = 0;
            while (nullptr != query->keys[nkeys]) {
                ++nkeys;
            }
            for (size_t j = 0; j < query->nqual && DUVA_SUCCESS == rc; ++j) {
                const duva_info_t *qual = &query->qualifiers[j];
                const Level *fl = level_by_fns(qual->key);
                const Level *l = (nullptr != fl) ? fl : level_by_attrs(qual->key);
                if (nullptr == l) {
                    continue;
                }
                const bool server_side = (l == &kLevels[kServerLevel] || l == &kLevels[kHostLevel]);
                if (server_side && !server) {
                    // Only the server holds its own and its host's lists.
                    to_server = true;
                    break;
                }
                if (l == &kLevels[kToolLevel] && !tool) {
                    continue;
                }
                duva_list_t *list = duva_attrs_level_list(l->attrs);
                Infos results;
                if (nullptr != fl) {
                    rc = list_functions(list, qual->key, &results);
                } else {
                    const char *names =
                        (DUVA_STRING == qual->value.type) ? qual->value.data.string : nullptr;
                    rc = collect(list, names, &results);
                }
                if (DUVA_SUCCESS == rc && !results.empty()) {
                    rc = wrap((j < nkeys) ? query->keys[j] : DUVA_QUERY_ATTRIBUTE_SUPPORT, &results,
                              &answer);
                }
            }
        }
    }
    if (to_server) {
        answer.clear();
        forward(cd);
        return;
    }
    if (DUVA_SUCCESS != rc) {
        finish(cd, rc, nullptr, 0);
        return;
    }
    if (answer.empty()) {
        finish(cd, DUVA_ERR_NOT_FOUND, nullptr, 0);
        return;
    }
    size_t n = 0;
    duva_info_t *info = answer.take(&n);
    finish(cd, (nullptr == info) ? DUVA_ERR_NOMEM : DUVA_SUCCESS, info, n);
}

char **duva_attrs_function_lines(const char *fkey) noexcept
{
    const Level *l = level_by_fns(fkey);
    if (nullptr == l) {
        return nullptr;
    }
    std::vector<std::string> lines{l->fns_heading};
    {
        RegistryLock lock;
        duva_list_t *list = duva_attrs_level_list(l->attrs);
        duva_attribute_trk_t *t;
        if (nullptr != list) {
            DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
            {
                lines.emplace_back(t->function);
            }
        }
    }
    return to_argv(lines);
}

char **duva_attrs_attribute_lines(const char *akey, const char *functions) noexcept
{
    const Level *l = level_by_attrs(akey);
    if (nullptr == l) {
        return nullptr;
    }
    std::vector<std::string> lines{l->attrs_heading};
    std::string header(114, ' ');
    put_at(header, 16, "NAME", 4);
    put_at(header, 48, "STRING", 6);
    put_at(header, 71, "TYPE", 4);
    put_at(header, 102, "DESCRIPTION", 11);
    lines.push_back(header);
    std::string rule(kLineWidth, ' ');
    rule.replace(0, 35, 35, '-');
    rule.replace(37, 25, 25, '-');
    rule.replace(64, 20, 20, '-');
    rule.replace(86, 54, 54, '-');
    lines.push_back(rule);
    char **requested = (nullptr == functions) ? nullptr : duva_argv_split(functions, ',');
    {
        RegistryLock lock;
        duva_list_t *list = duva_attrs_level_list(l->attrs);
        for (char **r = requested; nullptr != list && nullptr != r && nullptr != *r; ++r) {
            const bool all = (0 == strcmp(*r, "all"));
            duva_attribute_trk_t *t;
            DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
            {
                if (!all && 0 != strcmp(*r, t->function)) {
                    continue;
                }
                function_table(t, lines);
                if (!all) {
                    break;
                }
            }
        }
    }
    duva_argv_free(requested);
    return to_argv(lines);
}

} // extern "C"
