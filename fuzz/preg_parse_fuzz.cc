// Regular expressions from a peer: the native parsers and the three
// modules' unpackers take arbitrary bytes; and, for a node list made of the
// input's letters and digits, generating and parsing gives the list back.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/native/preg_native.h"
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

std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(',', start);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string cstr = text.c_str(); // up to the first NUL
    const auto &native = duva_preg_native_module;

    char **out = nullptr;
    if (DUVA_SUCCESS == native.parse_nodes(cstr.c_str(), &out)) {
        free_argv(out);
    }
    out = nullptr;
    if (DUVA_SUCCESS == native.parse_procs(cstr.c_str(), &out)) {
        free_argv(out);
    }

    // Unpacking from a buffer holding exactly the input.
    for (const auto *m :
         {&duva_preg_compress_module, &duva_preg_native_module, &duva_preg_raw_module}) {
        duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
        if (size > 0) {
            char *dst = duva_bfrop_buffer_extend(buf, size);
            memcpy(dst, data, size);
            buf->pack_ptr += size;
            buf->bytes_used += size;
        }
        char *regex = nullptr;
        if (DUVA_SUCCESS == m->unpack(buf, &regex)) {
            if (buf->unpack_ptr > buf->pack_ptr) {
                abort();
            }
            free(regex);
        }
        DUVA_RELEASE(buf);
    }

    // Round trip of a node list drawn from the input.
    std::string nodes;
    for (char c : text) {
        if (isalnum(static_cast<unsigned char>(c)) || ',' == c) {
            nodes += c;
        }
    }
    char *regex = nullptr;
    if (DUVA_SUCCESS == native.generate_node_regex(nodes.c_str(), &regex)) {
        out = nullptr;
        if (DUVA_SUCCESS != native.parse_nodes(regex, &out)) {
            abort();
        }
        std::vector<std::string> got;
        for (char **p = out; nullptr != *p; ++p) {
            got.emplace_back(*p);
        }
        if (got != split(nodes)) {
            fprintf(stderr, "nodes [%s] regex [%s]\n", nodes.c_str(), regex);
            abort();
        }
        free_argv(out);
        free(regex);
    }
    return 0;
}
