// Tests of the network file writer and the make-network tool. Offsets and
// sizes are written out as numbers here rather than taken from the writer, so
// that a wrong layout in the writer cannot go unnoticed.

#include "network_writer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Size of a valid file with an empty architecture text: 528 bytes of header
// words, the text length word and ftBiases, 2 * 32,099,328 of ftWeights, and
// 296 + 16,384 + 1,024 of the layers after them.
constexpr std::uint64_t sizeWithoutText = 528 + 2ULL * 32'099'328 + 296 + 16'384 + 1'024;
static_assert(sizeWithoutText == 64'216'888);

using Bytes = std::vector<unsigned char>;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    Bytes bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw std::runtime_error("short read of " + path.string());
    }
    return bytes;
}

// Little-endian value of `width` bytes at `offset`, as unsigned.
std::uint64_t readLE(const Bytes& bytes, std::uint64_t offset, int width) {
    if (offset + width > bytes.size()) {
        ADD_FAILURE() << "read of " << width << " bytes at " << offset << " past the end " << bytes.size();
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

std::uint32_t readU32(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::uint32_t>(readLE(bytes, offset, 4));
}

std::int16_t readI16(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::int16_t>(readLE(bytes, offset, 2));
}

std::int32_t readI32(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::int32_t>(readLE(bytes, offset, 4));
}

std::int8_t readI8(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::int8_t>(readLE(bytes, offset, 1));
}

class NetworkWriterTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir_ / name; }

    // The image is 64 MB; building it once per suite keeps the tests quick.
    static const NetworkImage& zero() {
        static const NetworkImage image = zeroNetwork();
        return image;
    }

    static const NetworkImage& seeded() {
        static const NetworkImage image = seededNetwork(1);
        return image;
    }

private:
    ScratchDirectory dir_;
};

TEST_F(NetworkWriterTest, FileSizeIsExactForEachTextLength) {
    for (const std::uint32_t length : {0u, 1u, 3u, 17u, 300u}) {
        SCOPED_TRACE("architecture length " + std::to_string(length));
        NetworkImage image = zero();
        image.architecture.assign(length, 'a');
        const fs::path path = file("size.bin");
        writeNetwork(image, path);
        EXPECT_EQ(fs::file_size(path), sizeWithoutText + length);
        EXPECT_EQ(networkFileSize(length), sizeWithoutText + length);
    }
}

TEST_F(NetworkWriterTest, ZeroNetworkWritesOnlyZeroBytes) {
    const fs::path path = file("zero.bin");
    writeNetwork(zero(), path);
    const Bytes bytes = readFile(path);
    ASSERT_EQ(bytes.size(), sizeWithoutText);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(bytes.size()));
}

TEST_F(NetworkWriterTest, SizeChangeCutsOrExtendsTheFullImage) {
    NetworkImage image = seeded();
    image.architecture = "abc";
    const std::uint64_t fullSize = sizeWithoutText + 3;
    const fs::path fullPath = file("full.bin");
    writeNetwork(image, fullPath);
    const Bytes full = readFile(fullPath);
    ASSERT_EQ(full.size(), fullSize);

    struct Case {
        std::int64_t sizeChange;
        const char* what;
    };
    const Case cases[] = {
        {-1, "last output weight missing"},
        {-32, "all output weights missing"},
        {-static_cast<std::int64_t>(fullSize - 14), "ends inside the text"},
        {-static_cast<std::int64_t>(fullSize - 17), "ends inside header1"},
        {-static_cast<std::int64_t>(fullSize), "empty file"},
        {1, "one extra byte"},
        {4097, "many extra bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = file("changed.bin");
        writeNetwork(image, path, c.sizeChange);
        const Bytes bytes = readFile(path);
        ASSERT_EQ(bytes.size(), fullSize + c.sizeChange);
        const std::size_t common = std::min(bytes.size(), full.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + common, full.begin())) << "differs from the full file";
        EXPECT_TRUE(std::all_of(bytes.begin() + common, bytes.end(), [](unsigned char b) { return b == 0; }))
            << "appended bytes are not zero";
    }
}

