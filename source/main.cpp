// The network file, its parameter arrays, the layers and the run.
#include "main.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

static_assert(std::endian::native == std::endian::little,
              "the network file is little-endian and is read straight into memory");

namespace {

constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

}  // namespace

// --- Zero-filled memory -----------------------------------------------------

ZeroedBlock::ZeroedBlock(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    if (bytes < HUGE_PAGE_SIZE) {
        data_ = std::calloc(bytes, 1);
        if (data_ == nullptr) {
            throw OutOfMemoryError();
        }
        return;
    }
    // Map one huge page more than needed, so that an aligned start fits.
    mappingSize_ = bytes + HUGE_PAGE_SIZE;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw OutOfMemoryError();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    const auto aligned = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    data_ = reinterpret_cast<void*>(aligned);
    // Without transparent huge pages this fails and the block keeps small
    // pages: slower to fill, the same otherwise.
    madvise(data_, bytes, MADV_HUGEPAGE);
}

ZeroedBlock::ZeroedBlock(ZeroedBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)) {}

ZeroedBlock& ZeroedBlock::operator=(ZeroedBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
    }
    return *this;
}

ZeroedBlock::~ZeroedBlock() { release(); }

void ZeroedBlock::release() {
    if (mapping_ != nullptr) {
        munmap(mapping_, mappingSize_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapping_ = nullptr;
    mappingSize_ = 0;
}

// --- The network file -------------------------------------------------------

NetworkFile::NetworkFile(const char* name, const char* mode) : name_(name) {
    handle_ = std::fopen(name, mode);
    if (handle_ == nullptr) {
        const int error = errno;
        throw ErrnoException("Cannot open file '" + std::string(name) + "' in mode '" + mode + "'", error);
    }
}

NetworkFile::~NetworkFile() {
    if (handle_ != nullptr) {
        std::fclose(handle_);
    }
}

template <class T>
ParamArray<T> NetworkFile::read(std::size_t count) {
    ParamArray<T> values(count);
    if (count == 0) {
        return values;
    }
    const std::size_t delivered = std::fread(values.data(), sizeof(T), count, handle_);
    if (delivered < count) {
        const int error = errno;
        if (std::ferror(handle_)) {
            throw ErrnoException("Reading file '" + name_ + "' failed", error);
        }
        throw Exception("invalid loading");
    }
    return values;
}

bool NetworkFile::isRegular() {
    struct stat status {};
    if (fstat(fileno(handle_), &status) != 0) {
        const int error = errno;
        throw ErrnoException("Cannot get the status of file '" + name_ + "'", error);
    }
    return S_ISREG(status.st_mode);
}

std::uint64_t NetworkFile::position() {
    const off_t offset = ftello(handle_);
    if (offset < 0) {
        const int error = errno;
        throw ErrnoException("Cannot get the read position of file '" + name_ + "'", error);
    }
    return static_cast<std::uint64_t>(offset);
}

std::uint64_t NetworkFile::size() {
    const auto here = static_cast<off_t>(position());
    if (fseeko(handle_, 0, SEEK_END) != 0) {
        const int error = errno;
        throw ErrnoException("Cannot move to the end of file '" + name_ + "'", error);
    }
    const std::uint64_t end = position();
    if (fseeko(handle_, here, SEEK_SET) != 0) {
        const int error = errno;
        throw ErrnoException("Cannot move within file '" + name_ + "'", error);
    }
    return end;
}

void NetworkFile::close() {
    std::FILE* handle = std::exchange(handle_, nullptr);
    if (handle != nullptr && std::fclose(handle) != 0) {
        const int error = errno;
        throw ErrnoException("Cannot close file '" + name_ + "'", error);
    }
}

void NetworkFile::closeAfter(Failure& failure) {
    try {
        close();
    } catch (const Failure&) {
        failure.attach(std::current_exception());
    }
}

Network loadNetwork(NetworkFile& file) {
    Network network;
    network.version = file.read<std::uint32_t>(1);
    network.hash = file.read<std::uint32_t>(1);
    network.architectureLength = file.read<std::uint32_t>(1);
    // A length that the rest of the file cannot hold fails as the short read
    // would, before memory is taken for it. Only a regular file has a size to
    // compare with; from a pipe the text is read, and a short read fails.
    const std::uint32_t length = at(network.architectureLength, 0);
    if (file.isRegular()) {
        const std::uint64_t position = file.position();
        if (length > file.size() - position) {
            throw Exception("invalid loading");
        }
    }
    network.architecture = file.read<char>(length);
    network.header1 = file.read<std::uint32_t>(1);
    network.ftBiases = file.read<std::int16_t>(ACCUMULATOR_SIZE);
    network.ftWeights = file.read<std::int16_t>(FT_WEIGHT_COUNT);
    network.header2 = file.read<std::uint32_t>(1);
    network.l1Biases = file.read<std::int32_t>(HIDDEN_SIZE);
    network.l1Weights = file.read<std::int8_t>(HIDDEN_SIZE * TRANSFORMED_SIZE);
    network.l2Biases = file.read<std::int32_t>(HIDDEN_SIZE);
    network.l2Weights = file.read<std::int8_t>(HIDDEN_SIZE * HIDDEN_SIZE);
    network.outputBias = file.read<std::int32_t>(OUTPUT_SIZE);
    network.outputWeights = file.read<std::int8_t>(OUTPUT_SIZE * HIDDEN_SIZE);
    // The read position first, then the size.
    const std::uint64_t end = file.position();
    if (end != file.size()) {
        throw Exception("invalid loading");
    }
    return network;
}

// --- Output -----------------------------------------------------------------

void writeOutput(std::string_view text) {
    // An empty text (an empty architecture) may have no storage at all, and
    // fwrite takes no null pointer.
    if (text.empty()) {
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        const int error = errno;
        throw ErrnoException("Writing to standard output failed", error);
    }
}

namespace {

// One header line: a printf format with one "%#08x" for a 32-bit word.
void printWord(const char* format, std::uint32_t value) {
    std::array<char, 64> line{};
    const int length = std::snprintf(line.data(), line.size(), format, value);
    writeOutput(std::string_view(line.data(), static_cast<std::size_t>(length)));
}

}  // namespace

void printHeader(const Network& network) {
    printWord("version: %#08x\n", at(network.version, 0));
    printWord("hash   : %#08x\n", at(network.hash, 0));
    // The text goes out byte for byte: NUL bytes, "%" and line feeds included.
    writeOutput("architecture: ");
    writeOutput(std::string_view(network.architecture.data(), network.architecture.size()));
    writeOutput("\n");
    printWord("header1: %#08x\n", at(network.header1, 0));
    printWord("header2: %#08x\n", at(network.header2, 0));
}

// --- The network ------------------------------------------------------------
// The operations below take only the start of each array: every size is a
// constant of the network's shape, and every feature index lies in
// 0 .. FEATURE_COUNT - 1 (the position model refuses a position without both
// kings on the board). They are straight loops over contiguous rows that the
// compiler vectorizes.

void accumulate(const std::int32_t* features, const std::int16_t* biases, const std::int16_t* weights,
                std::int16_t* accumulator) {
    std::copy(biases, biases + ACCUMULATOR_SIZE, accumulator);
    for (std::size_t i = 0; i < FEATURE_LIST_SIZE; ++i) {
        const std::int16_t* column = weights + static_cast<std::size_t>(features[i]) * ACCUMULATOR_SIZE;
        for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
            // Unsigned 16-bit addition wraps modulo 65,536, and converting
            // back to signed 16 bits keeps the value modulo 65,536.
            accumulator[j] = static_cast<std::int16_t>(static_cast<std::uint16_t>(accumulator[j]) +
                                                       static_cast<std::uint16_t>(column[j]));
        }
    }
}

namespace {

std::uint8_t clip(std::int16_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int16_t>(value, 0, 127));
}

// bias + the products of row and input, as a 32-bit sum that wraps modulo
// 2^32: unsigned addition, converted back to signed.
template <std::size_t Inputs>
std::int32_t affineSum(const std::uint8_t* input, std::int32_t bias, const std::int8_t* row) {
    auto sum = static_cast<std::uint32_t>(bias);
    for (std::size_t j = 0; j < Inputs; ++j) {
        sum += static_cast<std::uint32_t>(std::int32_t{row[j]} * std::int32_t{input[j]});
    }
    return static_cast<std::int32_t>(sum);
}

// Shift right by 6 (arithmetic), then clamp to 0..127.
std::uint8_t clippedRelu(std::int32_t sum) {
    return static_cast<std::uint8_t>(std::clamp(sum >> 6, 0, 127));
}

template <std::size_t Inputs>
void hiddenLayer(const std::uint8_t* input, const std::int32_t* biases, const std::int8_t* weights,
                 std::uint8_t* output) {
    for (std::size_t i = 0; i < HIDDEN_SIZE; ++i) {
        output[i] = clippedRelu(affineSum<Inputs>(input, biases[i], weights + i * Inputs));
    }
}

}  // namespace

