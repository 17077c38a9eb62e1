/*
 * The lines "iof_client lines" writes, for the tests that check how they
 * arrive: each rank writes lines_of(rank, 1) to its standard output and
 * lines_of(rank, 2) to its standard error. Short lines alternate with
 * lines of 70 KiB to 200 KiB, longer than a pipe holds, and every line
 * names its rank, stream and place, so that a line cut or joined with
 * another is told apart from a whole one.
 */
#ifndef DUVA_TEST_HOST_IOF_LINES_H
#define DUVA_TEST_HOST_IOF_LINES_H

#include <cstddef>
#include <string>
#include <vector>

namespace duva_test
{

struct Line {
    unsigned rank = 0;
    int fd = 1;
    size_t index = 0;
    size_t size = 0; // the text's length, without the newline

    // "R<rank> fd<fd> #<index> " and a letter of the rank and stream up
    // to size bytes.
    std::string text() const
    {
        std::string t = "R" + std::to_string(rank) + " fd" + std::to_string(fd) + " #" +
                        std::to_string(index) + " ";
        const char fill = static_cast<char>('a' + (rank * 2 + static_cast<unsigned>(fd)) % 26);
        if (t.size() < size) {
            t.append(size - t.size(), fill);
        }
        return t;
    }
};

inline std::vector<Line> lines_of(unsigned rank, int fd)
{
    constexpr size_t kKiB = 1024;
    static const size_t kSizes[] = {
        30, 200 * kKiB, 40, 70 * kKiB, 30, 130 * kKiB, 50, 70 * kKiB, 30, 30, 100 * kKiB, 60,
    };
    std::vector<Line> lines;
    for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
        lines.push_back(Line{rank, fd, i, kSizes[i]});
    }
    return lines;
}

} // namespace duva_test

#endif /* DUVA_TEST_HOST_IOF_LINES_H */
