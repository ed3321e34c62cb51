/*
 * Builds in-memory network images, either all zero or filled from a seeded splitmix64 generator,
 * and serializes them into the network file layout. writeNetwork first checks every array against
 * the counts in networkFieldShape, then streams the fields in a fixed order: version, hash, text
 * length word, architecture text, header1, transformer biases and weights, header2, then the layer
 * biases and weights. BudgetWriter stores every multi-byte value little-endian. Its byte budget,
 * derived from networkFileSize and a signed size change, lets the same path produce a valid file,
 * a short one or one with trailing zero bytes.
 */
#include "network_writer.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

// BudgetWriter::array handles only these two byte orders: it copies native bytes on little-endian
// hosts and reverses each element on big-endian ones.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

namespace {

// splitmix64: small, fast and fully defined, so a seed gives the same
// numbers everywhere.
class SplitMix64 {
public:
    // The state is the seed itself, so seed 0 is accepted and still gives a nonzero sequence after
    // the first increment.
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    // Each call advances the state by one fixed step and mixes it. A given seed therefore always
    // yields the same sequence, and callers depend on the order of their calls.
    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // A value in lo..hi, both included. The modulo bias is negligible for
    // these small ranges and, unlike std:: distributions, the result does not
    // depend on the standard library.
    std::int64_t inRange(std::int64_t lo, std::int64_t hi) {
        // Example: lo -32 and hi 32 give span 65, so next() % 65 lies in 0..64 and the result in
        // -32..32.
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(next() % span);
    }

private:
    std::uint64_t state_;
};

// Draws one value per element in index order and narrows it to T. The ranges passed by
// seededNetwork fit the element types.
template <typename T>
void fill(std::vector<T>& values, SplitMix64& random, std::int64_t lo, std::int64_t hi) {
    for (T& value : values) {
        value = static_cast<T>(random.inRange(lo, hi));
    }
}

// The array of a field must hold the field's count of values.
template <typename T>
void checkCount(const std::vector<T>& values, NetworkField field) {
    // The count comes from the shared field table, so image arrays and file layout cannot disagree
    // on size without this throwing.
    const NetworkFieldShape& shape = networkFieldShape(field);
    if (values.size() != shape.count) {
        throw std::runtime_error("network image: " + std::string(shape.name) + " has " +
                                 std::to_string(values.size()) + " elements, expected " +
                                 std::to_string(shape.count));
    }
}

// Lets the unique_ptr close the file when an exception leaves BudgetWriter before close() runs.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes bytes to a file until a byte budget is used up; whatever goes past
// the budget is dropped, which is how short files are made.
class BudgetWriter {
public:
    // "wb" truncates any existing file at the path as soon as the writer is built.
    BudgetWriter(const std::filesystem::path& path, std::uint64_t budget) : path_(path), budget_(budget) {
        file_.reset(std::fopen(path.c_str(), "wb"));
        if (!file_) {
            fail("cannot open for writing");
        }
    }

    // Writes at most what is left of the budget and silently drops the rest. Example: with 2 bytes
    // left, a 4-byte value writes its first 2 bytes, and every later call writes nothing.
    void bytes(const void* data, std::size_t size) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, budget_));
        if (count > 0 && std::fwrite(data, 1, count, file_.get()) != count) {
            fail("write failed");
        }
        budget_ -= count;
    }

    template <typename T>
    void value(T v) {
        array(&v, 1);
    }

    template <typename T>
    void array(const T* data, std::size_t count) {
        static_assert(std::is_integral_v<T>);
        // Single bytes and little-endian hosts already have the file's byte order, so the data
        // goes out unchanged.
        if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::little) {
            bytes(data, count * sizeof(T));
        } else {
            // Big-endian host: reverse the bytes of every element.
            std::vector<unsigned char> swapped(count * sizeof(T));
            for (std::size_t i = 0; i < count; ++i) {
                unsigned char element[sizeof(T)];
                std::memcpy(element, &data[i], sizeof(T));
                // Reversing each element's bytes turns the native big-endian form into the
                // little-endian form the file uses.
                std::reverse_copy(element, element + sizeof(T), &swapped[i * sizeof(T)]);
            }
            bytes(swapped.data(), swapped.size());
        }
    }

    template <typename T>
    void array(const std::vector<T>& values) {
        array(values.data(), values.size());
    }

    // Feeds a static zero block in chunks of at most 64 KiB, so a large zero region needs no
    // allocation. Chunks past the budget are dropped by bytes().
    void zeros(std::uint64_t count) {
        static const unsigned char block[65536] = {};
        while (count > 0) {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof block));
            bytes(block, chunk);
            count -= chunk;
        }
    }

    // The pointer is released before fclose, so the deleter cannot close the same file a second
    // time when fclose reports an error.
    void close() {
        std::FILE* file = file_.release();
        if (std::fclose(file) != 0) {
            fail("close failed");
        }
    }

