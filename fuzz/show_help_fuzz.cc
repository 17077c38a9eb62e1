// Help-file rendering: arbitrary bytes as a help file in a search
// directory, its topics rendered with arguments, framed and plain. A damaged
// file may give the wrong text, but nothing may crash, leak or read beyond
// the file.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_scratch_dir.h"
#include "util/show_help.h"

namespace
{

const std::string &help_dir()
{
    static const FuzzScratchDir dir("duva-fuzz-help");
    static const bool searched = [] {
        duva_show_help_init();
        duva_show_help_add_dir(dir.path().c_str());
        return true;
    }();
    (void) searched;
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The caller passes the arguments its topic names; a topic with more
    // conversions than any caller passes is not a help file the library
    // ships, so such inputs are left out.
    size_t conversions = 0;
    for (size_t i = 0; i < size; ++i) {
        conversions += ('%' == data[i]) ? 1 : 0;
    }
    if (conversions > 24) {
        return 0;
    }
    const std::string path = help_dir() + "/fuzz-help.txt";
    FILE *f = fopen(path.c_str(), "wb");
    if (nullptr == f) {
        abort();
    }
    if (size > 0 && 1 != fwrite(data, size, 1, f)) {
        abort();
    }
    fclose(f);
    for (const char *topic : {"t", "topic:one", "", "x"}) {
        for (int framed = 0; framed < 2; ++framed) {
            char *text = duva_show_help_string("fuzz-help.txt", topic, framed, "a1", "a2", "a3",
                                               "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11",
                                               "a12", "a13", "a14", "a15", "a16", "a17", "a18",
                                               "a19", "a20", "a21", "a22", "a23", "a24");
            if (nullptr == text) {
                abort();
            }
            free(text);
        }
    }
    return 0;
}
