// Fuzz target: the network file loader (NetworkFile and loadNetwork) on files
// made from the input. The first byte chooses how:
//
// - even: the rest of the input is the file itself, at most RAW_FILE_LIMIT
//   bytes: header words, length word, text, header1, ftBiases and whatever
//   else the fuzzer makes of them. Every such file is far shorter than a valid
//   one, so the one accepted outcome is Exception "invalid loading".
//
// - odd: the input describes a file of about full size:
//     byte 1       architecture length L = byte % 65
//     bytes 2, 3   a signed 16-bit size change r (little-endian): d = r % 601
//                  for r >= 0 (0 .. +600 bytes), for r < 0 a cut of
//                  1 .. SHORTEST_CUT bytes, reaching from the last byte of
//                  outputWeights back into the end of ftWeights
//     then         up to MAX_PATCHES groups of three bytes: a 16-bit selector
//                  (little-endian) and a byte value placed at
//                  - selector < 0x8000: offset selector % (528 + L - 4) into
//                    the head of the file (version .. ftBiases), the length
//                    word at 8..11 skipped, so that it stays L;
//                  - otherwise: (selector & 0x7fff) % TAIL_BYTES bytes before
//                    the last byte of the file.
//   The file has networkFileSize(L) + d bytes; all bytes not placed are zero
//   except the length word and the text (a letter pattern). It is written
//   sparse, so that it costs a few pages whatever its size. The loader must
//   succeed exactly when d == 0, and then every field must hold the bytes at
//   its offset in the file; otherwise it must fail with Exception
//   "invalid loading".
//
// Any other outcome (success where a failure is due, another failure kind or
// message, a wrong field) traps; crashes and sanitizer reports are findings
// by themselves. An empty input stands for an empty file.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "main.hpp"
#include "network_writer.hpp"

