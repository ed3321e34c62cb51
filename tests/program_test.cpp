// Whole runs of halfkp-eval on generated network files: the exact output of
// a complete run, the header lines and the evaluation.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixed_position.hpp"
#include "network_writer.hpp"
#include "test_support.hpp"

namespace {

// value reduced modulo 2^bits into the signed range of that width.
std::int64_t wrapSigned(std::int64_t value, int bits) {
    const std::int64_t modulus = std::int64_t{1} << bits;
    std::int64_t reduced = ((value % modulus) + modulus) % modulus;
    return reduced >= modulus / 2 ? reduced - modulus : reduced;
}

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

std::int64_t clamp127(std::int64_t value) { return value < 0 ? 0 : (value > 127 ? 127 : value); }

// The evaluation worked out from the definition in wide integers, with the
// feature lists given by hand: first is the side to move's list.
std::int64_t referenceEvaluation(const NetworkImage& net, const std::array<std::int32_t, 38>& first,
                                 const std::array<std::int32_t, 38>& second) {
    std::vector<std::int64_t> transformed;
    for (const auto* features : {&first, &second}) {
        for (std::size_t j = 0; j < 256; ++j) {
            std::int64_t sum = net.ftBiases[j];
            for (const std::int32_t f : *features) {
                sum += net.ftWeights[static_cast<std::size_t>(f) * 256 + j];
            }
            transformed.push_back(clamp127(wrapSigned(sum, 16)));
        }
    }
    auto layer = [](const std::vector<std::int64_t>& input, const std::vector<std::int32_t>& biases,
                    const std::vector<std::int8_t>& weights) {
        std::vector<std::int64_t> sums;
        for (std::size_t i = 0; i < biases.size(); ++i) {
            std::int64_t sum = biases[i];
            for (std::size_t j = 0; j < input.size(); ++j) {
                sum += weights[i * input.size() + j] * input[j];
            }
            sums.push_back(wrapSigned(sum, 32));
        }
        return sums;
    };
    std::vector<std::int64_t> hidden1;
    for (const auto sum : layer(transformed, net.l1Biases, net.l1Weights)) {
        hidden1.push_back(clamp127(floorDiv(sum, 64)));
    }
    std::vector<std::int64_t> hidden2;
    for (const auto sum : layer(hidden1, net.l2Biases, net.l2Weights)) {
        hidden2.push_back(clamp127(floorDiv(sum, 64)));
    }
    const std::int64_t output = layer(hidden2, net.outputBias, net.outputWeights).at(0);
    return output / 16;  // truncates toward zero, like the program must
}

std::string expectedHeader(const std::string& version, const std::string& hash, const std::string& architecture,
                           const std::string& header1, const std::string& header2) {
    return "version: " + version + "\nhash   : " + hash + "\narchitecture: " + architecture + "\nheader1: " +
           header1 + "\nheader2: " + header2 + "\n";
}

std::string expectedBody(std::int64_t evaluation) {
    return std::string(fixedPositionDiagram) + "\n" + std::to_string(evaluation) + "\n";
}

TEST(ProgramRun, SeededNetworkPrintsHeaderDiagramAndReferenceEvaluation) {
    ScratchDirectory dir;
    NetworkImage net = seededNetwork(7);
    net.version = 0x7af32f16;
    net.hash = 0x3e5aa6ee;
    net.architecture = "Features=HalfKP(Friend)[125388->256x2],Network=AffineTransform[1<-32]";
    net.header1 = 0x5d69d7b8;
    net.header2 = 0x63337156;
    writeNetwork(net, dir / "nn.bin");

    // The second player is to move: its list fills the first half.
    const auto expected = referenceEvaluation(net, fixedFeatures(fixedWhiteKing, fixedWhiteCodes),
                                              fixedFeatures(fixedBlackKing, fixedBlackCodes));
    const RunResult run = runEvaluator(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expectedHeader("0x7af32f16", "0x3e5aa6ee", net.architecture, "0x5d69d7b8", "0x63337156") +
                           expectedBody(expected));
}

TEST(ProgramRun, EvaluationFollowsTheSideToMovesAccumulatorFirst) {
    // Only the columns of the two feature lists carry weights, and the first
    // hidden layer reads only the first half of its inputs: a run that put
    // the first player's accumulator first, or read other columns, would
    // print something else.
    ScratchDirectory dir;
    NetworkImage net = seededNetwork(11);
    std::fill(net.ftWeights.begin(), net.ftWeights.end(), std::int16_t{0});
    const auto white = fixedFeatures(fixedWhiteKing, fixedWhiteCodes);
    const auto black = fixedFeatures(fixedBlackKing, fixedBlackCodes);
    std::int16_t value = 1;
    for (const auto* list : {&white, &black}) {
        for (const std::int32_t f : *list) {
            for (std::size_t j = 0; j < 256; ++j) {
                net.ftWeights[static_cast<std::size_t>(f) * 256 + j] = static_cast<std::int16_t>((value++ % 23) - 9);
            }
        }
    }
    for (std::size_t i = 0; i < 32; ++i) {
        for (std::size_t j = 256; j < 512; ++j) {
            net.l1Weights[i * 512 + j] = 0;
        }
    }
    writeNetwork(net, dir / "nn.bin");
    const auto expected = referenceEvaluation(net, white, black);
    ASSERT_NE(expected, referenceEvaluation(net, black, white)) << "the network does not tell the halves apart";
    const RunResult run = runEvaluator(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(expectedBody(expected))) << run.out;
}

TEST(ProgramRun, HandWorkedNetwork) {
    // Every accumulator value is its bias 1, so all 512 inputs are 1. Output 0
    // of the first hidden layer sums 512 weights of 1: 512 >> 6 = 8. The second
    // layer weighs it by 16: 128 >> 6 = 2. The output is 100 * 2 - 1000 = -800,
    // printed as -800 / 16 = -50.
    ScratchDirectory dir;
    NetworkImage net = zeroNetwork();
    std::fill(net.ftBiases.begin(), net.ftBiases.end(), std::int16_t{1});
    std::fill(net.l1Weights.begin(), net.l1Weights.begin() + 512, std::int8_t{1});
    net.l2Weights[0] = 16;
    net.outputWeights[0] = 100;
    net.outputBias[0] = -1000;
    writeNetwork(net, dir / "nn.bin");
    const RunResult run = runEvaluator(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(expectedBody(-50))) << run.out;
}

// With every other parameter zero the network's output is its output bias,
// and the printed evaluation is that divided by 16, truncated toward zero.
TEST(ProgramRun, EvaluationIsTheOutputDividedBySixteenTowardZero) {
    const struct {
        std::int32_t outputBias;
        std::string printed;
    } cases[] = {
        {35, "2"},
        {-35, "-2"},
        {15, "0"},
        {-15, "0"},  // never "-0"
        {-16, "-1"},
        {-17, "-1"},
        {-2147483647 - 1, "-134217728"},
        {2147483647, "134217727"},
    };
    ScratchDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputBias);
        NetworkImage net = zeroNetwork();
        net.outputBias[0] = c.outputBias;
        writeNetwork(net, dir / "nn.bin");
        const RunResult run = runEvaluator(dir);
        EXPECT_EQ(run.status, 0) << run.err;
        // The last line, after the empty line that follows the diagram.
        EXPECT_TRUE(run.out.ends_with("\n\n" + c.printed + "\n")) << run.out;
    }
}

