// The feature transformer and the affine layers, called directly on small
// hand-made arrays.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "main.hpp"

namespace {

constexpr std::int16_t int16Max = std::numeric_limits<std::int16_t>::max();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// A weight table of a few columns, enough for feature indices 0..columns-1.
struct SmallTransformer {
    // The weights are laid out column by column: column c fills the ACCUMULATOR_SIZE entries from
    // c * ACCUMULATOR_SIZE on, as weight() indexes them. Every feature entry starts at zero, so an
    // entry a test leaves alone lists column 0.
    explicit SmallTransformer(std::size_t columns) : weights(columns * ACCUMULATOR_SIZE) {}
    std::array<std::int16_t, ACCUMULATOR_SIZE> biases{};
    std::vector<std::int16_t> weights;
    std::array<std::int32_t, FEATURE_LIST_SIZE> features{};

    // The accumulator is prefilled with `previous`. A result that is the same for every prefill
    // shows that accumulate starts from the biases and ignores what the buffer held.
    std::array<std::int16_t, ACCUMULATOR_SIZE> run(std::int16_t previous = 0) const {
        std::array<std::int16_t, ACCUMULATOR_SIZE> accumulator;
        accumulator.fill(previous);
        accumulate(features.data(), biases.data(), weights.data(), accumulator.data());
        return accumulator;
    }
    std::int16_t& weight(std::size_t column, std::size_t j) { return weights[column * ACCUMULATOR_SIZE + j]; }
};

// All entries list column 0, so each output j is bias j plus 38 times weight(0, j). For j = 8 that
// is 8 + 38 * (8 % 7 - 3) = 8 - 76 = -68. Column 1 is never listed, so its 1000s must not appear.
TEST(Accumulate, ThirtyEightZerosAddColumnZeroThirtyEightTimes) {
    SmallTransformer t(2);
    for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
        t.biases[j] = static_cast<std::int16_t>(j);
        t.weight(0, j) = static_cast<std::int16_t>(j % 7 - 3);
        t.weight(1, j) = 1000;  // never listed
    }
    // Whatever the accumulator held before does not matter.
    for (const std::int16_t previous : {std::int16_t{0}, std::int16_t{-1234}}) {
        const auto accumulator = t.run(previous);
        for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
            ASSERT_EQ(accumulator[j], static_cast<int>(j) + 38 * (static_cast<int>(j % 7) - 3)) << j;
        }
    }
}

// Each sum is taken modulo 65536 into int16. In the last case 5 * 32767 = 163835, and minus 2 *
// 65536 that gives 32763, which is int16Max - 4. Only output 5 is checked.
TEST(Accumulate, AdditionsWrapModulo65536) {
    struct Case {
        std::int16_t bias;
        std::vector<std::int16_t> weights;  // one listed feature each, the rest list column 0 (all zero)
        std::int16_t expected;
    };
    const Case cases[] = {
        {int16Max, {1}, std::numeric_limits<std::int16_t>::min()},
        {int16Max, {1, -1}, int16Max},
        {int16Max, {-1, 1}, int16Max},
        {30000, {30000, -30000, 2768}, -32768},                  // exact sum 32,768
        {-30000, {-2769}, int16Max},                              // exact sum -32,769
        {int16Max, {int16Max, int16Max, int16Max, int16Max}, int16Max - 4},  // 5 * 32767 mod 65536
    };
    for (const Case& c : cases) {
        // Column 0 stays all zero, so the unlisted entries, which name column 0, add nothing.
        // Feature i names column i + 1, which holds weight i at output 5.
        SmallTransformer t(1 + c.weights.size());
        t.biases[5] = c.bias;
        for (std::size_t i = 0; i < c.weights.size(); ++i) {
            t.weight(i + 1, 5) = c.weights[i];
            t.features[i] = static_cast<std::int32_t>(i + 1);
        }
        EXPECT_EQ(t.run()[5], c.expected) << "bias " << c.bias;
    }
}

