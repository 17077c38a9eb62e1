// The compressed and raw forms of regular expressions: arbitrary bytes as
// the block of a compressed form and as the text of a raw form are parsed,
// copied, packed and unpacked again; and a node list drawn from the input,
// compressed by the generator, parses back to the same names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/compress/preg_compress_form.h"
#include "mca/preg/raw/preg_raw.h"

namespace
{

void free_argv(char **argv)
{
    for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
        free(*p);
    }
    free(argv);
}

std::vector<std::string> take(char **argv)
{
    std::vector<std::string> out;
    for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
        out.emplace_back(*p);
    }
    free_argv(argv);
    return out;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (std::string::npos == end) {
            end = s.size();
        }
        if (end > start) {
            out.push_back(s.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// Parses, copies, packs and unpacks one form with a module; the copy and
// the unpacked form hold the same bytes as the form.
void exercise(const duva_preg_base_module_t &m, const std::string &form)
{
    char **out = nullptr;
    if (DUVA_SUCCESS == m.parse_nodes(form.data(), &out)) {
        free_argv(out);
    }
    out = nullptr;
    if (DUVA_SUCCESS == m.parse_procs(form.data(), &out)) {
        free_argv(out);
    }
    char *copy = nullptr;
    size_t len = 0;
    if (DUVA_SUCCESS == m.copy(&copy, &len, form.data())) {
        if (len > form.size() + 1 || 0 != memcmp(copy, form.data(), len)) {
            abort();
        }
        free(copy);
    }
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    if (DUVA_SUCCESS == m.pack(buf, form.data())) {
        char *back = nullptr;
        if (DUVA_SUCCESS != m.unpack(buf, &back) || buf->unpack_ptr != buf->pack_ptr) {
            abort();
        }
        if (0 != memcmp(back, form.data(), static_cast<size_t>(buf->bytes_used))) {
            abort();
        }
        free(back);
    }
    DUVA_RELEASE(buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    duva_compress = duva_pcompress_zlib_module;
    duva_compress_base.installed = true;

    // The input as the block of a compressed form (with its terminator, as
    // the form's texts are read as C strings).
    std::string form = duva::preg::make_compressed_form(data, size);
    exercise(duva_preg_compress_module, form);

    // The input as the text of a raw form.
    const std::string text = std::string(reinterpret_cast<const char *>(data), size).c_str();
    exercise(duva_preg_raw_module, "raw:" + text);

    // Compressing a node list and a process list and reading them back.
    for (char sep : {',', ';'}) {
        char *regex = nullptr;
        duva_status_t rc = (',' == sep)
                               ? duva_preg_compress_module.generate_node_regex(text.c_str(), &regex)
                               : duva_preg_compress_module.generate_ppn(text.c_str(), &regex);
        if (DUVA_SUCCESS != rc) {
            continue;
        }
        char **out = nullptr;
        rc = (',' == sep) ? duva_preg_compress_module.parse_nodes(regex, &out)
                          : duva_preg_compress_module.parse_procs(regex, &out);
        if (DUVA_SUCCESS != rc || take(out) != split(text, sep)) {
            fprintf(stderr, "list [%s] does not come back\n", text.c_str());
            abort();
        }
        free(regex);
    }
    return 0;
}
