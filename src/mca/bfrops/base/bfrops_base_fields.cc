/*
 * Field access for the record packers: which form each table entry has, and
 * the texts and multi-part fields.
 */
#include "mca/bfrops/base/bfrops_base_fields.h"

#include <cstring>

#include "mca/bfrops/base/bfrops_base_squash.h"
#include "mca/psquash/psquash.h"
#include "util/alloc_seam.h"

namespace duva::bfrops
{

namespace
{

template <class Fn> struct FormOf {
    Fn fn;
    FieldForm form;
};

// The base routines whose form is known, one row each for writing and for
// reading. The integer entries that delegate to a wider code are listed by
// the code they delegate to.
const FormOf<duva_bfrop_pack_fn_t> kPackForms[] = {
    {duva_bfrops_base_pack_bool, FieldForm::kBool},
    {duva_bfrops_base_pack_byte, FieldForm::kByte},
    {duva_bfrops_base_pack_int16, FieldForm::kBe16},
    {duva_bfrops_base_pack_int32, FieldForm::kBe32},
    {duva_bfrops_base_pack_int64, FieldForm::kBe64},
    {squash::pack_general_int, FieldForm::kFlex128},
    {duva_bfrops_base_pack_string, FieldForm::kString},
    {duva_bfrops_base_pack_sizet, FieldForm::kSizeTagged},
    {squash::pack_sizet, FieldForm::kSizeSquash},
    {duva_bfrops_base_pack_datatype, FieldForm::kAsUint16},
    {duva_bfrops_base_pack_info_directives, FieldForm::kAsUint32},
    {duva_bfrops_base_pack_rank, FieldForm::kAsUint32},
};

const FormOf<duva_bfrop_unpack_fn_t> kUnpackForms[] = {
    {duva_bfrops_base_unpack_bool, FieldForm::kBool},
    {duva_bfrops_base_unpack_byte, FieldForm::kByte},
    {duva_bfrops_base_unpack_int16, FieldForm::kBe16},
    {duva_bfrops_base_unpack_int32, FieldForm::kBe32},
    {duva_bfrops_base_unpack_int64, FieldForm::kBe64},
    {squash::unpack_general_int, FieldForm::kFlex128},
    {duva_bfrops_base_unpack_string, FieldForm::kString},
    {duva_bfrops_base_unpack_size, FieldForm::kSizeTagged},
    {squash::unpack_sizet, FieldForm::kSizeSquash},
    {duva_bfrops_base_unpack_datatype, FieldForm::kAsUint16},
    {duva_bfrops_base_unpack_info_directives, FieldForm::kAsUint32},
    {duva_bfrops_base_unpack_rank, FieldForm::kAsUint32},
};

template <class Fn, size_t N>
FieldForm form_of(const FormOf<Fn> (&rows)[N], Fn fn, duva_data_type_t code, bool flex128)
{
    for (const auto &row : rows) {
        if (row.fn != fn) {
            continue;
        }
        if (FieldForm::kFlex128 == row.form) {
            // The squash entry is known only under the flex128 codec, and
            // only for the integer codes it encodes.
            psquash::IntType t{};
            return (flex128 && psquash::int_type(code, &t)) ? row.form : FieldForm::kTable;
        }
        return row.form;
    }
    return FieldForm::kTable;
}

bool codec_is_flex128()
{
    return nullptr != duva_psquash.name && nullptr != duva_psquash.encode_int &&
           nullptr != duva_psquash.decode_int && nullptr != duva_psquash.get_max_size &&
           0 == strcmp(duva_psquash.name, psquash::flex128::kName);
}

} // namespace

Fields::Fields(duva_pointer_array_t *regtypes) noexcept
    : table_(regtypes), flex128_(codec_is_flex128())
{
}

FieldWay Fields::resolve(duva_data_type_t code, bool packing) const
{
    duva_bfrop_type_info_t *info = lookup(table_, code);
    if (nullptr == info ||
        (packing ? nullptr == info->odti_pack_fn : nullptr == info->odti_unpack_fn)) {
        return FieldWay{FieldForm::kTable};
    }
    FieldForm f = packing ? form_of(kPackForms, info->odti_pack_fn, code, flex128_)
                          : form_of(kUnpackForms, info->odti_unpack_fn, code, flex128_);
    switch (f) {
    case FieldForm::kFlex128: {
        psquash::IntType t{};
        psquash::int_type(code, &t);
        return FieldWay{f, static_cast<uint8_t>(t.width), t.is_signed};
    }
    case FieldForm::kSizeTagged:
        // The base reader refuses other codes.
        return FieldWay{(packing || DUVA_SIZE == code) ? f : FieldForm::kTable};
    case FieldForm::kString: {
        // A text's bytes go through the DUVA_BYTE entry.
        duva_bfrop_type_info_t *bytes = lookup(table_, DUVA_BYTE);
        bool plain =
            nullptr != bytes && (packing ? duva_bfrops_base_pack_byte == bytes->odti_pack_fn
                                         : duva_bfrops_base_unpack_byte == bytes->odti_unpack_fn);
        return FieldWay{plain ? f : FieldForm::kTable};
    }
    case FieldForm::kAsUint16:
    case FieldForm::kAsUint32: {
        FieldWay to = resolve(FieldForm::kAsUint16 == f ? DUVA_UINT16 : DUVA_UINT32, packing);
        switch (to.form) {
        case FieldForm::kBe16:
        case FieldForm::kBe32:
        case FieldForm::kFlex128:
            return to;
        default:
            return FieldWay{FieldForm::kTable};
        }
    }
    default:
        return FieldWay{f};
    }
}

duva_status_t Fields::put_other(duva_buffer_t *buffer, duva_data_type_t code, FieldForm form,
                                const void *src)
{
    switch (form) {
    case FieldForm::kString:
        return put_string(buffer, *static_cast<const char *const *>(src));
    case FieldForm::kSizeSquash:
        if (duva_psquash.int_type_is_encoded) {
            return put(buffer, DUVA_UINT64, src);
        }
        [[fallthrough]];
    case FieldForm::kSizeTagged:
        DUVA_BFROPS_TRY(put_type(buffer, DUVA_UINT64));
        return put(buffer, DUVA_UINT64, src);
    default:
        return pack_as(table_, buffer, src, 1, code);
    }
}

duva_status_t Fields::put_string(duva_buffer_t *buffer, const char *s)
{
    if (FieldForm::kString != pack_form(DUVA_STRING)) {
        return pack_as(table_, buffer, &s, 1, DUVA_STRING);
    }
    if (nullptr == s) {
        int32_t none = 0;
        return put(buffer, DUVA_INT32, &none);
    }
    // The length counts the terminator, which travels too.
    size_t n = strlen(s) + 1;
    if (n > static_cast<size_t>(INT32_MAX)) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto len = static_cast<int32_t>(n);
    DUVA_BFROPS_TRY(put(buffer, DUVA_INT32, &len));
    char *dst = reserve(buffer, n);
    if (nullptr == dst) {
        return pack_as(table_, buffer, s, len, DUVA_BYTE);
    }
    memcpy(dst, s, n);
    buffer->pack_ptr += n;
    buffer->bytes_used += n;
    return DUVA_SUCCESS;
}

duva_status_t Fields::put_field(duva_buffer_t *buffer, const char *field, size_t size)
{
    const size_t n = strnlen(field, size - 1);
    if (FieldForm::kString != pack_form(DUVA_STRING)) {
        char text[DUVA_MAX_KEYLEN + 1];
        if (n >= sizeof(text)) {
            // Only keys and namespaces travel from fixed fields.
            return DUVA_ERR_BAD_PARAM;
        }
        memcpy(text, field, n);
        text[n] = '\0';
        return put_string(buffer, text);
    }
    auto len = static_cast<int32_t>(n + 1);
    DUVA_BFROPS_TRY(put(buffer, DUVA_INT32, &len));
    char *dst = reserve(buffer, n + 1);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(dst, field, n);
    dst[n] = '\0';
    buffer->pack_ptr += n + 1;
    buffer->bytes_used += n + 1;
    return DUVA_SUCCESS;
}

duva_status_t Fields::get_string(duva_buffer_t *buffer, char **out)
{
    *out = nullptr;
    if (FieldForm::kString != unpack_form(DUVA_STRING)) {
        return unpack_as(table_, buffer, out, 1, DUVA_STRING);
    }
    int32_t len = 0;
    DUVA_BFROPS_TRY(get(buffer, DUVA_INT32, &len));
    return read_text(buffer, len, out, [&](char *s) {
        memcpy(s, buffer->unpack_ptr, static_cast<size_t>(len));
        buffer->unpack_ptr += len;
        return DUVA_SUCCESS;
    });
}

duva_status_t Fields::get_field(duva_buffer_t *buffer, char *field, size_t size)
{
    if (FieldForm::kString != unpack_form(DUVA_STRING)) {
        char *text = nullptr;
        DUVA_BFROPS_TRY(get_string(buffer, &text));
        if (nullptr == text) {
            return DUVA_ERROR;
        }
        copy_field(field, size, text);
        free(text);
        return DUVA_SUCCESS;
    }
    // Read in place: the text is copied into the field straight from the
    // buffer, once its terminator is seen, and only as far as it goes.
    int32_t len = 0;
    DUVA_BFROPS_TRY(get(buffer, DUVA_INT32, &len));
    if (0 == len) {
        return DUVA_ERROR;
    }
    DUVA_BFROPS_TRY(check_wire_count(buffer, static_cast<int64_t>(len)));
    const char *text = buffer->unpack_ptr;
    buffer->unpack_ptr += len;
    if ('\0' != text[len - 1]) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
    return DUVA_SUCCESS;
}

bool Fields::try_get_size(duva_buffer_t *buffer, FieldForm form, void *dest)
{
    if (FieldForm::kSizeSquash == form && duva_psquash.int_type_is_encoded) {
        return try_get_code(buffer, DUVA_UINT64, dest);
    }
    if (FieldForm::kSizeSquash != form && FieldForm::kSizeTagged != form) {
        return false;
    }
    // Only the usual tag is read here; a sender's other width goes through
    // the entry, which converts it.
    char *mark = buffer->unpack_ptr;
    duva_data_type_t tag = DUVA_UNDEF;
    if (try_get_code(buffer, DUVA_UINT16, &tag) && DUVA_UINT64 == tag &&
        try_get_code(buffer, DUVA_UINT64, dest)) {
        return true;
    }
    buffer->unpack_ptr = mark;
    return false;
}

} // namespace duva::bfrops
