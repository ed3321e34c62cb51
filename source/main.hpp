// The evaluation network and the driver: the network file "nn.bin", its
// parameter arrays, the feature transformer, the hidden and output layers,
// and the run that prints the header, the diagram and the evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "misc.hpp"

// The network's fixed shape.
inline constexpr std::size_t ACCUMULATOR_SIZE = 256;                   // values per side
inline constexpr std::size_t TRANSFORMED_SIZE = 2 * ACCUMULATOR_SIZE;  // inputs of the first hidden layer
inline constexpr std::size_t HIDDEN_SIZE = 32;                         // outputs of each hidden layer
inline constexpr std::size_t OUTPUT_SIZE = 1;
inline constexpr std::size_t FEATURE_COUNT = 81 * static_cast<std::size_t>(PIECE_CODES);  // weight columns
inline constexpr std::size_t FT_WEIGHT_COUNT = FEATURE_COUNT * ACCUMULATOR_SIZE;

inline constexpr const char* NETWORK_FILE_NAME = "nn.bin";

// The one position the program evaluates.
inline constexpr std::string_view FIXED_POSITION =
    "8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L w Sbgn3p 124";

// Zero-filled memory that lives as long as its owner. Blocks of 2 MiB and
// more come straight from the kernel, 2 MiB aligned and marked for
// transparent huge pages: such memory is already zero, and reading 64 MB into
// it costs a few dozen page faults instead of some sixteen thousand.
class ZeroedBlock {
public:
    ZeroedBlock() = default;
    explicit ZeroedBlock(std::size_t bytes);
    ZeroedBlock(ZeroedBlock&& other) noexcept;
    ZeroedBlock& operator=(ZeroedBlock&& other) noexcept;
    ZeroedBlock(const ZeroedBlock&) = delete;
    ZeroedBlock& operator=(const ZeroedBlock&) = delete;
    ~ZeroedBlock();

    void* data() { return data_; }
    const void* data() const { return data_; }

private:
    void release();

    void* data_ = nullptr;
    void* mapping_ = nullptr;  // set when the block comes from mmap
    std::size_t mappingSize_ = 0;
};

// One field of the network file: a fixed count of values, allocated once.
template <class T>
class ParamArray {
public:
    ParamArray() = default;
    explicit ParamArray(std::size_t count) : block_(count * sizeof(T)), count_(count) {}

    T* data() { return static_cast<T*>(block_.data()); }
    const T* data() const { return static_cast<const T*>(block_.data()); }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

private:
    ZeroedBlock block_;
    std::size_t count_ = 0;
};

// Every field of the network file, in file order, each in an array of its own.
struct Network {
    ParamArray<std::uint32_t> version;
    ParamArray<std::uint32_t> hash;
    ParamArray<std::uint32_t> architectureLength;
    ParamArray<char> architecture;
    ParamArray<std::uint32_t> header1;
    ParamArray<std::int16_t> ftBiases;   // ACCUMULATOR_SIZE
    ParamArray<std::int16_t> ftWeights;  // FEATURE_COUNT columns of ACCUMULATOR_SIZE
    ParamArray<std::uint32_t> header2;
    ParamArray<std::int32_t> l1Biases;  // HIDDEN_SIZE
    ParamArray<std::int8_t> l1Weights;  // HIDDEN_SIZE rows of TRANSFORMED_SIZE
    ParamArray<std::int32_t> l2Biases;  // HIDDEN_SIZE
    ParamArray<std::int8_t> l2Weights;  // HIDDEN_SIZE rows of HIDDEN_SIZE
    ParamArray<std::int32_t> outputBias;     // OUTPUT_SIZE
    ParamArray<std::int8_t> outputWeights;  // OUTPUT_SIZE rows of HIDDEN_SIZE
};

// The open network file. Reads are binary; every failure names the file.
class NetworkFile {
public:
    NetworkFile(const char* name, const char* mode);
    NetworkFile(const NetworkFile&) = delete;
    NetworkFile& operator=(const NetworkFile&) = delete;
    // Closes the file if it is still open, and ignores a failure of that
    // close. The run always closes the file itself, with close or
    // closeAfter; only a caller that stops without closing, such as a test
    // of the loader, gets here with the file open.
    ~NetworkFile();

    // Reads count values in one read straight into a new array. A short read
    // fails with "invalid loading", a stream error with ErrnoException.
    template <class T>
    ParamArray<T> read(std::size_t count);

    // Whether the file is a regular file, which has a size (a pipe has none).
    bool isRegular();
    // Bytes from the start of the file to the next unread byte.
    std::uint64_t position();
    // The file's size, found at its end; the read position is kept.
    std::uint64_t size();

    void close();
    // Closes the file while a failure travels up; a failure of the close is
    // attached to the travelling one.
    void closeAfter(Failure& failure);

private:
    std::string name_;
    std::FILE* handle_ = nullptr;
};

// Reads every field of the network, then requires the file to end there.
Network loadNetwork(NetworkFile& file);

// Writes text to standard output; a failed write is an ErrnoException.
void writeOutput(std::string_view text);

// The five header lines.
void printHeader(const Network& network);

// accumulator = biases plus the weight column of each of the 38 features,
// in 16-bit arithmetic that wraps.
//   features     FEATURE_LIST_SIZE indices, each below FEATURE_COUNT
//   biases       ACCUMULATOR_SIZE
//   weights      FEATURE_COUNT columns of ACCUMULATOR_SIZE
//   accumulator  ACCUMULATOR_SIZE, written
void accumulate(const std::int32_t* features, const std::int16_t* biases, const std::int16_t* weights,
                std::int16_t* accumulator);

// Both accumulators clipped to 0..127, the first into positions 0..255 of
// transformed and the second into 256..511.
//   first, second  ACCUMULATOR_SIZE each
//   transformed    TRANSFORMED_SIZE, written
void transform(const std::int16_t* first, const std::int16_t* second, std::uint8_t* transformed);

// Affine layers: 32-bit sums that wrap, then for the hidden layers a shift
// right by 6 and a clamp to 0..127. Weights are stored row by row, one row
// of inputs per output.
//   hiddenLayer1: input TRANSFORMED_SIZE, biases HIDDEN_SIZE,
//                 weights HIDDEN_SIZE rows of TRANSFORMED_SIZE, output HIDDEN_SIZE
//   hiddenLayer2: input HIDDEN_SIZE, biases HIDDEN_SIZE,
//                 weights HIDDEN_SIZE rows of HIDDEN_SIZE, output HIDDEN_SIZE
//   outputLayer:  input HIDDEN_SIZE, bias OUTPUT_SIZE,
//                 weights OUTPUT_SIZE rows of HIDDEN_SIZE, output OUTPUT_SIZE
void hiddenLayer1(const std::uint8_t* input, const std::int32_t* biases, const std::int8_t* weights,
                  std::uint8_t* output);
void hiddenLayer2(const std::uint8_t* input, const std::int32_t* biases, const std::int8_t* weights,
                  std::uint8_t* output);
void outputLayer(const std::uint8_t* input, const std::int32_t* bias, const std::int8_t* weights,
                 std::int32_t* output);

// The diagram of the fixed position, an empty line and its evaluation.
void evaluationRun(const Network& network);

// The whole program: open "nn.bin", load it, print the header lines, the
// evaluation run, close the file.
void runProgram();