private:
    [[noreturn]] void fail(const char* what) const {
        // errno is saved first because building the message strings may overwrite it.
        const int error = errno;
        throw std::runtime_error(path_.string() + ": " + what + " (" + std::strerror(error) + ")");
    }

    std::filesystem::path path_;
    std::uint64_t budget_;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace

// The element types of NetworkImage must match the sizes in networkFields.
static_assert(sizeof(NetworkImage::ftBiases[0]) == networkFieldShape(NetworkField::ftBiases).elementSize);
static_assert(sizeof(NetworkImage::ftWeights[0]) == networkFieldShape(NetworkField::ftWeights).elementSize);
static_assert(sizeof(NetworkImage::l1Biases[0]) == networkFieldShape(NetworkField::l1Biases).elementSize);
static_assert(sizeof(NetworkImage::l1Weights[0]) == networkFieldShape(NetworkField::l1Weights).elementSize);
static_assert(sizeof(NetworkImage::l2Biases[0]) == networkFieldShape(NetworkField::l2Biases).elementSize);
static_assert(sizeof(NetworkImage::l2Weights[0]) == networkFieldShape(NetworkField::l2Weights).elementSize);
static_assert(sizeof(NetworkImage::outputBias[0]) == networkFieldShape(NetworkField::outputBias).elementSize);
static_assert(sizeof(NetworkImage::outputWeights[0]) == networkFieldShape(NetworkField::outputWeights).elementSize);
static_assert(sizeof(NetworkImage::version) == networkFieldShape(NetworkField::version).elementSize);
static_assert(sizeof(NetworkImage::hash) == networkFieldShape(NetworkField::hash).elementSize);
static_assert(sizeof(NetworkImage::header1) == networkFieldShape(NetworkField::header1).elementSize);
static_assert(sizeof(NetworkImage::header2) == networkFieldShape(NetworkField::header2).elementSize);

NetworkImage zeroNetwork() {
    NetworkImage image;
    // Every array except ftWeights gets its exact count, so writeNetwork's count checks pass on a
    // zero image.
    image.ftBiases.assign(networkFtBiasCount, 0);
    // ftWeights stays empty: written as zeros.
    image.l1Biases.assign(networkL1BiasCount, 0);
    image.l1Weights.assign(networkL1WeightCount, 0);
    image.l2Biases.assign(networkL2BiasCount, 0);
    image.l2Weights.assign(networkL2WeightCount, 0);
    image.outputBias.assign(networkOutputBiasCount, 0);
    image.outputWeights.assign(networkOutputWeightCount, 0);
    return image;
}

std::string seededArchitecture(std::uint64_t seed) {
    return "seeded network " + std::to_string(seed);
}

