// The writer of network files keeps its own copy of the network's shape, so
// that it depends on nothing of the program. These tests hold the two
// together: a change to either side shows here.
#include <cstdint>
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "main.hpp"
#include "misc.hpp"
#include "network_writer.hpp"
#include "test_support.hpp"

namespace {

// Holds the writer's own constants and field table to the program's constants, element types and
// loader. One test compares counts field by field. Another compares each table entry's elementSize
// with the sizeof of the matching Network member. A third loads a written file and compares every
// loaded array's size with the writer's count. elementSize takes a ParamArray only for its element
// type and reads nothing from it.
template <class T>
std::uint64_t elementSize(const ParamArray<T>&) {
    return sizeof(T);
}

TEST(NetworkShape, WriterCountsAreTheProgramsConstants) {
    struct Case {
        const char* what;
        std::uint64_t writer;
        std::uint64_t program;
    };
    // Text length 0 is passed because the fields counted here have fixed sizes that do not depend
    // on it.
    const auto count = [](NetworkField field) { return networkFieldCount(field, 0); };
    const Case cases[] = {
        {"accumulator size", networkAccumulatorSize, ACCUMULATOR_SIZE},
        {"transformed size", 2 * networkAccumulatorSize, TRANSFORMED_SIZE},
        {"hidden size", networkHiddenSize, HIDDEN_SIZE},
        {"piece codes", networkPieceCodes, static_cast<std::uint64_t>(PIECE_CODES)},
        {"features", networkKingSquares * networkPieceCodes, FEATURE_COUNT},
        {"ftBiases", count(NetworkField::ftBiases), ACCUMULATOR_SIZE},
        {"ftWeights", count(NetworkField::ftWeights), FT_WEIGHT_COUNT},
        {"l1Biases", count(NetworkField::l1Biases), HIDDEN_SIZE},
        {"l1Weights", count(NetworkField::l1Weights), HIDDEN_SIZE * TRANSFORMED_SIZE},
        {"l2Biases", count(NetworkField::l2Biases), HIDDEN_SIZE},
        {"l2Weights", count(NetworkField::l2Weights), HIDDEN_SIZE * HIDDEN_SIZE},
        {"outputBias", count(NetworkField::outputBias), OUTPUT_SIZE},
        {"outputWeights", count(NetworkField::outputWeights), OUTPUT_SIZE * HIDDEN_SIZE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.writer, c.program) << c.what;
    }
}

TEST(NetworkShape, WriterElementSizesAreTheProgramsTypes) {
    // Network holds the fields in file order, as networkFields does.
    const Network network;
    // Entry i is compared with networkFields[i], so this list must follow the table's field order.
    const std::uint64_t programSizes[] = {
        elementSize(network.version),   elementSize(network.hash),      elementSize(network.architectureLength),
        elementSize(network.architecture), elementSize(network.header1), elementSize(network.ftBiases),
        elementSize(network.ftWeights), elementSize(network.header2),   elementSize(network.l1Biases),
        elementSize(network.l1Weights), elementSize(network.l2Biases),  elementSize(network.l2Weights),
        elementSize(network.outputBias), elementSize(network.outputWeights),
    };
    // Both lists must be as long as the table, or the indexed loop would read past programSizes.
    ASSERT_EQ(std::size(programSizes), networkFields.size());
    for (std::size_t i = 0; i < networkFields.size(); ++i) {
        EXPECT_EQ(networkFields[i].elementSize, programSizes[i]) << networkFields[i].name;
    }
}

TEST(NetworkShape, ProgramLoadsEveryFieldWithTheWritersCount) {
    ScratchDirectory dir;
    NetworkImage image = zeroNetwork();
    image.architecture = "abc";
    writeNetwork(image, dir / "nn.bin");
    // The size is checked first, so that a load failure cannot come from the writer.
    ASSERT_EQ(std::filesystem::file_size(dir / "nn.bin"), networkFileSize(3));

    NetworkFile file((dir / "nn.bin").c_str(), "r");
    const Network network = loadNetwork(file);  // reads the whole file or fails
    file.close();
    const std::uint64_t loaded[] = {
        network.version.size(),   network.hash.size(),      network.architectureLength.size(),
        network.architecture.size(), network.header1.size(), network.ftBiases.size(),
        network.ftWeights.size(), network.header2.size(),   network.l1Biases.size(),
        network.l1Weights.size(), network.l2Biases.size(),  network.l2Weights.size(),
        network.outputBias.size(), network.outputWeights.size(),
    };
    ASSERT_EQ(std::size(loaded), networkFields.size());
    for (std::size_t i = 0; i < networkFields.size(); ++i) {
        // Text length 3 matches the "abc" written above, so the architecture count is checked as
        // well.
        EXPECT_EQ(loaded[i], networkFieldCount(networkFields[i].field, 3)) << networkFields[i].name;
    }
}

}  // namespace
