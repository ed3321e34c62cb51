// Writer of network files ("nn.bin") for the tests, the demo and the
// benchmark. A network file is little-endian with no padding: the fields of
// networkFields below, one after the other in that order, and nothing after
// the last one. The writer can also make defective files: a length word that
// does not match the text, a file cut short or a file with bytes left over.
//
// This header depends on nothing of the program: the tests compare its shape
// with the program's own constants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fixed network shape.
inline constexpr std::size_t networkKingSquares = 81;
inline constexpr std::size_t networkPieceCodes = 1548;
inline constexpr std::size_t networkAccumulatorSize = 256;
inline constexpr std::size_t networkHiddenSize = 32;

inline constexpr std::size_t networkFtBiasCount = networkAccumulatorSize;                                     // 256
inline constexpr std::size_t networkFtWeightCount = networkKingSquares * networkPieceCodes * networkAccumulatorSize;  // 32,099,328
inline constexpr std::size_t networkL1BiasCount = networkHiddenSize;                                          // 32
inline constexpr std::size_t networkL1WeightCount = networkHiddenSize * 2 * networkAccumulatorSize;           // 16,384
inline constexpr std::size_t networkL2BiasCount = networkHiddenSize;                                          // 32
inline constexpr std::size_t networkL2WeightCount = networkHiddenSize * networkHiddenSize;                    // 1,024
inline constexpr std::size_t networkOutputBiasCount = 1;
inline constexpr std::size_t networkOutputWeightCount = networkHiddenSize;                                    // 32

// The fields of a network file in file order.
enum class NetworkField : std::size_t {
    version,
    hash,
    architectureLength,  // the length word L of the architecture text
    architecture,        // L bytes of text
    header1,
    ftBiases,
    ftWeights,
    header2,
    l1Biases,
    l1Weights,
    l2Biases,
    l2Weights,
    outputBias,
    outputWeights,
};

struct NetworkFieldShape {
    NetworkField field;
    std::string_view name;
    std::size_t elementSize;  // bytes per value
    std::size_t count;        // values; 0 for the architecture text, whose count is L
};

// The file layout: every offset and the file size follow from this table.
inline constexpr std::array<NetworkFieldShape, 14> networkFields = {{
    {NetworkField::version, "version", 4, 1},
    {NetworkField::hash, "hash", 4, 1},
    {NetworkField::architectureLength, "architectureLength", 4, 1},
    {NetworkField::architecture, "architecture", 1, 0},
    {NetworkField::header1, "header1", 4, 1},
    {NetworkField::ftBiases, "ftBiases", 2, networkFtBiasCount},
    {NetworkField::ftWeights, "ftWeights", 2, networkFtWeightCount},
    {NetworkField::header2, "header2", 4, 1},
    {NetworkField::l1Biases, "l1Biases", 4, networkL1BiasCount},
    {NetworkField::l1Weights, "l1Weights", 1, networkL1WeightCount},
    {NetworkField::l2Biases, "l2Biases", 4, networkL2BiasCount},
    {NetworkField::l2Weights, "l2Weights", 1, networkL2WeightCount},
    {NetworkField::outputBias, "outputBias", 4, networkOutputBiasCount},
    {NetworkField::outputWeights, "outputWeights", 1, networkOutputWeightCount},
}};

constexpr const NetworkFieldShape& networkFieldShape(NetworkField field) {
    return networkFields[static_cast<std::size_t>(field)];
}

// The number of values of a field in a file whose architecture text is
// architectureLength bytes long.
constexpr std::uint64_t networkFieldCount(NetworkField field, std::uint32_t architectureLength) {
    return field == NetworkField::architecture ? architectureLength : networkFieldShape(field).count;
}

constexpr std::uint64_t networkFieldBytes(NetworkField field, std::uint32_t architectureLength) {
    return networkFieldShape(field).elementSize * networkFieldCount(field, architectureLength);
}

// The byte offset of a field in a file whose architecture text is
// architectureLength bytes long.
constexpr std::uint64_t networkFieldOffset(NetworkField field, std::uint32_t architectureLength) {
    std::uint64_t offset = 0;
    for (const NetworkFieldShape& shape : networkFields) {
        if (shape.field == field) {
            break;
        }
        offset += networkFieldBytes(shape.field, architectureLength);
    }
    return offset;
}

// The exact size of a valid file whose architecture text is
// architectureLength bytes long.
constexpr std::uint64_t networkFileSize(std::uint32_t architectureLength) {
    const NetworkField last = networkFields.back().field;
    return networkFieldOffset(last, architectureLength) + networkFieldBytes(last, architectureLength);
}

static_assert([] {
    for (std::size_t i = 0; i < networkFields.size(); ++i) {
        if (static_cast<std::size_t>(networkFields[i].field) != i) {
            return false;
        }
    }
    return true;
}(), "networkFields must list every field once, in the order of NetworkField");
static_assert(networkFileSize(0) == 64'216'888);

// Everything in a network file. The parameter arrays must have exactly the
// counts of networkFields when written, with one exception: an empty
// ftWeights is written as 32,099,328 zeros. That keeps a zero network small
// (64 MB less to allocate and fill) while its file is the same.
struct NetworkImage {
    std::uint32_t version = 0;
    std::uint32_t hash = 0;
    std::string architecture;                         // raw bytes, any content (NUL, '%', '\n', non-UTF-8)
    std::optional<std::uint32_t> architectureLength;  // written in place of architecture.size() when set (a length defect)
    std::uint32_t header1 = 0;
    std::uint32_t header2 = 0;
    std::vector<std::int16_t> ftBiases;      // 256
    std::vector<std::int16_t> ftWeights;     // 32,099,328, or empty for all zero; feature f, accumulator element j at f * 256 + j
    std::vector<std::int32_t> l1Biases;      // 32
    std::vector<std::int8_t> l1Weights;      // 16,384; output * 512 + input
    std::vector<std::int32_t> l2Biases;      // 32
    std::vector<std::int8_t> l2Weights;      // 1,024; output * 32 + input
    std::vector<std::int32_t> outputBias;    // 1
    std::vector<std::int8_t> outputWeights;  // 32
};

// All parameters zero: every array at its full size and zero except
// ftWeights, which is left empty and so written as zeros (fill it to its full
// size before writing single weights). Header words zero and an empty
// architecture text.
NetworkImage zeroNetwork();

// Deterministic pseudo-random parameters, the same on every platform for the
// same seed, every array at its full size. The ranges keep a real evaluation
// away from the trivial cases: ftBiases 0..63, ftWeights -32..32, l1/l2
// biases -500..2000, l1/l2 weights -20..20, output bias -1000..1000, output
// weights -127..127. The header words are derived from the seed too, and the
// architecture text names the seed.
NetworkImage seededNetwork(std::uint64_t seed);

// The architecture text of seededNetwork(seed).
std::string seededArchitecture(std::uint64_t seed);

// Writes the image to path, replacing any file there. The file holds the
// architecture text as it is (architecture.size() bytes) whatever length word
// is written. sizeChange < 0 drops that many bytes from the end (a short
// file), sizeChange > 0 appends that many 0x00 bytes. Throws
// std::runtime_error when an array has the wrong size or sizeChange would
// drop more bytes than the file has (both before anything is written), and on
// any I/O failure.
void writeNetwork(const NetworkImage& image, const std::filesystem::path& path, std::int64_t sizeChange = 0);