NetworkImage seededNetwork(std::uint64_t seed) {
    NetworkImage image = zeroNetwork();
    // zeroNetwork leaves ftWeights empty, and fill only touches existing elements, so the array is
    // sized before the draws.
    image.ftWeights.resize(networkFtWeightCount);
    SplitMix64 random(seed);
    // The header words are drawn first and the arrays then in file order. Moving any draw changes
    // every value after it for the same seed.
    image.version = static_cast<std::uint32_t>(random.next());
    image.hash = static_cast<std::uint32_t>(random.next());
    image.header1 = static_cast<std::uint32_t>(random.next());
    image.header2 = static_cast<std::uint32_t>(random.next());
    image.architecture = seededArchitecture(seed);
    fill(image.ftBiases, random, 0, 63);
    fill(image.ftWeights, random, -32, 32);
    fill(image.l1Biases, random, -500, 2000);
    fill(image.l1Weights, random, -20, 20);
    fill(image.l2Biases, random, -500, 2000);
    fill(image.l2Weights, random, -20, 20);
    fill(image.outputBias, random, -1000, 1000);
    fill(image.outputWeights, random, -127, 127);
    return image;
}

void writeNetwork(const NetworkImage& image, const std::filesystem::path& path, std::int64_t sizeChange) {
    checkCount(image.ftBiases, NetworkField::ftBiases);
    // An empty ftWeights is accepted and written as zeros further down; any other size must match
    // exactly.
    if (!image.ftWeights.empty()) {
        checkCount(image.ftWeights, NetworkField::ftWeights);
    }
    checkCount(image.l1Biases, NetworkField::l1Biases);
    checkCount(image.l1Weights, NetworkField::l1Weights);
    checkCount(image.l2Biases, NetworkField::l2Biases);
    checkCount(image.l2Weights, NetworkField::l2Weights);
    checkCount(image.outputBias, NetworkField::outputBias);
    checkCount(image.outputWeights, NetworkField::outputWeights);
    // The length word in the file is 32 bits, so a longer text cannot be described.
    if (image.architecture.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("network image: architecture text longer than 4294967295 bytes");
    }

    const auto textLength = static_cast<std::uint32_t>(image.architecture.size());
    // The size always comes from the real text length, even when architectureLength puts a
    // different length word into the file.
    const std::uint64_t fullSize = networkFileSize(textLength);
    std::uint64_t budget = fullSize;
    std::uint64_t extra = 0;
    if (sizeChange < 0) {
        // Negating sizeChange as unsigned also covers INT64_MIN.
        const std::uint64_t drop = 0 - static_cast<std::uint64_t>(sizeChange);
        // This throws before the file is opened, so an impossible request leaves any existing file
        // untouched. Example: fullSize 1000 and sizeChange -1 give budget 999; sizeChange -1001
        // throws.
        if (drop > fullSize) {
            throw std::runtime_error("network image: cannot drop " + std::to_string(drop) + " bytes from a file of " +
                                     std::to_string(fullSize) + " bytes");
        }
        budget -= drop;
    } else {
        extra = static_cast<std::uint64_t>(sizeChange);
    }

    // With a negative change extra is 0. Otherwise the budget covers the full content plus the
    // trailing zeros written last.
    BudgetWriter out(path, budget + extra);
    out.value(image.version);
    out.value(image.hash);
    // The overriding length word changes only those four bytes; the text bytes that follow are
    // still the real text.
    out.value(image.architectureLength.value_or(textLength));
    out.bytes(image.architecture.data(), image.architecture.size());
    out.value(image.header1);
    out.array(image.ftBiases);
    // Writing zeros here gives the same bytes as an all-zero weight array without building one.
    if (image.ftWeights.empty()) {
        out.zeros(networkFieldBytes(NetworkField::ftWeights, textLength));
    } else {
        out.array(image.ftWeights);
    }
    out.value(image.header2);
    out.array(image.l1Biases);
    out.array(image.l1Weights);
    out.array(image.l2Biases);
    out.array(image.l2Weights);
    out.array(image.outputBias);
    out.array(image.outputWeights);
    // These extra bytes are what a positive sizeChange adds after the valid content.
    out.zeros(extra);
    // Closing explicitly surfaces a failed flush as an exception instead of losing it in the
    // deleter.
    out.close();
}
