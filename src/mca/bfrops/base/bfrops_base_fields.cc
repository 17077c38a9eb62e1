/*
 * Field access for the record packers: which form each table entry has, and
 * the texts and multi-part fields.
 */
#include "mca/bfrops/base/bfrops_base_fields.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mca/bfrops/base/bfrops_base_squash.h"
#include "mca/psquash/psquash.h"
#include "util/alloc_seam.h"

namespace duva::bfrops
{

namespace
{

/* The forms of the base routines, before the integer ones are resolved. */
enum class RowForm : uint8_t {
    kFixed,      // the form in the row
    kFlex128,    // the squash entry: by the code's width and sign
    kSizeSquash, // the squash size entry: tagged or not, as the codec needs
    kAsUint16,   // the DUVA_UINT16 entry's form
    kAsUint32,   // the DUVA_UINT32 entry's form
};

/* One pair of base routines (writing, reading) whose form is known. */
struct FormRow {
    duva_bfrop_pack_fn_t pack;
    duva_bfrop_unpack_fn_t unpack;
    RowForm row;
    FieldForm form = FieldForm::kTable;
};

// The base routines whose form is known. The integer entries that delegate
// to a wider code are listed by the code they delegate to.
const FormRow kForms[] = {
    {duva_bfrops_base_pack_bool, duva_bfrops_base_unpack_bool, RowForm::kFixed, FieldForm::kBool},
    {duva_bfrops_base_pack_byte, duva_bfrops_base_unpack_byte, RowForm::kFixed, FieldForm::kByte},
    {duva_bfrops_base_pack_int16, duva_bfrops_base_unpack_int16, RowForm::kFixed, FieldForm::kBe16},
    {duva_bfrops_base_pack_int32, duva_bfrops_base_unpack_int32, RowForm::kFixed, FieldForm::kBe32},
    {duva_bfrops_base_pack_int64, duva_bfrops_base_unpack_int64, RowForm::kFixed, FieldForm::kBe64},
    {squash::pack_general_int, squash::unpack_general_int, RowForm::kFlex128},
    {duva_bfrops_base_pack_string, duva_bfrops_base_unpack_string, RowForm::kFixed,
     FieldForm::kString},
    {duva_bfrops_base_pack_sizet, duva_bfrops_base_unpack_size, RowForm::kFixed,
     FieldForm::kSizeTagged},
    {squash::pack_sizet, squash::unpack_sizet, RowForm::kSizeSquash},
    {duva_bfrops_base_pack_datatype, duva_bfrops_base_unpack_datatype, RowForm::kAsUint16},
    {duva_bfrops_base_pack_info_directives, duva_bfrops_base_unpack_info_directives,
     RowForm::kAsUint32},
    {duva_bfrops_base_pack_rank, duva_bfrops_base_unpack_rank, RowForm::kAsUint32},
};

/* The row of the routine an entry holds for the way asked, or NULL. */
const FormRow *row_of(const duva_bfrop_type_info_t *info, bool packing)
{
    for (const FormRow &r : kForms) {
        if (packing ? r.pack == info->odti_pack_fn : r.unpack == info->odti_unpack_fn) {
            return &r;
        }
    }
    return nullptr;
}

bool is_integer_form(FieldForm f)
{
    return FieldForm::kBe16 <= f && f <= FieldForm::kFlexS64;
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

size_t PackCursor::growth(size_t n) const
{
    // A few records first, so that one large or small record does not set
    // the size of all the others.
    constexpr size_t kSample = 8;
    const size_t used = written();
    const size_t done = run_records_ - run_left_;
    if (done < kSample || 0 == run_left_ || used < run_start_) {
        return n;
    }
    // A byte more a record than so far, and an eighth more on the whole:
    // growing once more costs a copy of everything written.
    const size_t per = (used - run_start_) / done + 1;
    if (per > std::numeric_limits<size_t>::max() / 2 / run_left_) {
        return n;
    }
    const size_t rest = per * run_left_;
    return std::max(n, rest + rest / 8);
}

char *PackCursor::grow(size_t n)
{
    // The new room is cleared only where the run leaves it unwritten, when
    // the buffer is handed on (commit): most of it is written at once.
    sync();
    const size_t want = growth(n);
    char *dst = extend_unzeroed(buffer_, want);
    if (nullptr == dst && want > n) {
        // The room ahead could not be had; the room asked for may still be.
        dst = extend_unzeroed(buffer_, n);
    }
    const bool dirty = nullptr != dirty_end_;
    load();
    if (nullptr != dst || dirty) {
        dirty_end_ = end_;
    }
    return dst;
}

FieldForm Fields::resolve(duva_data_type_t code, bool packing) const
{
    duva_bfrop_type_info_t *info = lookup(table_, code);
    if (nullptr == info ||
        (packing ? nullptr == info->odti_pack_fn : nullptr == info->odti_unpack_fn)) {
        return FieldForm::kTable;
    }
    const FormRow *r = row_of(info, packing);
    const RowForm row = (nullptr == r) ? RowForm::kFixed : r->row;
    const FieldForm f = (nullptr == r) ? FieldForm::kTable : r->form;
    switch (row) {
    case RowForm::kFlex128:
        // The squash entry is known only under the flex128 codec, and only
        // for the integer codes it encodes.
        return flex128_ ? flex_form(code) : FieldForm::kTable;
    case RowForm::kSizeSquash: {
        if (!duva_psquash.int_type_is_encoded) {
            return FieldForm::kSizeTagged;
        }
        const FieldForm to = resolve(DUVA_UINT64, packing);
        return is_integer_form(to) ? to : FieldForm::kTable;
    }
    case RowForm::kAsUint16:
    case RowForm::kAsUint32: {
        const FieldForm to =
            resolve(RowForm::kAsUint16 == row ? DUVA_UINT16 : DUVA_UINT32, packing);
        return is_integer_form(to) ? to : FieldForm::kTable;
    }
    default:
        break;
    }
    switch (f) {
    case FieldForm::kSizeTagged:
        // The base reader refuses other codes.
        return (packing || DUVA_SIZE == code) ? f : FieldForm::kTable;
    case FieldForm::kString: {
        // A text's bytes go through the DUVA_BYTE entry.
        duva_bfrop_type_info_t *bytes = lookup(table_, DUVA_BYTE);
        bool plain =
            nullptr != bytes && (packing ? duva_bfrops_base_pack_byte == bytes->odti_pack_fn
                                         : duva_bfrops_base_unpack_byte == bytes->odti_unpack_fn);
        return plain ? f : FieldForm::kTable;
    }
    default:
        return f;
    }
}

FieldForm Fields::resolve_text(bool packing)
{
    const FieldForm text = packing ? pack_form(DUVA_STRING) : unpack_form(DUVA_STRING);
    const FieldForm length = packing ? pack_form(DUVA_INT32) : unpack_form(DUVA_INT32);
    if (FieldForm::kString == text &&
        (FieldForm::kFlexS32 == length || FieldForm::kBe32 == length)) {
        return length;
    }
    return FieldForm::kTable;
}

duva_status_t Fields::put_other(PackCursor &out, duva_data_type_t code, FieldForm form,
                                const void *src)
{
    if (FieldForm::kSizeTagged == form) {
        DUVA_BFROPS_TRY(put_type(out, DUVA_UINT64));
        return put(out, DUVA_UINT64, src);
    }
    return out.call([&](duva_buffer_t *b) { return pack_as(table_, b, src, 1, code); });
}

duva_status_t Fields::put_string_slow(PackCursor &out, const char *s)
{
    if (FieldForm::kString != pack_form(DUVA_STRING)) {
        return out.call([&](duva_buffer_t *b) { return pack_as(table_, b, &s, 1, DUVA_STRING); });
    }
    if (nullptr == s) {
        int32_t none = 0;
        return put(out, DUVA_INT32, &none);
    }
    // The length counts the terminator, which travels too.
    size_t n = strlen(s) + 1;
    if (n > static_cast<size_t>(INT32_MAX)) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto len = static_cast<int32_t>(n);
    DUVA_BFROPS_TRY(put(out, DUVA_INT32, &len));
    char *dst = out.room(n);
    if (nullptr == dst) {
        return out.call([&](duva_buffer_t *b) { return pack_as(table_, b, s, len, DUVA_BYTE); });
    }
    memcpy(dst, s, n);
    out.advance(n);
    return DUVA_SUCCESS;
}

duva_status_t Fields::put_field_slow(PackCursor &out, const char *field, size_t size)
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
        return put_string_slow(out, text);
    }
    auto len = static_cast<int32_t>(n + 1);
    DUVA_BFROPS_TRY(put(out, DUVA_INT32, &len));
    char *dst = out.room(n + 1);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(dst, field, n);
    dst[n] = '\0';
    out.advance(n + 1);
    return DUVA_SUCCESS;
}

duva_status_t Fields::get_entry(UnpackCursor &in, duva_data_type_t code, void *dest)
{
    return in.call([&](duva_buffer_t *b) { return unpack_as(table_, b, dest, 1, code); });
}

duva_status_t Fields::get_string_slow(UnpackCursor &in, char **out)
{
    *out = nullptr;
    if (FieldForm::kString != unpack_form(DUVA_STRING)) {
        return get_entry(in, DUVA_STRING, out);
    }
    int32_t len = 0;
    DUVA_BFROPS_TRY(get(in, DUVA_INT32, &len));
    return read_text(in, len, out);
}

duva_status_t Fields::get_field_slow(UnpackCursor &in, char *field, size_t size)
{
    if (FieldForm::kString != unpack_form(DUVA_STRING)) {
        char *text = nullptr;
        DUVA_BFROPS_TRY(get_string(in, &text));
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
    DUVA_BFROPS_TRY(get(in, DUVA_INT32, &len));
    if (0 == len) {
        return DUVA_ERROR;
    }
    DUVA_BFROPS_TRY(in.check_count(static_cast<int64_t>(len)));
    const char *text = in.pos();
    in.advance(static_cast<size_t>(len));
    if ('\0' != text[len - 1]) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    // The text ends at its first NUL, the field one byte before its end.
    if (nullptr == memccpy(field, text, '\0', size - 1)) {
        field[size - 1] = '\0';
    }
    return DUVA_SUCCESS;
}

bool Fields::try_get_tagged(UnpackCursor &in, void *dest)
{
    // Only the usual tag is read here; a sender's other width goes through
    // the entry, which converts it.
    const char *mark = in.pos();
    duva_data_type_t tag = DUVA_UNDEF;
    const FieldForm tag_form = unpacking(DUVA_UINT16);
    const FieldForm value_form = unpacking(DUVA_UINT64);
    if (is_integer_form(tag_form) && is_integer_form(value_form) && try_get(in, tag_form, &tag) &&
        DUVA_UINT64 == tag && try_get(in, value_form, dest)) {
        return true;
    }
    in.rewind(mark);
    return false;
}

} // namespace duva::bfrops
