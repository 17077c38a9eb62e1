// The messages a forked child writes to its launcher over the error pipe
// before its program runs: the launcher reads header, help file name,
// topic and text as the header announces them. Nothing may crash, leak or
// allocate beyond the bounds the reader sets, whatever the lengths say.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "mca/pfexec/linux/pfexec_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The texts the reader passes on go to standard error: not wanted here.
    static const bool quiet = [] {
        const int devnull = open("/dev/null", O_WRONLY);
        if (0 <= devnull) {
            (void) dup2(devnull, 2);
            close(devnull);
        }
        return true;
    }();
    (void) quiet;
    const int fd = memfd_create("pfexec-child-msg", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t off = 0;
    while (off < size) {
        const ssize_t n = write(fd, data + off, size - off);
        if (n <= 0) {
            break;
        }
        off += static_cast<size_t>(n);
    }
    (void) lseek(fd, 0, SEEK_SET);
    (void) duva_pfexec_linux_read_child_messages(fd, "fuzz");
    close(fd);
    return 0;
}
