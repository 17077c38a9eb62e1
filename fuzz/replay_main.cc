// Replays a fuzz target over a corpus directory: every file as it is, then
// each file cut at every length up to 64 bytes and with each of its first
// 256 bits flipped in turn, so that the decoders meet damaged input in
// every build without a fuzzing engine.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

void run(const std::vector<uint8_t> &bytes)
{
    // A copy of exactly the input's size, so that reads beyond it are seen
    // by the address sanitizer.
    std::vector<uint8_t> exact(bytes);
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (nullptr == dir) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> files;
    while (struct dirent *e = readdir(dir)) {
        if ('.' != e->d_name[0]) {
            files.push_back(std::string(argv[1]) + "/" + e->d_name);
        }
    }
    closedir(dir);
    size_t runs = 0;
    run({});
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        run(bytes);
        for (size_t n = 0; n < bytes.size() && n < 64; ++n) {
            run(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
        }
        for (size_t bit = 0; bit < bytes.size() * 8 && bit < 256; ++bit) {
            std::vector<uint8_t> flipped(bytes);
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            run(flipped);
        }
        runs += 1;
    }
    printf("replayed %zu corpus files\n", runs);
    return 0;
}
