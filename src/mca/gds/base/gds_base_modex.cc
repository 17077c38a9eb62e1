/*
 * Collected data is taken apart in three nested layers: the outer buffer yields blobs, a blob
 * yields an optional key map and per-process records, and a record yields its rank, with the
 * key-values left for the callback. The callback can read those with the unpack function here,
 * passing on the key format and key map it was given. The pack functions write the same layout,
 * and both directions use the encoding module and buffer type of this process. Bytes move from
 * byte object to buffer without being copied, so each layer has exactly one owner that frees them.
 */
#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "util/argv.h"
#include "util/output.h"

namespace
{

// A stack buffer that owns the bytes handed to it.
struct LoadedBuffer {
    // Takes the bytes out of bo, so the caller must not free them afterwards; the destructor does
    // so on every way out of the scope.
    LoadedBuffer(duva_byte_object_t *bo, duva_bfrop_buffer_type_t type)
    {
        duva_gds_base_load_buffer(&buf, bo, type);
    }
    ~LoadedBuffer() { DUVA_DESTRUCT(&buf); }
    // A copy would hold the same pointers, and both destructors would free the same bytes.
    LoadedBuffer(const LoadedBuffer &) = delete;
    LoadedBuffer &operator=(const LoadedBuffer &) = delete;
    duva_buffer_t buf;
};

// Owns a key map while it is read.
struct KeyMap {
    ~KeyMap() { duva_argv_free(keys); }
    char **keys = nullptr;
};

// Reads the key map of a blob. The count comes from the peer, so nothing is
// sized by it: keys are read one at a time and the count only has to match.
// Writers that had no keys may have left the count out; a blob that ends
// after its flags, or whose next item is not a count, has an empty map.
duva_status_t read_key_map(duva_bfrops_module_t *bfrops, duva_buffer_t *blob, KeyMap &kmap)
{
    // The read position is saved because the count may turn out to be absent, in which case the
    // item must be read again as something else.
    char *const mark = blob->unpack_ptr;
    uint32_t count = 0;
    int32_t n = 1;
    duva_status_t rc = bfrops->unpack(blob, &count, &n, DUVA_UINT32);
    if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
        return DUVA_SUCCESS;
    }
    if (DUVA_SUCCESS != rc) {
        // Going back to the mark lets the record loop read this item as the first byte object,
        // with an empty key map.
        blob->unpack_ptr = mark;
        return DUVA_SUCCESS;
    }
    // If a blob announces 4000000000 keys but carries two, the third unpack fails and the walk
    // ends after two small allocations.
    for (uint32_t i = 0; i < count; ++i) {
        char *key = nullptr;
        n = 1;
        rc = bfrops->unpack(blob, &key, &n, DUVA_STRING);
        // A null key is refused as well, since the array of keys ends at its first null entry.
        if (DUVA_SUCCESS != rc || nullptr == key) {
            free(key);
            return DUVA_ERR_UNPACK_FAILURE;
        }
        rc = duva_argv_append_nosize(&kmap.keys, key);
        free(key);
        if (DUVA_SUCCESS != rc) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    if (static_cast<uint32_t>(duva_argv_count(kmap.keys)) != count) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

// The process a relative rank names among the fence's namespaces.
duva_status_t translate_rank(duva_list_t *nslist, duva_rank_t rel, duva_proc_t *proc)
{
    memset(proc, 0, sizeof(*proc));
    if (1 == duva_list_get_size(nslist)) {
        auto *nc = reinterpret_cast<duva_nspace_caddy_t *>(duva_list_get_first(nslist));
        // An undefined rank is filed under rank 0 by the store; any other
        // rank must lie inside the namespace.
        if (nullptr == nc->ns || (DUVA_RANK_UNDEF != rel && rel >= nc->ns->nprocs)) {
            return DUVA_ERR_BAD_PARAM;
        }
        snprintf(proc->nspace, sizeof(proc->nspace), "%s",
                 (nullptr == nc->ns->nspace) ? "" : nc->ns->nspace);
        proc->rank = rel;
        return DUVA_SUCCESS;
    }
    // Relative ranks run on through the namespaces in list order. With sizes 4 and 3, rank 5 is
    // not below 4, so 1 remains and names rank 1 of the second namespace. Rank 7 leaves 3, then 0,
    // and runs off the end. The subtraction cannot wrap, because it is reached only when remainder
    // is at least nprocs.
    uint64_t remainder = rel;
    duva_nspace_caddy_t *nc;
    DUVA_LIST_FOREACH(nc, nslist, duva_nspace_caddy_t)
    {
        // An entry without a namespace takes up no ranks here, whereas on the single-namespace
        // path it is an error.
        if (nullptr == nc->ns) {
            continue;
        }
        if (remainder < nc->ns->nprocs) {
            snprintf(proc->nspace, sizeof(proc->nspace), "%s",
                     (nullptr == nc->ns->nspace) ? "" : nc->ns->nspace);
            proc->rank = static_cast<duva_rank_t>(remainder);
            return DUVA_SUCCESS;
        }
        remainder -= nc->ns->nprocs;
    }
    // Past every namespace: refused as on the single-namespace path.
    return DUVA_ERR_BAD_PARAM;
}

// Decodes the per-process records of one blob.
duva_status_t decode_blob(duva_bfrops_module_t *bfrops, duva_bfrop_buffer_type_t type,
                          duva_buffer_t *blob, uint8_t flags, duva_list_t *nslist, void *ctx,
                          duva_gds_base_store_modex_cbfunc_t cbfunc)
{
    // The key map lives until this blob is finished, so a callback that wants a key for longer
    // must copy it.
    KeyMap kmap;
    const int key_format =
        (flags & DUVA_GDS_KEYMAP_BIT) ? DUVA_MODEX_KEY_KEYMAP_FMT : DUVA_MODEX_KEY_NATIVE_FMT;
    if (DUVA_MODEX_KEY_KEYMAP_FMT == key_format) {
        duva_status_t rc = read_key_map(bfrops, blob, kmap);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
    for (;;) {
        duva_byte_object_t bo;
        duva_status_t rc = duva_gds_base_next_byte_object(bfrops, blob, &bo);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            return DUVA_SUCCESS;
        }
        // The reader of byte objects has already reported this failure, so it is passed up without
        // a second report.
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        // The record is destructed at the end of each turn of the loop, also when the callback
        // left key-values unread. Pointers into its bytes are not valid after the callback
        // returns.
        LoadedBuffer record(&bo, type);
        duva_rank_t rel = 0;
        int32_t n = 1;
        rc = bfrops->unpack(&record.buf, &rel, &n, DUVA_PROC_RANK);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        duva_proc_t proc;
        rc = translate_rank(nslist, rel, &proc);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        // The rank has been consumed by now, so the callback's first unpack meets the first
        // key-value.
        rc = cbfunc(ctx, &proc, key_format, kmap.keys, &record.buf);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
}

} // namespace

extern "C" {

duva_status_t duva_gds_base_read_kval(duva_bfrops_module_t *module, duva_buffer_t *buf,
                                      duva_kval_t *kv) noexcept
{
    // The item is read into a zeroed temporary, so the cleanup after a failure finds either null
    // or memory the unpacker left there.
    duva_kval_t tmp;
    memset(&tmp, 0, sizeof(tmp));
    int32_t n = 1;
    duva_status_t rc = module->unpack(buf, &tmp, &n, DUVA_KVAL);
    // Room was offered for one item only, so a complaint about space means more were announced. It
    // is turned into the status for damaged data.
    if (DUVA_ERR_UNPACK_INADEQUATE_SPACE == rc) {
        rc = DUVA_ERR_UNPACK_FAILURE;
    }
    // A successful unpack is not enough: n must still be 1, and both the key and the value must be
    // present.
    if (DUVA_SUCCESS == rc && (1 != n || nullptr == tmp.key || nullptr == tmp.value)) {
        rc = DUVA_ERR_UNPACK_FAILURE;
    }
    if (DUVA_SUCCESS != rc) {
        free(tmp.key);
        if (nullptr != tmp.value) {
            duva_value_destruct(tmp.value);
            free(tmp.value);
        }
        return rc;
    }
    // Until this point kv has not been touched. Its old key and value are freed only once the
    // replacements are known to be good; then the pointers move over, and tmp must not be cleaned
    // up.
    free(kv->key);
    if (nullptr != kv->value) {
        duva_value_destruct(kv->value);
        free(kv->value);
    }
    kv->key = tmp.key;
    kv->value = tmp.value;
    return DUVA_SUCCESS;
}

duva_status_t duva_gds_base_own_encoding(duva_bfrops_module_t **module,
                                         duva_bfrop_buffer_type_t *type) noexcept
{
    // Each link of the chain may still be null early in the process's life. On failure neither
    // output is written.
    if (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr ||
        nullptr == duva_globals.mypeer->nptr->bfrops) {
        return DUVA_ERR_INIT;
    }
    *module = duva_globals.mypeer->nptr->bfrops;
    *type = duva_globals.mypeer->nptr->buffer_type;
    return DUVA_SUCCESS;
}

duva_status_t duva_gds_base_next_byte_object(duva_bfrops_module_t *module, duva_buffer_t *buf,
                                             duva_byte_object_t *bo) noexcept
{
    // Clearing bo first makes the free after a failed unpack harmless when nothing was received.
    bo->bytes = nullptr;
    bo->size = 0;
    int32_t n = 1;
    duva_status_t rc = module->unpack(buf, bo, &n, DUVA_BYTE_OBJECT);
    if (DUVA_SUCCESS == rc) {
        return rc;
    }
    free(bo->bytes);
    bo->bytes = nullptr;
    bo->size = 0;
    // Running out of data is how the callers' loops end, so it is returned without a report.
    if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

void duva_gds_base_load_buffer(duva_buffer_t *buf, duva_byte_object_t *bo,
                               duva_bfrop_buffer_type_t type) noexcept
{
    DUVA_CONSTRUCT(buf, duva_buffer_t);
    buf->type = type;
    // For 12 bytes, base_ptr and unpack_ptr stand at the first byte, pack_ptr just past the
    // twelfth, and both byte counts are 12. All must agree, since the reader works from unpack_ptr
    // towards pack_ptr.
    if (nullptr != bo->bytes && 0 < bo->size) {
        buf->base_ptr = bo->bytes;
        buf->unpack_ptr = bo->bytes;
        buf->pack_ptr = bo->bytes + bo->size;
        buf->bytes_allocated = bo->size;
        buf->bytes_used = bo->size;
    } else {
        // A pointer with size 0 may still own memory, which is freed here because the buffer will
        // not take it. The buffer stays constructed and empty, so it can be destructed as usual.
        free(bo->bytes);
    }
    bo->bytes = nullptr;
    bo->size = 0;
}

duva_status_t duva_gds_base_store_modex(struct duva_namespace_t *, duva_buffer_t *buf, void *ctx,
                                        duva_gds_base_store_modex_cbfunc_t cbfunc,
                                        duva_list_t *nslist, int32_t collect_type) noexcept
{
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    if (nullptr == buf || nullptr == nslist || nullptr == cbfunc) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc = duva_gds_base_own_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Tells a buffer that never held a blob from one whose blobs have all been read; only the
    // former can be an error.
    bool first = true;
    for (;;) {
        duva_byte_object_t bo;
        rc = duva_gds_base_next_byte_object(bfrops, buf, &bo);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            if (first) {
                return (1 == collect_type) ? rc : DUVA_SUCCESS;
            }
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        first = false;
        // An item without bytes ends the walk with success, and items after it are not read.
        if (nullptr == bo.bytes || 0 == bo.size) {
            free(bo.bytes);
            return DUVA_SUCCESS;
        }
        LoadedBuffer blob(&bo, type);
        uint8_t flags = 0;
        int32_t n = 1;
        rc = bfrops->unpack(&blob.buf, &flags, &n, DUVA_BYTE);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        // The mask leaves 0 or 1, so collect_type has to be one of these to match. Flags 0x03 give
        // 1 and pass for a collect_type of 1, but are refused for 0; the key-map bit plays no
        // part.
        if ((flags & DUVA_GDS_COLLECT_BIT) != collect_type) {
            rc = DUVA_ERR_INVALID_ARG;
            DUVA_REPORT(rc);
            return rc;
        }
        rc = decode_blob(bfrops, type, &blob.buf, flags, nslist, ctx, cbfunc);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
}

// The key map has to be complete when this runs, because an index beyond the count written here is
// refused by the reader. As packing key-values is what adds the keys, the records are packed
// first, into buffers of their own, and the head goes into the blob ahead of them.
duva_status_t duva_gds_base_modex_pack_header(duva_buffer_t *buf, bool collect, int key_format,
                                              char **kmap) noexcept
{
    if (DUVA_MODEX_KEY_NATIVE_FMT != key_format && DUVA_MODEX_KEY_KEYMAP_FMT != key_format) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    duva_status_t rc = duva_gds_base_own_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Collected data with a key map gives 0x03, collected native data 0x01, and uncollected native
    // data 0x00.
    uint8_t flags = collect ? DUVA_GDS_COLLECT_BIT : 0;
    if (DUVA_MODEX_KEY_KEYMAP_FMT == key_format) {
        flags |= DUVA_GDS_KEYMAP_BIT;
    }
    rc = bfrops->pack(buf, &flags, 1, DUVA_BYTE);
    // The native form has nothing after the flags byte, so it ends here even on success.
    if (DUVA_SUCCESS != rc || DUVA_MODEX_KEY_KEYMAP_FMT != key_format) {
        return rc;
    }
    // The count is written even for an empty map, so that readers never
    // take the first record for it.
    const int count = duva_argv_count(kmap);
    uint32_t n = static_cast<uint32_t>(count);
    rc = bfrops->pack(buf, &n, 1, DUVA_UINT32);
    // Keys travel one item each, as the reader takes them.
    for (int i = 0; DUVA_SUCCESS == rc && i < count; ++i) {
        rc = bfrops->pack(buf, &kmap[i], 1, DUVA_STRING);
    }
    return rc;
}

duva_status_t duva_gds_base_modex_pack_kval(int key_format, duva_buffer_t *buf, char ***kmap,
                                            duva_kval_t *kv) noexcept
{
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    duva_status_t rc = duva_gds_base_own_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    switch (key_format) {
    case DUVA_MODEX_KEY_NATIVE_FMT:
        return bfrops->pack(buf, kv, 1, DUVA_KVAL);
    case DUVA_MODEX_KEY_KEYMAP_FMT: {
        int idx = 0;
        // Packing the keys "a", "b" and "a" in turn writes the indexes 0, 1 and 0 and leaves two
        // keys in the map. One map must therefore serve all records of a blob.
        rc = duva_argv_append_unique_idx(&idx, kmap, kv->key);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        uint32_t index = static_cast<uint32_t>(idx);
        rc = bfrops->pack(buf, &index, 1, DUVA_UINT32);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        return bfrops->pack(buf, kv->value, 1, DUVA_VALUE);
    }
    default:
        return DUVA_ERR_BAD_PARAM;
    }
}

duva_status_t duva_gds_base_modex_unpack_kval(int key_format, duva_buffer_t *buf, char **kmap,
                                              duva_kval_t *kv) noexcept
{
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    duva_status_t rc = duva_gds_base_own_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Bytes in another buffer type would be misread by this process's module, so they are refused
    // before anything is unpacked.
    if (buf->type != type) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t n = 1;
    switch (key_format) {
    case DUVA_MODEX_KEY_NATIVE_FMT:
        return duva_gds_base_read_kval(bfrops, buf, kv);
    case DUVA_MODEX_KEY_KEYMAP_FMT: {
        uint32_t index = 0;
        rc = bfrops->unpack(buf, &index, &n, DUVA_UINT32);
        // At the end of the record this returns the past-the-end status, by which a caller reading
        // in a loop knows to stop.
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        // The index comes from the data, so it is checked before use. With three keys 0 to 2 pass
        // and 3 is refused; an empty map refuses every index.
        if (index >= static_cast<uint32_t>(duva_argv_count(kmap))) {
            return DUVA_ERR_BAD_PARAM;
        }
        // The key is copied because the map is freed with its blob, while kv may live on.
        kv->key = strdup(kmap[index]);
        kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        if (nullptr == kv->key || nullptr == kv->value) {
            rc = DUVA_ERR_NOMEM;
        } else {
            n = 1;
            rc = bfrops->unpack(buf, kv->value, &n, DUVA_VALUE);
        }
        // One cleanup serves a failed allocation and a failed unpack. Both pointers are set to
        // null, so destroying kv later does not free them again.
        if (DUVA_SUCCESS != rc) {
            free(kv->key);
            kv->key = nullptr;
            if (nullptr != kv->value) {
                duva_value_destruct(kv->value);
                free(kv->value);
                kv->value = nullptr;
            }
        }
        return rc;
    }
    default:
        return DUVA_ERR_BAD_PARAM;
    }
}

} // extern "C"
