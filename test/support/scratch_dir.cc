/*
 * Creates a uniquely named directory, fills it with files and directories of chosen modes, and on
 * destruction reopens closed directories before deleting the tree.
 */
#include "support/scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace duva_test
{

ScratchDir::ScratchDir()
{
    char tmpl[] = "/tmp/duva-test-XXXXXX";
    if (nullptr == mkdtemp(tmpl)) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Directories a test left without permissions must still go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory and chmod follow symbolic links, so without the second test a link could
        // change the mode of a directory outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write_file(const std::string &name, const std::string &content, int mode) const
{
    std::string p = join(name);
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // A separate chmod sets the mode exactly, untouched by the umask: 0666 stays 0666 under umask
    // 022.
    chmod(p.c_str(), static_cast<mode_t>(mode));
}

void ScratchDir::make_dir(const std::string &name, int mode) const
{
    std::filesystem::create_directories(join(name));
    // Only the last directory gets the mode; parents created on the way keep the default.
    chmod(join(name).c_str(), static_cast<mode_t>(mode));
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool path_exists(const std::string &path)
{
    // A dangling link therefore counts as existing.
    struct stat st;
    return 0 == lstat(path.c_str(), &st);
}

} // namespace duva_test
