// The key=value scanner on long lines, among them lines that end the input
// without their newline: for each shape of input, the time per character of
// a scan of 16,000 characters divided by that of a scan of 1,000 characters,
// both measured in the same run. A scan linear in its input gives about 1; a
// scanner that reads the rest of the line again from each of its characters
// gives about 16.
//
// Usage: keyval_lex_bench [--reps R]   (default 5; the best of R is kept)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelo/util/keyval_lex.h"

namespace
{

constexpr size_t kSmall = 1000;
constexpr size_t kLarge = 16000;

struct Shape {
    const char *name;
    std::string (*make)(size_t n);
};

const Shape kShapes[] = {
    {"value line with its newline", [](size_t n) { return "k=" + std::string(n, 'v') + "\n"; }},
    {"value line without newline", [](size_t n) { return "k=" + std::string(n, 'v'); }},
    {"value and blanks without newline",
     [](size_t n) { return "k=" + std::string(n / 2, 'v') + std::string(n / 2, ' '); }},
    {"hashes without newline", [](size_t n) { return std::string(n, '#'); }},
    {"slashes without newline", [](size_t n) { return std::string(n, '/'); }},
};

// Every token of the text; returns the number of tokens.
size_t scan(const std::string &text)
{
    // Characters no rule accepts are echoed; none of these shapes has one,
    // but keep any out of the report.
    static FILE *sink = fopen("/dev/null", "w");
    kelo_util_keyval_yy_scan_bytes(text.data(), static_cast<int>(text.size()));
    kelo_util_keyval_yyout = sink;
    size_t tokens = 0;
    while (KELO_UTIL_KEYVAL_PARSE_DONE != kelo_util_keyval_yylex()) {
        ++tokens;
    }
    kelo_util_keyval_yylex_destroy();
    return tokens;
}

// Seconds per character of scanning text, the best of reps runs of enough
// scans to cover 16,000 characters each.
double per_char(const std::string &text, int reps)
{
    const size_t scans = (kLarge + text.size() - 1) / text.size();
    double best = 0;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < scans; ++i) {
            (void) scan(text);
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (0 == r || s < best) {
            best = s;
        }
    }
    return best / static_cast<double>(scans * text.size());
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 5;
    for (int i = 1; i < argc; ++i) {
        if (0 == strcmp(argv[i], "--reps") && i + 1 < argc && 0 < atoi(argv[i + 1])) {
            reps = atoi(argv[++i]);
        } else {
            fprintf(stderr, "Usage: keyval_lex_bench [--reps R]\n");
            return 2;
        }
    }
    printf("%-34s %12s %12s %8s\n", "input", "ns/char 1k", "ns/char 16k", "ratio");
    for (const Shape &shape : kShapes) {
        const double small = per_char(shape.make(kSmall), reps);
        const double large = per_char(shape.make(kLarge), reps);
        printf("%-34s %12.2f %12.2f %8.2f\n", shape.name, small * 1e9, large * 1e9, large / small);
    }
    return 0;
}
