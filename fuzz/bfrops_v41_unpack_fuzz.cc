// The "v41" wire version reading arbitrary bytes as runs of every data type
// it carries, buffers (26), key/values (28) and pointers (31) included: no
// read beyond the buffer, no leak, no crash; and whatever reads copies,
// prints like its copy and packs back to bytes that read and pack again
// alike. A run of infos reads as the field-by-field walk reads it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bfrops_fuzz_common.h"

using namespace duva_fuzz;

namespace
{

duva_status_t flags_through_another_entry(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals,
                                          duva_data_type_t type) noexcept
{
    return duva_bfrops_base_unpack_info_directives(regtypes, buffer, dest, num_vals, type);
}

/* What a read of up to four infos gave: status, count, bytes left unread
 * and the infos packed again. */
struct InfoRead {
    duva_status_t rc;
    int32_t n;
    size_t unread;
    std::vector<uint8_t> repacked;
    bool operator==(const InfoRead &) const = default;
};

/* Reads infos from the bytes; with walk, through a table whose entry for
 * the flags is not the base routine, which sends every info field by field
 * (the forms the info reader needs no longer hold). */
InfoRead read_infos(duva_bfrops_module_t *mod, duva_bfrop_buffer_type_t bt, const uint8_t *data,
                    size_t size, bool walk)
{
    duva_pointer_array_t *types = &mca_bfrops_v41_component.types;
    duva_bfrop_type_info_t *row = duva_bfrops_base_lookup(types, DUVA_INFO_DIRECTIVES);
    const duva_bfrop_unpack_fn_t usual = row->odti_unpack_fn;
    if (walk) {
        row->odti_unpack_fn = flags_through_another_entry;
    }
    duva_buffer_t *buf = buffer_with(bt, data, size);
    duva_info_t infos[4];
    memset(infos, 0, sizeof(infos));
    InfoRead r{DUVA_SUCCESS, 4, 0, {}};
    r.rc = duva_bfrops_base_unpack(types, buf, infos, &r.n, DUVA_INFO);
    row->odti_unpack_fn = usual;
    r.unread = duva_bfrop_buffer_remaining(buf);
    if (DUVA_SUCCESS == r.rc || DUVA_ERR_UNPACK_INADEQUATE_SPACE == r.rc) {
        (void) pack_elements(mod, bt, infos, r.n, DUVA_INFO, &r.repacked);
    }
    for (duva_info_t &info : infos) {
        duva_value_destruct(&info.value);
    }
    DUVA_RELEASE(buf);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte picks the codec and the buffer type, the second the
    // data type; the rest is the packed data.
    duva_bfrops_module_t *mod = bfrops_module(Wire::v41);
    duva_psquash = (data[0] & 1) ? duva_psquash_native_module : duva_flex128_module;
    auto type = static_cast<duva_data_type_t>(1 + data[1] % DUVA_STOR_ACCESS_TYPE);
    size_t width = duva::bfrops::element_size(type);
    // Room for four elements of the largest record.
    alignas(16) static uint8_t area[4 * 1024];
    if (0 == width || 4 * width > sizeof(area)) {
        return 0;
    }
    const duva_bfrop_buffer_type_t bt =
        (data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    duva_buffer_t *buf = buffer_with(bt, data + 2, size - 2);
    memset(area, 0, sizeof(area));
    int32_t n = 4;
    duva_status_t rc = mod->unpack(buf, area, &n, type);
    if (DUVA_SUCCESS == rc) {
        check_unpacked(mod, bt, area, n, type);
    }
    // What was filled belongs to us, also after a failure part-way.
    destruct_elements(area, 4, type);
    DUVA_RELEASE(buf);
    if (DUVA_INFO == type && read_infos(mod, bt, data + 2, size - 2, false) !=
                                 read_infos(mod, bt, data + 2, size - 2, true)) {
        finding("infos read otherwise than field by field", type);
    }
    duva_psquash = duva_flex128_module;
    return 0;
}
