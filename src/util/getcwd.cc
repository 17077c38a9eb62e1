/*
 * Gets the platform's path first, then prefers PWD if both lead to the same directory, and finally
 * fits the choice into the caller's buffer.
 */
#include "util/getcwd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/basename.h"
#include "util/string_copy.h"

extern "C" duva_status_t duva_getcwd(char *buf, size_t size) noexcept
{
    if (nullptr == buf || size > static_cast<size_t>(INT_MAX)) {
        return DUVA_ERR_BAD_PARAM;
    }
    char cwd[4097];
    if (nullptr == getcwd(cwd, sizeof(cwd))) {
        return DUVA_ERR_IN_ERRNO;
    }
    const char *answer = cwd;
    const char *pwd = getenv("PWD");
    if (nullptr != pwd && 0 != strcmp(pwd, cwd)) {
        struct stat a;
        struct stat b;
        if (0 != stat(cwd, &b)) {
            return DUVA_ERR_IN_ERRNO;
        }
        // Equal device and inode numbers mean the same directory. A stale PWD that cannot be
        // examined is no error; cwd stays the answer.
        if (0 == stat(pwd, &a) && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            answer = pwd;
        }
    } else if (nullptr != pwd) {
        answer = pwd;
    }
    // Strictly less, to leave room for the terminator.
    if (strlen(answer) < size) {
        duva_string_copy(buf, answer, size);
        return DUVA_SUCCESS;
    }
    char *last = duva_basename(answer);
    if (nullptr != last) {
        duva_string_copy(buf, last, size);
        free(last);
    }
    return DUVA_ERR_OUT_OF_RESOURCE;
}