TEST(Accumulate, OrderOfTheListDoesNotMatterAndRepeatsCount) {
    SmallTransformer t(38);
    for (std::size_t column = 0; column < 38; ++column) {
        for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
            // The pattern gives each column and output a different weight in -10000..10000, so a
            // column read in place of another would show.
            t.weight(column, j) = static_cast<std::int16_t>(static_cast<int>((column * 131 + j * 17) % 20001) - 10000);
        }
    }
    // The list names columns 0..37, each once. The reversed and rotated copies list the same
    // columns in other orders.
    std::iota(t.features.begin(), t.features.end(), 0);
    const auto sorted = t.run();
    std::reverse(t.features.begin(), t.features.end());
    EXPECT_EQ(t.run(), sorted);
    std::rotate(t.features.begin(), t.features.begin() + 11, t.features.end());
    EXPECT_EQ(t.run(), sorted);

    // Listing column 3 twice in place of column 4 adds it twice.
    std::iota(t.features.begin(), t.features.end(), 0);
    t.features[4] = 3;
    const auto twice = t.run();
    for (std::size_t j = 0; j < ACCUMULATOR_SIZE; ++j) {
        // Column 4 is dropped and column 3 added a second time. The cast through uint16 wraps the
        // exact int sum the same way the int16 additions do.
        const int expected = sorted[j] - t.weight(4, j) + t.weight(3, j);
        EXPECT_EQ(twice[j], static_cast<std::int16_t>(static_cast<std::uint16_t>(expected)));
    }
}

TEST(Transform, ClipsEachHalfToZeroTo127) {
    // Each value clips to 0..127. For example, 300 and int16Max give 127, while -1 and -32768 give
    // 0.
    const std::int16_t values[] = {300, 127, 126, 1, 0, -1, -32768, int16Max};
    const std::uint8_t clipped[] = {127, 127, 126, 1, 0, 0, 0, 127};
    std::array<std::int16_t, ACCUMULATOR_SIZE> first{};
    std::array<std::int16_t, ACCUMULATOR_SIZE> second{};
    for (std::size_t k = 0; k < std::size(values); ++k) {
        first[k] = values[k];
        // The second accumulator holds the values in reverse at its far end. The second half of
        // `out` must mirror them there.
        second[ACCUMULATOR_SIZE - 1 - k] = values[k];
    }
    std::array<std::uint8_t, TRANSFORMED_SIZE> out;
    // 0xAA marks any byte that transform leaves unwritten.
    out.fill(0xAA);
    transform(first.data(), second.data(), out.data());
    for (std::size_t k = 0; k < std::size(values); ++k) {
        EXPECT_EQ(out[k], clipped[k]) << values[k];
        EXPECT_EQ(out[TRANSFORMED_SIZE - 1 - k], clipped[k]) << values[k];
    }
    // Each half has five nonzero outputs (300, 127, 126, 1, int16Max). Every other byte of both
    // halves must be zero, the untouched zero accumulator entries included.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(TRANSFORMED_SIZE - 2 * 5));

    // Exchanging the accumulators exchanges the halves.
    std::array<std::uint8_t, TRANSFORMED_SIZE> swapped{};
    transform(second.data(), first.data(), swapped.data());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + ACCUMULATOR_SIZE, swapped.begin() + ACCUMULATOR_SIZE));
    EXPECT_TRUE(std::equal(out.begin() + ACCUMULATOR_SIZE, out.end(), swapped.begin()));
}

TEST(HiddenLayers, ShiftBySixThenClampTheWrappedSum) {
    // With every input 0 each output is its bias shifted and clamped.
    const std::int32_t sums[] = {63, 64, 127, 127 * 64 - 1, 127 * 64, 128 * 64, int32Max, -1, -64, -65, int32Min};
    const std::uint8_t outputs[] = {0, 1, 1, 126, 127, 127, 127, 0, 0, 0, 0};
    std::array<std::int32_t, HIDDEN_SIZE> biases{};
    std::copy(std::begin(sums), std::end(sums), biases.begin());
    const std::array<std::uint8_t, TRANSFORMED_SIZE> zeros{};
    // The weights are 99 everywhere, but every input is zero, so they add nothing. Both layers
    // share these arrays and read only the part their sizes cover.
    const std::vector<std::int8_t> weights(HIDDEN_SIZE * TRANSFORMED_SIZE, 99);

    std::array<std::uint8_t, HIDDEN_SIZE> first;
    first.fill(0xAA);
    hiddenLayer1(zeros.data(), biases.data(), weights.data(), first.data());
    std::array<std::uint8_t, HIDDEN_SIZE> second;
    second.fill(0xAA);
    hiddenLayer2(zeros.data(), biases.data(), weights.data(), second.data());
    for (std::size_t i = 0; i < std::size(sums); ++i) {
        EXPECT_EQ(first[i], outputs[i]) << sums[i];
        EXPECT_EQ(second[i], outputs[i]) << sums[i];
    }
    // The last bias is zero, so its output is zero, which overwrites the 0xAA fill.
    EXPECT_EQ(first[HIDDEN_SIZE - 1], 0);
}