TEST(ProgramRun, ZeroNetworkPrintsZeroAndArgumentsAreIgnored) {
    ScratchDirectory dir;
    writeNetwork(zeroNetwork(), dir / "nn.bin");
    const std::string expected =
        expectedHeader("00000000", "00000000", "", "00000000", "00000000") + expectedBody(0);
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"--help", "extra", "words"}, {"nn.bin", "-"}};
    for (const auto& arguments : argumentLists) {
        SCOPED_TRACE(commandLine("halfkp-eval", arguments));
        const RunResult run = runEvaluator(dir, arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ProgramRun, HeaderWordsUsePrintfAlternateHexWithWidthEight) {
    struct Case {
        std::uint32_t version, hash, header1, header2;
        const char* expected;
    };
    const Case cases[] = {
        {0x0, 0x1, 0x100, 0x10ffff, "version: 00000000\nhash   : 0x000001\n%header1: 0x000100\nheader2: 0x10ffff\n"},
        {0x1000000, 0xffffffff, 0xabcdef12, 0x7f,
         "version: 0x1000000\nhash   : 0xffffffff\n%header1: 0xabcdef12\nheader2: 0x00007f\n"},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        NetworkImage net = zeroNetwork();
        net.version = c.version;
        net.hash = c.hash;
        net.header1 = c.header1;
        net.header2 = c.header2;
        net.architecture = "%";
        writeNetwork(net, dir / "nn.bin");
        std::string expected = c.expected;
        expected.replace(expected.find('%'), 1, "architecture: %\n");
        const RunResult run = runEvaluator(dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(expected)) << run.out;
    }
}

TEST(ProgramRun, ArchitectureTextIsWrittenByteForByte) {
    ScratchDirectory dir;
    NetworkImage net = zeroNetwork();
    net.architecture = std::string("a\0b%s%d%n\nsecond line\xff\xfe\xc3", 24);
    ASSERT_EQ(net.architecture.size(), 24u);
    writeNetwork(net, dir / "nn.bin");
    const RunResult run = runEvaluator(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expectedHeader("00000000", "00000000", net.architecture, "00000000", "00000000") +
                           expectedBody(0));
    // The line feed in the text adds one line to the usual 21.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 22);
}

}  // namespace
