/*
 * Does the work that fabric and GPU families share, steered by a duva_pnet_family_t. Registration
 * splits the include and exclude patterns; allocate uses them to pack matching variables, and for
 * some families a fresh job key, into one blob; setup_local finds that blob by its key, unpacks it
 * into the namespace's cache and stores the job key as a credential. Registration must therefore
 * come before allocate, and close frees the lists. Packing and unpacking both go through this
 * process's own bfrops module, so both fail with DUVA_ERR_INIT until the process has its own
 * namespace record.
 */
#include "duva_attributes.h"
#include "mca/pnet/base/pnet_base_family.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hwloc/duva_hwloc.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/bfrops.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/gds.h"
#include "mca/pcompress/pcompress.h"
#include "mca/pgpu/base/base.h"
#include "mca/pnet/base/base.h"
#include "util/argv.h"
#include "util/harvest.h"
#include "util/output.h"
#include "util/parse_options.h"
#include "util/info_flag.h"
#include "util/keys.h"

namespace
{

// What a zero word of a key becomes: a key word is never zero.
constexpr uint32_t kNonZeroWord = 0x5eed1e55u;

// Families of both frameworks run this code; a framework other than "pgpu" logs to the pnet
// stream.
int out(const duva_pnet_family_t *f)
{
    return (0 == strcmp(f->framework, "pgpu")) ? duva_pgpu_base_framework.framework_output
                                               : duva_pnet_base_framework.framework_output;
}

// A pgpu family named "x" gets "duva.pgpu.x.blob". Allocate writes this key and setup_local
// searches for it, so both must build it here.
std::string blob_key(const duva_pnet_family_t *f)
{
    return std::string("duva.") + f->framework + "." + f->name + ".blob";
}

// Both start off, so directives without any of the known flags ask for nothing; allocate then
// still adds a blob, an empty one.
struct Wants {
    bool envars = false;
    bool keys = false;
};

// Reads the flags, later entries overriding earlier ones. Only a family
// that makes keys knows the key flags and the network allocation array.
Wants wants_of(const duva_pnet_family_t *f, const duva_info_t info[], size_t ninfo)
{
    // Flags are assigned, not or-ed, so a false one switches off what an earlier one asked for.
    // For a family with keys, ALL true then ENVARS false gives keys only; in the opposite order
    // both end up on.
    Wants w;
    for (size_t n = 0; n < ninfo; ++n) {
        const char *key = info[n].key;
        const bool on = duva_value_true(&info[n].value);
        if (0 == strcmp(key, DUVA_SETUP_APP_ENVARS)) {
            w.envars = on;
        } else if (0 == strcmp(key, DUVA_SETUP_APP_ALL)) {
            w.envars = on;
            if (f->keys) {
                w.keys = on;
            }
        } else if (f->keys && 0 == strcmp(key, DUVA_SETUP_APP_NONENVARS)) {
            w.keys = on;
        } else if (f->keys && 0 == strcmp(key, DUVA_ALLOC_NETWORK) &&
                   DUVA_DATA_ARRAY == info[n].value.type && nullptr != info[n].value.data.darray &&
                   DUVA_INFO == info[n].value.data.darray->type) {
            // Nested entries are applied at the array's own position: they override flags before
            // it and yield to flags after it. The type checks above come first because data is a
            // union, and reading darray from another type would be meaningless.
            const auto *inner = static_cast<const duva_info_t *>(info[n].value.data.darray->array);
            for (size_t k = 0; nullptr != inner && k < info[n].value.data.darray->size; ++k) {
                const bool in = duva_value_true(&inner[k].value);
                if (0 == strcmp(inner[k].key, DUVA_SETUP_APP_ENVARS)) {
                    w.envars = in;
                } else if (0 == strcmp(inner[k].key, DUVA_SETUP_APP_NONENVARS) ||
                           0 == strcmp(inner[k].key, DUVA_ALLOC_NETWORK_SEC_KEY)) {
                    w.keys = in;
                } else if (0 == strcmp(inner[k].key, DUVA_SETUP_APP_ALL)) {
                    w.envars = in;
                    w.keys = in;
                }
            }
        }
    }
    return w;
}

bool system_key_source(uint8_t bytes[16])
{
    return duva_pnet_random_bytes(bytes, 16, true, "/dev/urandom");
}

duva_namespace_t *own_nspace()
{
    return (nullptr == duva_globals.mypeer) ? nullptr : duva_globals.mypeer->nptr;
}

// A data buffer of this process's own type; released with the object.
struct Buffer {
    duva_buffer_t buf;
    Buffer()
    {
        DUVA_CONSTRUCT(&buf, duva_buffer_t);
        duva_namespace_t *own = own_nspace();
        // The family functions check for their own namespace before they build a Buffer, so the
        // undefined type is only a fallback.
        buf.type = (nullptr == own) ? DUVA_BFROP_BUFFER_UNDEF : own->buffer_type;
    }
    ~Buffer() { DUVA_DESTRUCT(&buf); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

void pack_envar(duva_bfrops_module_t *bfrops, duva_buffer_t *buf, const char *name,
                const char *value, char separator)
{
    duva_envar_t e;
    // The casts only satisfy the non-const fields of duva_envar_t. The texts still belong to the
    // caller, which frees them after packing.
    e.envar = const_cast<char *>(name);
    e.value = const_cast<char *>(value);
    e.separator = separator;
    // A variable that cannot be packed is left out of the blob.
    (void) bfrops->pack(buf, &e, 1, DUVA_ENVAR);
}

// Records the job key as the job's credential in this process's store.
void store_key(duva_nspace_env_cache_t *cache, const char *key)
{
    duva_namespace_t *own = own_nspace();
    // Without a store or a namespace name there is nowhere to file the key, and the function
    // returns without an error.
    if (nullptr == own || nullptr == own->gds || nullptr == own->gds->store ||
        nullptr == cache->nptr || nullptr == cache->nptr->nspace) {
        return;
    }
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", cache->nptr->nspace);
    // The wildcard rank files the key for the job as a whole, not for one process.
    proc.rank = DUVA_RANK_WILDCARD;
    auto *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    kv->key = strdup(DUVA_CREDENTIAL);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    // Starting from DUVA_ERR_NOMEM lets a failed strdup or calloc share the logging below with a
    // failed store. The failure goes no further than the log, so setup_local carries on.
    duva_status_t rc = DUVA_ERR_NOMEM;
    if (nullptr != kv->key && nullptr != kv->value) {
        kv->value->type = DUVA_STRING;
        kv->value->data.string = strdup(key);
        if (nullptr != kv->value->data.string) {
            rc = own->gds->store(&proc, DUVA_INTERNAL, kv);
        }
    }
    if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
    DUVA_RELEASE(kv);
}

} // namespace

extern "C" {

// Allocate draws its key bytes through this pointer, so it can be replaced. A replacement must
// fill all 16 bytes or return false, which makes allocate fail.
bool (*duva_pnet_key_source)(uint8_t out[16]) = system_key_source;

// Fills out completely or returns false, in which case its content must not be used. The kernel
// call is tried first when allowed, then the device; a NULL device means there is no fallback. A
// request for 0 bytes succeeds without touching either.
bool duva_pnet_random_bytes(uint8_t *out, size_t n, bool try_getrandom, const char *device) noexcept
{
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop resumes at out + got. An
    // interrupted call is retried; any other error leaves the rest to the device.
    while (try_getrandom && got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (0 < r) {
            got += static_cast<size_t>(r);
        } else if (0 > r && EINTR != errno) {
            break;
        }
    }
    if (got == n) {
        return true;
    }
    // The device starts over from the first byte, so a partial getrandom result is overwritten and
    // not mixed in.
    got = 0;
    const int fd = (nullptr == device) ? -1 : open(device, O_RDONLY | O_CLOEXEC);
    if (0 > fd) {
        return false;
    }
    // A read of 10 bytes followed by one of 6 completes a request for 16. End of file (0) stops
    // the loop, and errno is consulted only after a negative result.
    while (got < n) {
        const ssize_t r = read(fd, out + got, n - got);
        if (0 < r) {
            got += static_cast<size_t>(r);
        } else if (0 == r || EINTR != errno) {
            break;
        }
    }
    close(fd);
    return got == n;
}

// Returns malloc'd text that the caller frees, or NULL without memory. The words are taken in host
// byte order.
char *duva_pnet_render_key(const uint8_t bytes[16]) noexcept
{
    uint32_t words[4];
    memcpy(words, bytes, sizeof(words));
    for (uint32_t &w : words) {
        if (0 == w) {
            w = kNonZeroWord;
        }
    }
    // 34 bytes hold 16 hex digits, the dash, 16 more digits and the terminator. The words 1, 0, 2
    // and 3 give "000000015eed1e55-0000000200000003", the zero having been replaced above.
    char *text = static_cast<char *>(malloc(34));
    if (nullptr != text) {
        snprintf(text, 34, "%08x%08x-%08x%08x", words[0], words[1], words[2], words[3]);
    }
    return text;
}

int duva_pnet_family_register(duva_pnet_family_t *f,
                              const duva_mca_base_component_t *component) noexcept
{
    // The default is put in the storage before the variable is registered on it; the cast is
    // needed only because the field is not const.
    f->include_text = const_cast<char *>(f->default_include);
    (void) duva_mca_base_component_var_register(
        component, "include_envars",
        "Comma-delimited list of envars to harvest ('*' and '?' supported)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
        DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &f->include_text);
    f->exclude_text = nullptr;
    (void) duva_mca_base_component_var_register(
        component, "exclude_envars",
        "Comma-delimited list of envars to exclude ('*' and '?' supported)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
        DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &f->exclude_text);
    (void) duva_pnet_family_close(f);
    // The lists of an earlier registration were freed just above, so registering again does not
    // leak them. "A*,B?" becomes the two patterns "A*" and "B?".
    f->include = (nullptr == f->include_text) ? nullptr : duva_argv_split(f->include_text, ',');
    f->exclude = (nullptr == f->exclude_text) ? nullptr : duva_argv_split(f->exclude_text, ',');
    if (f->static_ports) {
        f->ipv4_text = nullptr;
        (void) duva_mca_base_component_var_register(
            component, "static_ipv4_ports", "Static ports for daemons (IPv4)",
            DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
            DUVA_MCA_BASE_VAR_SCOPE_READONLY, &f->ipv4_text);
        f->ipv6_text = nullptr;
        (void) duva_mca_base_component_var_register(
            component, "static_ipv6_ports", "Static ports for daemons (IPv6)",
            DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
            DUVA_MCA_BASE_VAR_SCOPE_READONLY, &f->ipv6_text);
        // IPv4 and IPv6 get the same treatment. A parameter left unset keeps its port list NULL,
        // as the close above left it.
        for (auto [text, ports] :
             {std::pair{f->ipv4_text, &f->ipv4_ports}, std::pair{f->ipv6_text, &f->ipv6_ports}}) {
            if (nullptr == text) {
                continue;
            }
            duva_util_parse_range_options(text, ports);
            // "-1" asks for no static ports.
            if (nullptr != *ports && nullptr != (*ports)[0] && 0 == strcmp((*ports)[0], "-1")) {
                // Dropping the list makes "-1" look the same as a parameter that was never set.
                // Only the first element is compared.
                duva_argv_free(*ports);
                *ports = nullptr;
            }
        }
    }
    return DUVA_SUCCESS;
}

// Succeeds as soon as one device of the family's table is found in the topology, and otherwise
// reports DUVA_ERR_NOT_AVAILABLE.
int duva_pnet_family_open(duva_pnet_family_t *f) noexcept
{
    for (const duva_pnet_device_t &d : f->devices) {
        // A zero vendor ends the table early; a table without one is read to the end of the array.
        if (0 == d.vendor) {
            break;
        }
        if (DUVA_SUCCESS == duva_hwloc_check_vendor(&duva_globals.topology, d.vendor, d.klass)) {
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_NOT_AVAILABLE;
}

// Registration calls this before splitting its lists, so it has to work on a family that was never
// opened. Clearing each pointer also keeps a second call from freeing a list twice.
int duva_pnet_family_close(duva_pnet_family_t *f) noexcept
{
    for (char ***list : {&f->include, &f->exclude, &f->ipv4_ports, &f->ipv6_ports}) {
        duva_argv_free(*list);
        *list = nullptr;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_pnet_family_allocate(duva_pnet_family_t *f, duva_namespace_t *nptr,
                                        const duva_info_t info[], size_t ninfo,
                                        duva_list_t *ilist) noexcept
{
    duva_output_verbose(2, out(f), "%s:%s:allocate for nspace %s", f->framework, f->name,
                        (nullptr == nptr || nullptr == nptr->nspace) ? "NULL" : nptr->nspace);
    // Without directives the family has no say, and the next module is asked.
    if (nullptr == info) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    duva_namespace_t *own = own_nspace();
    if (nullptr == own || nullptr == own->bfrops) {
        return DUVA_ERR_INIT;
    }
    const Wants w = wants_of(f, info, ninfo);
    Buffer b;
    if (w.keys) {
        duva_output_verbose(2, out(f), "pnet: %s providing seckeys", f->name);
        uint8_t bytes[16];
        if (!duva_pnet_key_source(bytes)) {
            // No key at all rather than one that could be guessed.
            DUVA_ERROR_LOG(DUVA_ERROR);
            return DUVA_ERROR;
        }
        char *key = duva_pnet_render_key(bytes);
        memset(bytes, 0, sizeof(bytes));
        if (nullptr == key) {
            DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        // The key travels as an ordinary variable record; setup_local recognises it by this name.
        pack_envar(own->bfrops, &b.buf, DUVA_PNET_KEY_ENVAR, key, ':');
        free(key);
    }
    // An empty pattern list harvests nothing, even when variables were asked for.
    if (w.envars && nullptr != f->include && nullptr != f->include[0]) {
        duva_output_verbose(2, out(f), "%s: %s harvesting envars %s excluding %s", f->framework,
                            f->name, nullptr == f->include_text ? "NONE" : f->include_text,
                            nullptr == f->exclude_text ? "NONE" : f->exclude_text);
        duva_list_t harvested;
        DUVA_CONSTRUCT(&harvested, duva_list_t);
        duva_status_t rc = duva_util_harvest_envars(f->include, f->exclude, &harvested);
        if (DUVA_SUCCESS == rc) {
            duva_kval_t *kv;
            DUVA_LIST_FOREACH(kv, &harvested, duva_kval_t)
            {
                const duva_envar_t &e = kv->value->data.envar;
                pack_envar(own->bfrops, &b.buf, e.envar, e.value, e.separator);
            }
        }
        // Released before the result is checked, so both outcomes free the list. A failed harvest
        // also abandons a key packed earlier, since nothing has reached ilist yet.
        duva_list_release_and_destruct(&harvested);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    auto *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        return DUVA_ERR_NOMEM;
    }
    kv->key = strdup(blob_key(f).c_str());
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr == kv->key || nullptr == kv->value) {
        DUVA_RELEASE(kv);
        return DUVA_ERR_NOMEM;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(b.buf.base_ptr);
    const size_t used = b.buf.bytes_used;
    uint8_t *packed = nullptr;
    size_t npacked = 0;
    // Compression is optional: when there is no compressor or it declines, the bytes go out plain.
    // The value's type records which happened, and setup_local chooses its path by it.
    if (0 < used && nullptr != duva_compress.compress_block &&
        duva_compress.compress_block(bytes, used, &packed, &npacked)) {
        kv->value->type = DUVA_COMPRESSED_BYTE_OBJECT;
        // The compressed block passes to the key-value without a copy and so is not freed here.
        // The plain branch has to copy, because the packed bytes go away with the Buffer.
        kv->value->data.bo.bytes = reinterpret_cast<char *>(packed);
        kv->value->data.bo.size = npacked;
    } else {
        kv->value->type = DUVA_BYTE_OBJECT;
        if (0 < used) {
            kv->value->data.bo.bytes = static_cast<char *>(malloc(used));
            if (nullptr == kv->value->data.bo.bytes) {
                DUVA_RELEASE(kv);
                return DUVA_ERR_NOMEM;
            }
            memcpy(kv->value->data.bo.bytes, bytes, used);
            kv->value->data.bo.size = used;
        }
    }
    // This is the only change to ilist, made last, so every error return above leaves the caller's
    // list as it was.
    duva_list_append(ilist, &kv->super);
    return DUVA_SUCCESS;
}

duva_status_t duva_pnet_family_setup_local(duva_pnet_family_t *f, duva_nspace_env_cache_t *cache,
                                           const duva_info_t info[], size_t ninfo) noexcept
{
    duva_output_verbose(2, out(f), "%s:%s:setup_local with %lu info", f->framework, f->name,
                        static_cast<unsigned long>(ninfo));
    const std::string key = blob_key(f);
    const duva_info_t *blob = nullptr;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        // The first entry with this key is used and later ones are ignored.
        if (0 == strncmp(info[n].key, key.c_str(), DUVA_MAX_KEYLEN)) {
            blob = &info[n];
            break;
        }
    }
    // A job without a blob for this family is normal and leaves the cache untouched.
    if (nullptr == blob) {
        return DUVA_SUCCESS;
    }
    duva_output_verbose(2, out(f), "%s:%s:setup_local found my blob", f->framework, f->name);
    duva_namespace_t *own = own_nspace();
    if (nullptr == own || nullptr == own->bfrops) {
        return DUVA_ERR_INIT;
    }
    const uint8_t *bytes = nullptr;
    size_t nbytes = 0;
    uint8_t *expanded = nullptr;
    if (DUVA_COMPRESSED_BYTE_OBJECT == blob->value.type) {
        if (nullptr == duva_compress.decompress_block ||
            !duva_compress.decompress_block(
                &expanded, &nbytes, reinterpret_cast<const uint8_t *>(blob->value.data.bo.bytes),
                blob->value.data.bo.size)) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        bytes = expanded;
    } else if (DUVA_BYTE_OBJECT == blob->value.type) {
        bytes = reinterpret_cast<const uint8_t *>(blob->value.data.bo.bytes);
        // A NULL pointer counts as empty whatever size is stated, so the copy below never reads
        // through it.
        nbytes = (nullptr == bytes) ? 0 : blob->value.data.bo.size;
    } else {
        return DUVA_ERR_TYPE_MISMATCH;
    }
    Buffer b;
    if (0 < nbytes) {
        // The bytes are copied in raw, not packed, so the write position and byte count are
        // advanced by hand: for a 40-byte blob both move by 40. Without that the unpacking would
        // see an empty buffer.
        char *dst = duva_bfrop_buffer_extend(&b.buf, nbytes);
        if (nullptr == dst) {
            free(expanded);
            return DUVA_ERR_NOMEM;
        }
        memcpy(dst, bytes, nbytes);
        b.buf.pack_ptr += nbytes;
        b.buf.bytes_used += nbytes;
    }
    // expanded is set only for a compressed blob; for a plain one this frees NULL, which does
    // nothing, and the blob's bytes stay with info.
    free(expanded);
    duva_status_t rc;
    // The blob carries no record count, so records are read until unpacking fails. For three
    // variables the fourth attempt runs past the end, which is the normal finish.
    for (;;) {
        duva_envar_t e;
        // Zeroed each time round so that a failed unpack leaves NULL, not stale pointers, in
        // whatever it did not reach.
        memset(&e, 0, sizeof(e));
        int32_t n = 1;
        rc = own->bfrops->unpack(&b.buf, &e, &n, DUVA_ENVAR);
        if (DUVA_SUCCESS != rc) {
            // A record cut short may hold the texts read before the failure.
            free(e.envar);
            free(e.value);
            break;
        }
        auto *item = DUVA_NEW(duva_envar_list_item_t);
        if (nullptr == item) {
            free(e.envar);
            free(e.value);
            rc = DUVA_ERR_NOMEM;
            break;
        }
        // The unpacked texts move into the item, so they are not freed here, and e still points at
        // them for the key check below.
        item->variable = e.envar;
        item->value = e.value;
        item->separator = e.separator;
        duva_list_append(&cache->envars, &item->super);
        if (f->keys && nullptr != e.envar && 0 == strcmp(e.envar, DUVA_PNET_KEY_ENVAR)) {
            // The key is stored in addition to staying in the cache, so children also get it as a
            // variable.
            store_key(cache, nullptr == e.value ? "" : e.value);
        }
    }
    // Any other status is returned as it is, but the variables appended before the failure remain
    // in the cache.
    return (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) ? DUVA_SUCCESS : rc;
}

duva_status_t duva_pnet_family_collect_inventory(duva_pnet_family_t *f, const duva_info_t[], size_t,
                                                 duva_list_t *) noexcept
{
    // Adds nothing to the inventory list; it only tells whether the family can take part. The
    // source is compared on its first five letters, ignoring case, so "HWLOC:x" passes. A family
    // that does not need the topology gets 0 without these checks.
    if (f->inventory_needs_topology &&
        (nullptr == duva_globals.topology.topology || nullptr == duva_globals.topology.source ||
         0 != strncasecmp(duva_globals.topology.source, "hwloc", 5))) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