namespace {

constexpr std::size_t RAW_FILE_LIMIT = 64 * 1024;
constexpr std::uint32_t MAX_ARCHITECTURE_LENGTH = 64;
constexpr std::int64_t LONGEST_GROWTH = 600;
// Bytes after ftWeights in a valid file (header2 .. outputWeights), plus four
// into ftWeights.
constexpr std::int64_t SHORTEST_CUT =
    static_cast<std::int64_t>(networkFileSize(0) - networkFieldOffset(NetworkField::header2, 0)) + 4;
static_assert(SHORTEST_CUT == 4 + 128 + 16384 + 128 + 1024 + 4 + 32 + 4);
constexpr std::uint64_t TAIL_BYTES = 20000;
constexpr std::size_t MAX_PATCHES = 32;
constexpr std::uint64_t LENGTH_WORD_OFFSET = networkFieldOffset(NetworkField::architectureLength, 0);
constexpr std::uint64_t TEXT_OFFSET = networkFieldOffset(NetworkField::architecture, 0);

[[noreturn]] void setupFailure(const char* what) {
    std::fprintf(stderr, "loader-fuzz: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// The file the loader reads: one per process, in a directory of its own
// under /dev/shm when there is one (the writes then never touch a disk), and
// removed at exit.
class ScratchFile {
public:
    ScratchFile() {
        std::filesystem::path base = "/dev/shm";
        std::error_code error;
        if (!std::filesystem::is_directory(base, error) || access(base.c_str(), W_OK) != 0) {
            base = std::filesystem::temp_directory_path();
        }
        std::string pattern = (base / "halfkp-loader-fuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            setupFailure("cannot make a scratch directory");
        }
        directory_ = pattern;
        path_ = (directory_ / "nn.bin").string();
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const char* path() const { return path_.c_str(); }

    // Replaces the file by one of `size` bytes, zero except for the given
    // pieces, each written at its offset.
    struct Piece {
        std::uint64_t offset;
        const std::uint8_t* bytes;
        std::size_t length;
    };
    void write(std::uint64_t size, const std::vector<Piece>& pieces) const {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            setupFailure("cannot create the network file");
        }
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            setupFailure("cannot size the network file");
        }
        for (const Piece& piece : pieces) {
            std::size_t done = 0;
            while (done < piece.length) {
                const ssize_t written = pwrite(fd, piece.bytes + done, piece.length - done,
                                               static_cast<off_t>(piece.offset + done));
                if (written <= 0) {
                    setupFailure("cannot write the network file");
                }
                done += static_cast<std::size_t>(written);
            }
        }
        if (close(fd) != 0) {
            setupFailure("cannot close the network file");
        }
    }

private:
    std::filesystem::path directory_;
    std::string path_;
};

const ScratchFile& scratchFile() {
    static const ScratchFile file;
    return file;
}

bool isInvalidLoading(const Exception& failure) {
    return failure.kind() == "Exception" && failure.message() == "invalid loading";
}

// Loads the scratch file; the failure, if any, must be "invalid loading".
// Returns whether the loading succeeded, the network in `network`.
bool loadScratchFile(Network& network) {
    try {
        NetworkFile file(scratchFile().path(), "r");
        network = loadNetwork(file);
        file.close();
        return true;
    } catch (const Exception& failure) {
        if (!isInvalidLoading(failure)) {
            __builtin_trap();
        }
        return false;
    } catch (const Failure&) {
        __builtin_trap();
    }
}

void rawFile(const std::uint8_t* data, std::size_t size) {
    if (size > RAW_FILE_LIMIT) {
        size = RAW_FILE_LIMIT;
    }
    scratchFile().write(size, {{0, data, size}});
    Network network;
    if (loadScratchFile(network)) {
        __builtin_trap();
    }
}

// The expected content of a described file: its head and its last bytes;
// everything in between is zero.
struct FileImage {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> head;
    std::uint64_t tailStart = 0;
    std::vector<std::uint8_t> tail;

    std::uint8_t at(std::uint64_t offset) const {
        if (offset < head.size()) {
            return head[offset];
        }
        if (offset >= tailStart) {
            return tail[offset - tailStart];
        }
        return 0;
    }
};

// The bytes of one loaded field, or of the part of it from `skip` on for
// `length` bytes, must be those of the file at the field's offset.
template <class T>
void checkField(const ParamArray<T>& field, std::size_t count, std::uint64_t offset, const FileImage& image,
                std::uint64_t skip = 0, std::uint64_t length = UINT64_MAX) {
    if (field.size() != count) {
        __builtin_trap();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(field.data());
    const std::uint64_t total = std::uint64_t{count} * sizeof(T);
    const std::uint64_t end = length > total - skip ? total : skip + length;
    for (std::uint64_t i = skip; i < end; ++i) {
        if (bytes[i] != image.at(offset + i)) {
            __builtin_trap();
        }
    }
}

void checkNetwork(const Network& network, std::uint32_t L, const FileImage& image) {
    const auto at = [L](NetworkField field) { return networkFieldOffset(field, L); };
    checkField(network.version, 1, at(NetworkField::version), image);
    checkField(network.hash, 1, at(NetworkField::hash), image);
    checkField(network.architectureLength, 1, at(NetworkField::architectureLength), image);
    checkField(network.architecture, L, at(NetworkField::architecture), image);
    checkField(network.header1, 1, at(NetworkField::header1), image);
    checkField(network.ftBiases, ACCUMULATOR_SIZE, at(NetworkField::ftBiases), image);
    // ftWeights: its first page and the part the tail covers; the rest is a
    // hole of the sparse file.
    const std::uint64_t ftOffset = at(NetworkField::ftWeights);
    checkField(network.ftWeights, FT_WEIGHT_COUNT, ftOffset, image, 0, 4096);
    checkField(network.ftWeights, FT_WEIGHT_COUNT, ftOffset, image, image.tailStart - ftOffset);
    checkField(network.header2, 1, at(NetworkField::header2), image);
    checkField(network.l1Biases, HIDDEN_SIZE, at(NetworkField::l1Biases), image);
    checkField(network.l1Weights, HIDDEN_SIZE * TRANSFORMED_SIZE, at(NetworkField::l1Weights), image);
    checkField(network.l2Biases, HIDDEN_SIZE, at(NetworkField::l2Biases), image);
    checkField(network.l2Weights, HIDDEN_SIZE * HIDDEN_SIZE, at(NetworkField::l2Weights), image);
    checkField(network.outputBias, OUTPUT_SIZE, at(NetworkField::outputBias), image);
    checkField(network.outputWeights, OUTPUT_SIZE * HIDDEN_SIZE, at(NetworkField::outputWeights), image);
}

void describedFile(const std::uint8_t* data, std::size_t size) {
    const auto byte = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };

    const std::uint32_t L = byte(1) % (MAX_ARCHITECTURE_LENGTH + 1);
    const auto r = static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(2) | byte(3) << 8));
    const std::int64_t d = r >= 0 ? r % (LONGEST_GROWTH + 1) : -((-std::int64_t{r} - 1) % SHORTEST_CUT) - 1;

    FileImage image;
    image.size = networkFileSize(L) + static_cast<std::uint64_t>(d);
    image.head.assign(networkFieldOffset(NetworkField::ftWeights, L), 0);
    for (std::size_t i = 0; i < 4; ++i) {
        image.head[LENGTH_WORD_OFFSET + i] = static_cast<std::uint8_t>(L >> (8 * i));
    }
    for (std::uint32_t i = 0; i < L; ++i) {
        image.head[TEXT_OFFSET + i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    image.tailStart = image.size - TAIL_BYTES;
    image.tail.assign(TAIL_BYTES, 0);

    for (std::size_t p = 0, i = 4; p < MAX_PATCHES && i + 3 <= size; ++p, i += 3) {
        const std::uint16_t selector = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
        const std::uint8_t value = data[i + 2];
        if (selector < 0x8000) {
            std::uint64_t offset = selector % (image.head.size() - 4);
            if (offset >= LENGTH_WORD_OFFSET) {
                offset += 4;
            }
            image.head[offset] = value;
        } else {
            image.tail[TAIL_BYTES - 1 - (selector & 0x7fff) % TAIL_BYTES] = value;
        }
    }

    scratchFile().write(image.size, {{0, image.head.data(), image.head.size()},
                                     {image.tailStart, image.tail.data(), image.tail.size()}});
    Network network;
    const bool loaded = loadScratchFile(network);
    if (loaded != (d == 0)) {
        __builtin_trap();
    }
    if (loaded) {
        checkNetwork(network, L, image);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        rawFile(data, 0);
    } else if (data[0] % 2 == 0) {
        rawFile(data + 1, size - 1);
    } else {
        describedFile(data, size);
    }
    return 0;
}