TEST_F(NetworkWriterTest, FieldsLandAtTheirOffsetsInLittleEndian) {
    NetworkImage image = seeded();
    image.version = 0x01020304;
    image.hash = 0xdeadbeef;
    image.architecture = std::string("a\0%s\n\xff\x80z", 8);
    image.header1 = 0x11223344;
    image.header2 = 0x99aabbcc;
    image.ftBiases.front() = -2;
    image.ftBiases.back() = 0x1234;
    const std::size_t feature = 70 * 1548 + 863;
    const std::size_t position = 37;
    image.ftWeights[feature * 256 + position] = -300;
    image.ftWeights.back() = 0x7abc;
    image.l1Biases.front() = -123456;
    image.l1Weights[5 * 512 + 511] = -128;
    image.l2Biases.back() = 0x01020304;
    image.l2Weights[31 * 32 + 0] = 127;
    image.outputBias.front() = -1000;
    image.outputWeights.front() = -7;
    image.outputWeights.back() = -128;

    const fs::path path = file("fields.bin");
    writeNetwork(image, path);
    const Bytes bytes = readFile(path);
    const std::uint64_t L = 8;
    const std::uint64_t T = 528 + 2 * 32'099'328ULL + L;
    ASSERT_EQ(bytes.size(), T + 296 + 16'384 + 1'024);

    EXPECT_EQ(bytes[0], 0x04);  // least significant byte first
    EXPECT_EQ(readU32(bytes, 0), 0x01020304u);
    EXPECT_EQ(readU32(bytes, 4), 0xdeadbeefu);
    EXPECT_EQ(readU32(bytes, 8), L);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + L), image.architecture);
    EXPECT_EQ(readU32(bytes, 12 + L), 0x11223344u);
    EXPECT_EQ(readI16(bytes, 16 + L), -2);
    EXPECT_EQ(readI16(bytes, 16 + L + 2 * 255), 0x1234);
    EXPECT_EQ(readI16(bytes, 528 + L + 2 * (feature * 256 + position)), -300);
    EXPECT_EQ(readI16(bytes, T - 2), 0x7abc);
    EXPECT_EQ(readU32(bytes, T), 0x99aabbccu);
    EXPECT_EQ(readI32(bytes, T + 4), -123456);
    EXPECT_EQ(readI8(bytes, T + 132 + 5 * 512 + 511), -128);
    EXPECT_EQ(readI32(bytes, T + 132 + 16'384 + 4 * 31), 0x01020304);
    EXPECT_EQ(readI8(bytes, T + 260 + 16'384 + 31 * 32), 127);
    EXPECT_EQ(readI32(bytes, T + 260 + 16'384 + 1'024), -1000);
    EXPECT_EQ(readI8(bytes, T + 264 + 16'384 + 1'024), -7);
    EXPECT_EQ(readI8(bytes, bytes.size() - 1), -128);

    // The offset functions that other tests use to aim at a field.
    EXPECT_EQ(networkHeader1Offset(L), 12 + L);
    EXPECT_EQ(networkFtBiasesOffset(L), 16 + L);
    EXPECT_EQ(networkFtWeightsOffset(L), 528 + L);
    EXPECT_EQ(networkHeader2Offset(L), T);
    EXPECT_EQ(networkL1BiasesOffset(L), T + 4);
    EXPECT_EQ(networkL1WeightsOffset(L), T + 132);
    EXPECT_EQ(networkL2BiasesOffset(L), T + 132 + 16'384);
    EXPECT_EQ(networkL2WeightsOffset(L), T + 260 + 16'384);
    EXPECT_EQ(networkOutputBiasOffset(L), T + 260 + 16'384 + 1'024);
    EXPECT_EQ(networkOutputWeightsOffset(L), T + 264 + 16'384 + 1'024);
}

TEST_F(NetworkWriterTest, LengthOverrideChangesOnlyTheLengthWord) {
    for (const std::uint32_t lengthWord : {0u, 3u, 11u, 0xffffffffu}) {
        SCOPED_TRACE("length word " + std::to_string(lengthWord));
        NetworkImage image = zero();
        image.architecture = "ten bytes!";
        image.header1 = 0xabcdef01;
        image.architectureLength = lengthWord;
        const fs::path path = file("override.bin");
        writeNetwork(image, path);
        const Bytes bytes = readFile(path);
        ASSERT_EQ(bytes.size(), sizeWithoutText + 10);
        EXPECT_EQ(readU32(bytes, 8), lengthWord);
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 22), "ten bytes!");
        EXPECT_EQ(readU32(bytes, 22), 0xabcdef01u);
    }
}

TEST_F(NetworkWriterTest, SameSeedSameFileOtherSeedOtherFile) {
    writeNetwork(seededNetwork(7), file("a.bin"));
    writeNetwork(seededNetwork(7), file("b.bin"));
    writeNetwork(seededNetwork(8), file("c.bin"));
    const Bytes a = readFile(file("a.bin"));
    const Bytes b = readFile(file("b.bin"));
    const Bytes c = readFile(file("c.bin"));
    EXPECT_TRUE(a == b);
    ASSERT_EQ(a.size(), c.size());  // both texts name a one-digit seed
    // The parameters must differ too, not only the header words.
    const std::uint64_t T = 528 + 2 * 32'099'328ULL + a.size() - sizeWithoutText;
    EXPECT_FALSE(std::equal(a.begin() + 528, a.begin() + T, c.begin() + 528)) << "ftWeights equal";
    EXPECT_FALSE(std::equal(a.begin() + T + 4, a.end(), c.begin() + T + 4)) << "layers equal";
}

TEST_F(NetworkWriterTest, SeededNetworkFollowsSplitMix64) {
    // splitmix64 from state 0 starts 0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4,
    // 0x06c45d188009454f; the header words take the low 32 bits in the order
    // version, hash, header1. A change here changes every generated file.
    const NetworkImage image = seededNetwork(0);
    EXPECT_EQ(image.version, 0x7b1dcdafu);
    EXPECT_EQ(image.hash, 0xa1b965f4u);
    EXPECT_EQ(image.header1, 0x8009454fu);
    EXPECT_FALSE(image.architecture.empty());
    EXPECT_TRUE(std::all_of(image.architecture.begin(), image.architecture.end(),
                            [](char ch) { return ch >= 0x20 && ch < 0x7f; }));
}

TEST_F(NetworkWriterTest, SeededParametersStayInTheirRangesAndVary) {
    const NetworkImage& image = seeded();
    auto check = [](const auto& values, std::size_t count, long lo, long hi, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_EQ(values.size(), count);
        const auto [min, max] = std::minmax_element(values.begin(), values.end());
        EXPECT_GE(*min, lo);
        EXPECT_LE(*max, hi);
        if (count > 1) {
            EXPECT_LT(*min, *max) << "all elements equal";
        }
    };
    check(image.ftBiases, 256, 0, 63, "ftBiases");
    check(image.ftWeights, 32'099'328, -32, 32, "ftWeights");
    check(image.l1Biases, 32, -500, 2000, "l1Biases");
    check(image.l1Weights, 16'384, -20, 20, "l1Weights");
    check(image.l2Biases, 32, -500, 2000, "l2Biases");
    check(image.l2Weights, 1'024, -20, 20, "l2Weights");
    check(image.outputBias, 1, -1000, 1000, "outputBias");
    check(image.outputWeights, 32, -127, 127, "outputWeights");
    // The large arrays cover their whole range.
    EXPECT_EQ(*std::min_element(image.ftWeights.begin(), image.ftWeights.end()), -32);
    EXPECT_EQ(*std::max_element(image.ftWeights.begin(), image.ftWeights.end()), 32);
}

TEST_F(NetworkWriterTest, RejectsWrongArraySizesAndOverlongCuts) {
    struct Case {
        const char* what;
        void (*spoil)(NetworkImage&);
        std::int64_t sizeChange;
    };
    const Case cases[] = {
        {"ftBiases short", [](NetworkImage& image) { image.ftBiases.pop_back(); }, 0},
        {"ftWeights long", [](NetworkImage& image) { image.ftWeights.push_back(0); }, 0},
        {"l1Weights empty", [](NetworkImage& image) { image.l1Weights.clear(); }, 0},
        {"l2Biases short", [](NetworkImage& image) { image.l2Biases.pop_back(); }, 0},
        {"outputBias long", [](NetworkImage& image) { image.outputBias.push_back(0); }, 0},
        {"outputWeights short", [](NetworkImage& image) { image.outputWeights.pop_back(); }, 0},
        {"cut one byte more than the file", [](NetworkImage&) {}, -static_cast<std::int64_t>(sizeWithoutText) - 1},
        {"cut by the lowest int64", [](NetworkImage&) {}, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkImage image = zero();
        c.spoil(image);
        const fs::path path = file("bad.bin");
        EXPECT_THROW(writeNetwork(image, path, c.sizeChange), std::runtime_error);
        EXPECT_FALSE(fs::exists(path)) << "a file was written";
    }
}

TEST_F(NetworkWriterTest, ReportsAFileThatCannotBeOpened) {
    EXPECT_THROW(writeNetwork(zero(), file("missing-dir") / "nn.bin"), std::runtime_error);
}

// make-network: the command line on top of the writer.

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char ch : text) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
}

int runMakeNetwork(const std::vector<std::string>& args) {
    std::string command = shellQuote(MAKE_NETWORK_PATH);
    for (const std::string& arg : args) {
        command += " " + shellQuote(arg);
    }
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(NetworkWriterTest, MakeNetworkWritesWhatTheOptionsAsk) {
    const std::uint64_t seededSize = sizeWithoutText + seededNetwork(1).architecture.size();
    struct Case {
        std::vector<std::string> options;
        std::uint64_t size;
        std::uint32_t version;        // expected word at offset 0, when the file has it
        std::uint32_t lengthWord;     // expected word at offset 8, when the file has it
    };
    const std::uint32_t seededVersion = seededNetwork(1).version;
    const auto seededLength = static_cast<std::uint32_t>(seededNetwork(1).architecture.size());
    const Case cases[] = {
        {{"--zero"}, sizeWithoutText, 0, 0},
        {{"--zero", "--version", "0x10", "--architecture", "abc"}, sizeWithoutText + 3, 0x10, 3},
        {{"--zero", "--architecture", "abc", "--architecture-length", "4294967295"}, sizeWithoutText + 3, 0,
         0xffffffffu},
        {{"--version", "0xFFFFFFFF"}, seededSize, 0xffffffffu, seededLength},
        {{"--truncate", "0x10"}, seededSize - 16, seededVersion, seededLength},
        {{"--extra", "3"}, seededSize + 3, seededVersion, seededLength},
        {{"--prefix", "12"}, 12, seededVersion, seededLength},
        {{"--prefix", "2"}, 2, 0, 0},
        {{"--zero", "--truncate", std::to_string(sizeWithoutText)}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& option : c.options) {
            trace += option + " ";
        }
        SCOPED_TRACE(trace);
        const fs::path path = file("cli.bin");
        std::vector<std::string> args = {path.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(runMakeNetwork(args), 0);
        const Bytes bytes = readFile(path);
        EXPECT_EQ(bytes.size(), c.size);
        if (bytes.size() >= 12) {
            EXPECT_EQ(readU32(bytes, 0), c.version);
            EXPECT_EQ(readU32(bytes, 8), c.lengthWord);
        }
        fs::remove(path);
    }
}

TEST_F(NetworkWriterTest, MakeNetworkDefaultsToSeedOne) {
    ASSERT_EQ(runMakeNetwork({file("tool.bin").string()}), 0);
    writeNetwork(seeded(), file("library.bin"));
    EXPECT_TRUE(readFile(file("tool.bin")) == readFile(file("library.bin")));
}

TEST_F(NetworkWriterTest, MakeNetworkRejectsBadUsageWithStatusTwo) {
    const std::string output = file("never.bin").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {output, "--seed"},
        {output, "--seed", ""},
        {output, "--seed", "-1"},
        {output, "--seed", " 5"},
        {output, "--seed", "+5"},
        {output, "--seed", "12x"},
        {output, "--seed", "0x"},
        {output, "--seed", "18446744073709551616"},
        {output, "--version", "0x100000000"},
        {output, "--architecture-length", "4294967296"},
        {output, "--extra", "9223372036854775808"},
        {output, "--zero", "--seed", "3"},
        {output, "--truncate", "1", "--extra", "1"},
        {output, "--prefix", "1", "--truncate", "1"},
        {output, "--zero", "--prefix", std::to_string(sizeWithoutText + 1)},
        {output, "--zero", "--truncate", std::to_string(sizeWithoutText + 1)},
        {output, "--hash", "1", "--hash", "2"},
        {output, "--bogus"},
        {output, output},
    };
    for (const auto& args : cases) {
        std::string trace;
        for (const std::string& arg : args) {
            trace += "[" + arg + "] ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(runMakeNetwork(args), 2);
        EXPECT_FALSE(fs::exists(output)) << "a file was written";
    }
}

TEST_F(NetworkWriterTest, MakeNetworkExitsOneOnWriteFailureAndZeroOnHelp) {
    EXPECT_EQ(runMakeNetwork({(file("missing-dir") / "nn.bin").string()}), 1);
    EXPECT_EQ(runMakeNetwork({"--help"}), 0);
}

}  // namespace