void transform(const std::int16_t* first, const std::int16_t* second, std::uint8_t* transformed) {
    for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
        transformed[j] = clip(first[j]);
    }
    for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
        transformed[ACCUMULATOR_SIZE + j] = clip(second[j]);
    }
}

void hiddenLayer1(const std::uint8_t* input, const std::int32_t* biases, const std::int8_t* weights,
                  std::uint8_t* output) {
    hiddenLayer<TRANSFORMED_SIZE>(input, biases, weights, output);
}

void hiddenLayer2(const std::uint8_t* input, const std::int32_t* biases, const std::int8_t* weights,
                  std::uint8_t* output) {
    hiddenLayer<HIDDEN_SIZE>(input, biases, weights, output);
}

void outputLayer(const std::uint8_t* input, const std::int32_t* bias, const std::int8_t* weights,
                 std::int32_t* output) {
    output[0] = affineSum<HIDDEN_SIZE>(input, bias[0], weights);
}

// --- The run ----------------------------------------------------------------

void evaluationRun(const Network& network) {
    const Position position(FIXED_POSITION);
    writeOutput(boardText(position) + "\n");

    FeatureList blackFeatures{};
    FeatureList whiteFeatures{};
    collectFeatures(position, blackFeatures, whiteFeatures);

    std::array<std::int16_t, ACCUMULATOR_SIZE> blackAccumulator{};
    std::array<std::int16_t, ACCUMULATOR_SIZE> whiteAccumulator{};
    accumulate(blackFeatures.data(), network.ftBiases.data(), network.ftWeights.data(), blackAccumulator.data());
    accumulate(whiteFeatures.data(), network.ftBiases.data(), network.ftWeights.data(), whiteAccumulator.data());

    // The side to move's accumulator goes first.
    std::array<std::uint8_t, TRANSFORMED_SIZE> transformed{};
    if (position.sideToMove == BLACK) {
        transform(blackAccumulator.data(), whiteAccumulator.data(), transformed.data());
    } else {
        transform(whiteAccumulator.data(), blackAccumulator.data(), transformed.data());
    }

    std::array<std::uint8_t, HIDDEN_SIZE> hidden1{};
    hiddenLayer1(transformed.data(), network.l1Biases.data(), network.l1Weights.data(), hidden1.data());
    std::array<std::uint8_t, HIDDEN_SIZE> hidden2{};
    hiddenLayer2(hidden1.data(), network.l2Biases.data(), network.l2Weights.data(), hidden2.data());
    std::int32_t networkOutput = 0;
    outputLayer(hidden2.data(), network.outputBias.data(), network.outputWeights.data(), &networkOutput);

    // Integer division truncates toward zero.
    writeOutput(std::to_string(networkOutput / 16) + "\n");
}

void runProgram() {
    NetworkFile file(NETWORK_FILE_NAME, "r");
    // Whatever fails, the file is closed on the way out, and a failure of
    // that close is reported after the failure that caused it.
    try {
        const Network network = loadNetwork(file);
        printHeader(network);
        evaluationRun(network);
    } catch (Failure& failure) {
        file.closeAfter(failure);
        throw;
    } catch (const std::bad_alloc&) {
        // An allocation of the standard library's: a string, a map node.
        OutOfMemoryError failure;
        file.closeAfter(failure);
        throw failure;
    } catch (const std::exception& other) {
        Exception failure(other.what());
        file.closeAfter(failure);
        throw failure;
    }
    file.close();
}
