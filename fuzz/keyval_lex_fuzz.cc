// The key=value scanner over in-memory buffers: every token up to the end
// of input, then a reset. In-memory buffers are never refilled, so the
// scanner's fatal paths for streams cannot end the run.
#include <cstdint>
#include <cstdio>

#include "kelo/util/keyval_lex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    // Characters no rule accepts are echoed; keep them out of the output.
    static FILE *sink = fopen("/dev/null", "w");
    kelo_util_keyval_yy_scan_bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    kelo_util_keyval_yyout = sink;
    size_t total = 0;
    for (int t = kelo_util_keyval_yylex(); KELO_UTIL_KEYVAL_PARSE_DONE != t;
         t = kelo_util_keyval_yylex()) {
        // Every token is text of the input, NUL-terminated in the buffer.
        total += static_cast<size_t>(kelo_util_keyval_yyleng);
        if (t < 0 || t > KELO_UTIL_KEYVAL_PARSE_ENVEQL || total > size ||
            '\0' != kelo_util_keyval_yytext[kelo_util_keyval_yyleng]) {
            __builtin_trap();
        }
    }
    kelo_util_keyval_yylex_destroy();
    return 0;
}
