// The floor for the node's start-up load of a nullifier file: read the file
// into a vector of exactly its records and sort them, nothing more. Prints
// the records sorted and the seconds taken. Usage: nullifier_load_floor FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || ::fstat(file, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::array<uint8_t, 32>> records(static_cast<size_t>(info.st_size) / 32);
    auto* into = reinterpret_cast<char*>(records.data());
    const size_t bytes = records.size() * 32;
    for (size_t done = 0; done < bytes;) {
        const ssize_t count = ::read(file, into + done, bytes - done);
        if (count <= 0) {
            std::perror(argv[1]);
            return 1;
        }
        done += static_cast<size_t>(count);
    }
    ::close(file);
    std::sort(records.begin(), records.end());
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    std::printf("%zu records sorted in %.3f s\n", records.size(), taken.count());
    return 0;
}