TEST(HiddenLayers, RowsAreWeightedPerOutputWithUnsignedInputs) {
    std::array<std::uint8_t, TRANSFORMED_SIZE> input{};
    std::array<std::int32_t, HIDDEN_SIZE> biases{};
    std::vector<std::int8_t> weights(HIDDEN_SIZE * TRANSFORMED_SIZE, 0);
    input[0] = 255;
    input[511] = 200;
    // Layer 1 weights are row-major with 512 inputs per row, so output r reads weights[r * 512 +
    // input].
    weights[3 * 512 + 0] = 127;    // 255 * 127 = 32,385
    weights[3 * 512 + 511] = -10;  // -2,000: 30,385 >> 6 = 474, clamped to 127
    weights[4 * 512 + 511] = 1;    // 200 >> 6 = 3
    biases[5] = int32Max;          // + 1 wraps to the least value: 0
    weights[5 * 512 + 511] = 1;
    input[510] = 1;
    // int32Max + 200 - 1 wraps to a large negative sum, which clamps to 0.
    weights[5 * 512 + 510] = -1;   // 200 - 1 = 199 over the bias: still wraps
    std::array<std::uint8_t, HIDDEN_SIZE> output{};
    hiddenLayer1(input.data(), biases.data(), weights.data(), output.data());
    EXPECT_EQ(output[3], 127);
    EXPECT_EQ(output[4], 3);
    EXPECT_EQ(output[5], 0);
    // Only outputs 3 and 4 are nonzero. Every other output, the wrapped output 5 included, must be
    // zero.
    EXPECT_EQ(std::count(output.begin(), output.end(), 0), 30);

    // Row 4 of the second layer reads inputs 0..31 of its own row only.
    std::array<std::uint8_t, HIDDEN_SIZE> small{};
    small[31] = 64;
    std::vector<std::int8_t> weights2(HIDDEN_SIZE * HIDDEN_SIZE, 0);
    // Layer 2 rows hold 32 weights. Here 64 * 2 = 128, and 128 >> 6 = 2.
    weights2[4 * 32 + 31] = 2;  // 128 >> 6 = 2
    // This weight sits on input 30, which is zero, so output 5 must stay 0. That shows row 5 does
    // not read row 4's input 31.
    weights2[5 * 32 + 30] = 100;
    std::array<std::int32_t, HIDDEN_SIZE> biases2{};
    hiddenLayer2(small.data(), biases2.data(), weights2.data(), output.data());
    EXPECT_EQ(output[4], 2);
    EXPECT_EQ(std::count(output.begin(), output.end(), 0), 31);
}

// The output layer neither shifts nor clamps. The bias plus each input times its weight wraps in
// int32: 10 + 100 * 100 + 3 * -1 = 10007, and int32Max + 1 wraps to int32Min.
TEST(OutputLayer, StoresTheWholeWrappedSum) {
    struct Case {
        std::int32_t bias;
        std::uint8_t input0, input1;
        std::int8_t weight0, weight1;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {-5000, 0, 0, 0, 0, -5000},
        {0, 255, 255, -128, 127, -255},       // -32,640 + 32,385: inputs count unsigned
        {10, 100, 3, 100, -1, 10 + 10000 - 3},
        {int32Max, 1, 0, 1, 0, int32Min},
        {int32Min, 1, 0, -1, 0, int32Max},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, HIDDEN_SIZE> input{};
        std::array<std::int8_t, HIDDEN_SIZE> weights{};
        input[0] = c.input0;
        input[31] = c.input1;
        weights[0] = c.weight0;
        weights[31] = c.weight1;
        // The preset 12345 shows that outputLayer overwrites its single result rather than adding
        // to it.
        std::int32_t output = 12345;
        outputLayer(input.data(), &c.bias, weights.data(), &output);
        EXPECT_EQ(output, c.expected) << "bias " << c.bias;
    }
}

}  // namespace
