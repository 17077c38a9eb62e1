/*
 * A fresh directory under /tmp for one test, removed with everything in it
 * when the object goes out of scope.
 */
#ifndef DUVA_TEST_SUPPORT_SCRATCH_DIR_H
#define DUVA_TEST_SUPPORT_SCRATCH_DIR_H

#include <string>

namespace duva_test
{

class ScratchDir
{
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string join(const std::string &name) const { return path_ + "/" + name; }

    // Writes a file below the directory (name relative to it) with the mode.
    void write_file(const std::string &name, const std::string &content, int mode = 0644) const;
    void make_dir(const std::string &name, int mode = 0755) const;

  private:
    std::string path_;
};

// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// True when the path exists (symbolic links are not followed).
bool path_exists(const std::string &path);

} // namespace duva_test

#endif /* DUVA_TEST_SUPPORT_SCRATCH_DIR_H */
