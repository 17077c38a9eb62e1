/*
 * Wraps a compressed block in a self-describing byte form and turns such forms back into lists.
 * Generation compresses the input and adds the header; parsing, copying and packing first measure
 * a form already in memory, while unpacking measures it against the unread bytes of a buffer. Both
 * routes end in the same header parser, which yields the block's offset and length. The form
 * contains NULs, so its computed length must be carried along instead of using strlen. Input not
 * recognised as this form gets DUVA_ERR_TAKE_NEXT_OPTION, so another module can try it.
 */
#include "mca/preg/compress/preg_compress.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mca/pcompress/pcompress.h"
#include "mca/bfrops/base/base.h"
#include "mca/preg/base/preg_base_buffer.h"
#include "mca/preg/base/preg_base_text.h"
#include "mca/preg/compress/preg_compress_form.h"

namespace duva::preg
{

namespace
{

// The explicit lengths keep the trailing NUL in each view; built from the literal alone, a view
// would stop before it.
constexpr std::string_view kBlob("blob:\0", 6);
constexpr std::string_view kComponent("component=zlib:\0", 16);
constexpr std::string_view kSize("size=");
// Digits of the largest block length accepted.
constexpr size_t kMaxSizeDigits = 10;

} // namespace

bool looks_compressed(const char *bytes)
{
    if (nullptr == bytes || 0 != strncmp(bytes, "blob", 4)) {
        return false;
    }
    // Steps over the first NUL to the second piece of the header, so the input must be
    // NUL-terminated at least once.
    const char *second = bytes + strlen(bytes) + 1;
    return 0 == strncmp(second, kComponent.data(), kComponent.size() - 1);
}

size_t compressed_form_length(const char *bytes, size_t available, size_t *block_offset,
                              size_t *block_len)
{
    std::string_view in(bytes, available);
    if (!in.starts_with(kBlob)) {
        return 0;
    }
    in.remove_prefix(kBlob.size());
    if (!in.starts_with(kComponent)) {
        return 0;
    }
    in.remove_prefix(kComponent.size());
    if (!in.starts_with(kSize)) {
        return 0;
    }
    in.remove_prefix(kSize.size());
    size_t digits = 0;
    uint64_t n = 0;
    // The bound lets an eleventh digit be read, so an overlong number is refused below instead of
    // being cut to ten digits. Eleven digits still fit in 64 bits, so n cannot overflow.
    while (digits < in.size() && digits <= kMaxSizeDigits && in[digits] >= '0' &&
           in[digits] <= '9') {
        n = n * 10 + static_cast<uint64_t>(in[digits] - '0');
        ++digits;
    }
    if (0 == digits || digits > kMaxSizeDigits || n > UINT32_MAX) {
        return 0;
    }
    in.remove_prefix(digits);
    if (!in.starts_with(std::string_view(":\0", 2))) {
        return 0;
    }
    in.remove_prefix(2);
    // Bytes after the block are allowed, as in a buffer holding further data; too few bytes mean
    // an incomplete form. For N = 100 the offset is 6 + 16 + 5 + 3 + 2 = 32 and the whole form
    // takes 132 bytes.
    if (in.size() < n) {
        return 0;
    }
    *block_offset = available - in.size();
    *block_len = n;
    return *block_offset + n;
}

std::string make_compressed_form(const uint8_t *block, size_t len)
{
    std::string form(kBlob);
    form += kComponent;
    form += kSize;
    form += std::to_string(len);
    form += std::string_view(":\0", 2);
    form.append(reinterpret_cast<const char *>(block), len);
    return form;
}

namespace
{

duva_status_t compress_generate(const char *input, char **regex)
{
    if (nullptr == input || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    uint8_t *block = nullptr;
    size_t len = 0;
    // A refusal by the compressor passes the input to the next module, whereas success without a
    // block is reported as out of memory.
    if (!duva_compress.compress_string(input, &block, &len)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    if (nullptr == block) {
        return DUVA_ERR_NOMEM;
    }
    std::string form = make_compressed_form(block, len);
    free(block);
    // The form holds NULs: hand out its bytes, not a text copy.
    auto *out = static_cast<char *>(malloc(form.size()));
    if (nullptr == out) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(out, form.data(), form.size());
    *regex = out;
    return DUVA_SUCCESS;
}

// The length of the form at `input`, a value of this process: the size
// field of its header tells how many block bytes follow it.
size_t local_form_length(const char *input, size_t *offset, size_t *len)
{
    if (!looks_compressed(input)) {
        return 0;
    }
    const char *size_field = input + kBlob.size() + kComponent.size();
    if (0 != strncmp(size_field, kSize.data(), kSize.size())) {
        return 0;
    }
    size_t digits = strspn(size_field + kSize.size(), "0123456789");
    if (0 == digits || digits > kMaxSizeDigits) {
        return 0;
    }
    uint64_t n = strtoull(size_field + kSize.size(), nullptr, 10);
    if (n > UINT32_MAX) {
        return 0;
    }
    // The final 2 counts the ":" and NUL that follow the digits.
    size_t header = kBlob.size() + kComponent.size() + kSize.size() + digits + 2;
    // The available length is derived from the header itself; this call still checks the exact
    // prefixes and the ":" and NUL after the digits, and fills in offset and len.
    return compressed_form_length(input, header + n, offset, len);
}

duva_status_t compress_parse(const char *regexp, char sep, char ***out)
{
    if (nullptr == out) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t offset = 0;
    size_t len = 0;
    // A null regexp also ends here, because looks_compressed rejects it.
    if (0 == local_form_length(regexp, &offset, &len)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    char *text = nullptr;
    if (!duva_compress.decompress_string(&text, reinterpret_cast<const uint8_t *>(regexp + offset),
                                         len)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // The list holds its own copies of the fields, so the decompressed text can be freed whatever
    // the status.
    duva_status_t rc = give_argv(split(text, sep), out);
    free(text);
    return rc;
}

duva_status_t compress_parse_nodes(const char *regexp, char ***names)
{
    return compress_parse(regexp, ',', names);
}

duva_status_t compress_parse_procs(const char *regexp, char ***procs)
{
    // Splitting only at ";" keeps each node's ranks together: "0,1;2,3" becomes "0,1" and "2,3".
    return compress_parse(regexp, ';', procs);
}

duva_status_t compress_copy(char **dest, size_t *len, const char *input)
{
    size_t offset = 0;
    size_t block = 0;
    size_t total = local_form_length(input, &offset, &block);
    if (0 == total) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    auto *out = static_cast<char *>(malloc(total));
    if (nullptr == out) {
        return DUVA_ERR_NOMEM;
    }
    // Copies header and block without adding a terminator, so the caller needs *len to know where
    // the copy ends.
    memcpy(out, input, total);
    *dest = out;
    *len = total;
    return DUVA_SUCCESS;
}

duva_status_t compress_pack(duva_buffer_t *buffer, const char *input)
{
    size_t offset = 0;
    size_t block = 0;
    size_t total = local_form_length(input, &offset, &block);
    if (nullptr == buffer || 0 == total) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    return append_bytes(buffer, input, total);
}

duva_status_t compress_unpack(duva_buffer_t *buffer, char **regex)
{
    if (nullptr == buffer || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t offset = 0;
    size_t block = 0;
    // The form states its own length; it must lie within the unread bytes.
    size_t total = compressed_form_length(buffer->unpack_ptr, duva_bfrop_buffer_remaining(buffer),
                                          &offset, &block);
    if (0 == total) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    auto *out = static_cast<char *>(malloc(total));
    if (nullptr == out) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(out, buffer->unpack_ptr, total);
    // The read position moves only once the copy exists, so a failed unpack leaves the buffer
    // where it was.
    buffer->unpack_ptr += total;
    *regex = out;
    return DUVA_SUCCESS;
}

} // namespace
} // namespace duva::preg

extern "C" {

// One generator serves both node names and ranks, since it compresses the text without
// interpreting it; only parsing needs to know the separator.
duva_preg_base_module_t duva_preg_compress_module = {
    "compress",
    duva::preg::compress_generate,
    duva::preg::compress_generate,
    duva::preg::compress_parse_nodes,
    duva::preg::compress_parse_procs,
    duva::preg::compress_copy,
    duva::preg::compress_pack,
    duva::preg::compress_unpack,
};

} // extern "C"
