/*
 * A directory of a fuzz target's own under /tmp, made on first use and
 * removed with everything in it when the process exits, so that replaying
 * a corpus leaves nothing behind.
 */
#ifndef DUVA_FUZZ_FUZZ_SCRATCH_DIR_H
#define DUVA_FUZZ_FUZZ_SCRATCH_DIR_H

#include <cstdlib>
#include <string>

#include "util/os_dirpath.h"

class FuzzScratchDir
{
  public:
    // prefix names the directory: "/tmp/<prefix>-XXXXXX".
    explicit FuzzScratchDir(const char *prefix)
    {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (nullptr == mkdtemp(tmpl.data())) {
            abort();
        }
        path_ = tmpl;
    }
    ~FuzzScratchDir() { duva_os_dirpath_destroy(path_.c_str(), true, nullptr); }
    FuzzScratchDir(const FuzzScratchDir &) = delete;
    FuzzScratchDir &operator=(const FuzzScratchDir &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

#endif
