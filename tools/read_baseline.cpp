// Baselines for the benchmark: two other ways to get a network file into
// memory, to compare whole runs of halfkp-eval against.
//
//   read-baseline plain FILE    every field into a zero-filled std::vector,
//                               one fread per field, then the end check
//   read-baseline single FILE   the whole file in one fread into fresh
//                               2 MiB-aligned memory marked for huge pages
//
// Both print a checksum of what they read, so that no work can be skipped.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "read-baseline: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
std::vector<T> readField(std::FILE* file, std::size_t count) {
    std::vector<T> values(count);
    if (count > 0 && std::fread(values.data(), sizeof(T), count, file) != count) {
        die("short read");
    }
    return values;
}

template <class T>
std::uint64_t sum(const std::vector<T>& values) {
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0},
                           [](std::uint64_t total, T value) { return total + static_cast<std::uint64_t>(value); });
}

std::uint64_t plain(std::FILE* file) {
    std::uint64_t check = 0;
    check += sum(readField<std::uint32_t>(file, 1));
    check += sum(readField<std::uint32_t>(file, 1));
    const auto length = readField<std::uint32_t>(file, 1);
    check += sum(readField<char>(file, length[0]));
    check += sum(readField<std::uint32_t>(file, 1));
    check += sum(readField<std::int16_t>(file, 256));
    const auto weights = readField<std::int16_t>(file, std::size_t{81} * 1548 * 256);
    check += static_cast<std::uint64_t>(weights[weights.size() / 2]);
    check += sum(readField<std::uint32_t>(file, 1));
    check += sum(readField<std::int32_t>(file, 32));
    check += sum(readField<std::int8_t>(file, 32 * 512));
    check += sum(readField<std::int32_t>(file, 32));
    check += sum(readField<std::int8_t>(file, 32 * 32));
    check += sum(readField<std::int32_t>(file, 1));
    check += sum(readField<std::int8_t>(file, 32));
    const long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    if (std::ftell(file) != position) {
        die("bytes left after the last field");
    }
    return check;
}

std::uint64_t single(std::FILE* file) {
    std::fseek(file, 0, SEEK_END);
    const auto size = static_cast<std::size_t>(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    void* mapping = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        die("mmap failed");
    }
    auto* data = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(mapping) + hugePage - 1) &
                                                  ~(hugePage - 1));
    madvise(data, size, MADV_HUGEPAGE);
    if (std::fread(data, 1, size, file) != size) {
        die("short read");
    }
    return data[size / 2] + data[size - 1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "single") != 0)) {
        std::fprintf(stderr, "usage: read-baseline plain|single FILE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[2], "r");
    if (file == nullptr) {
        die(std::string("cannot open ") + argv[2]);
    }
    const std::uint64_t check = std::strcmp(argv[1], "plain") == 0 ? plain(file) : single(file);
    std::printf("%llu\n", static_cast<unsigned long long>(check));
    return 0;
}
