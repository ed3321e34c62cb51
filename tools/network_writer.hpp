// Writer of network files ("nn.bin") for the tests, the demo and the
// benchmark. A network file is little-endian with no padding:
//
//   u32 version, u32 hash, u32 architectureLength (L), L bytes architecture,
//   u32 header1, i16 ftBiases[256], i16 ftWeights[81 * 1548 * 256],
//   u32 header2, i32 l1Biases[32], i8 l1Weights[32 * 512],
//   i32 l2Biases[32], i8 l2Weights[32 * 32], i32 outputBias[1],
//   i8 outputWeights[32]
//
// and nothing after the last field. The writer can also make defective files:
// a length word that does not match the text, a file cut short or a file with
// bytes left over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// Byte offsets of the fields that do not depend on the architecture length.
inline constexpr std::uint64_t networkVersionOffset = 0;
inline constexpr std::uint64_t networkHashOffset = 4;
inline constexpr std::uint64_t networkArchitectureLengthOffset = 8;
inline constexpr std::uint64_t networkArchitectureOffset = 12;

// Everything in a network file. The parameter arrays must have exactly the
// counts above when written.
struct NetworkImage {
    std::uint32_t version = 0;
    std::uint32_t hash = 0;
    std::string architecture;                         // raw bytes, any content (NUL, '%', '\n', non-UTF-8)
    std::optional<std::uint32_t> architectureLength;  // written in place of architecture.size() when set (a length defect)
    std::uint32_t header1 = 0;
    std::uint32_t header2 = 0;
    std::vector<std::int16_t> ftBiases;      // 256
    std::vector<std::int16_t> ftWeights;     // 32,099,328; feature f, accumulator element j at f * 256 + j
    std::vector<std::int32_t> l1Biases;      // 32
    std::vector<std::int8_t> l1Weights;      // 16,384; output * 512 + input
    std::vector<std::int32_t> l2Biases;      // 32
    std::vector<std::int8_t> l2Weights;      // 1,024; output * 32 + input
    std::vector<std::int32_t> outputBias;    // 1
    std::vector<std::int8_t> outputWeights;  // 32
};

// Every parameter array at its full size and all zero; header words zero and
// an empty architecture text.
NetworkImage zeroNetwork();

// Deterministic pseudo-random parameters, the same on every platform for the
// same seed. The ranges keep a real evaluation away from the trivial cases:
// ftBiases 0..63, ftWeights -32..32, l1/l2 biases -500..2000, l1/l2 weights
// -20..20, output bias -1000..1000, output weights -127..127. The header words
// are derived from the seed too, and the architecture text names the seed.
NetworkImage seededNetwork(std::uint64_t seed);

// The exact size of a valid file whose architecture text is
// architectureLength bytes long.
std::uint64_t networkFileSize(std::uint32_t architectureLength);

// Byte offsets of the fields after the architecture text, for a text of
// architectureLength bytes.
std::uint64_t networkHeader1Offset(std::uint32_t architectureLength);
std::uint64_t networkFtBiasesOffset(std::uint32_t architectureLength);
std::uint64_t networkFtWeightsOffset(std::uint32_t architectureLength);
std::uint64_t networkHeader2Offset(std::uint32_t architectureLength);
std::uint64_t networkL1BiasesOffset(std::uint32_t architectureLength);
std::uint64_t networkL1WeightsOffset(std::uint32_t architectureLength);
std::uint64_t networkL2BiasesOffset(std::uint32_t architectureLength);
std::uint64_t networkL2WeightsOffset(std::uint32_t architectureLength);
std::uint64_t networkOutputBiasOffset(std::uint32_t architectureLength);
std::uint64_t networkOutputWeightsOffset(std::uint32_t architectureLength);

// Writes the image to path, replacing any file there. The file holds the
// architecture text as it is (architecture.size() bytes) whatever length word
// is written. sizeChange < 0 drops that many bytes from the end (a short
// file), sizeChange > 0 appends that many 0x00 bytes. Throws
// std::runtime_error when an array has the wrong size or sizeChange would
// drop more bytes than the file has (both before anything is written), and on
// any I/O failure.
void writeNetwork(const NetworkImage& image, const std::filesystem::path& path, std::int64_t sizeChange = 0);
