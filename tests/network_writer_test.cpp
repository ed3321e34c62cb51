// Tests of the network file writer and the make-network tool. Offsets and
// sizes are written out as numbers here rather than taken from the writer, so
// that a wrong layout in the writer cannot go unnoticed.

#include "network_writer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Size of a valid file with an empty architecture text: 528 bytes of header
// words, the text length word and ftBiases, 2 * 32,099,328 of ftWeights, and
// 296 + 16,384 + 1,024 of the layers after them.
constexpr std::uint64_t sizeWithoutText = 528 + 2ULL * 32'099'328 + 296 + 16'384 + 1'024;
// Checks, against layout numbers written out by hand, that the network writer puts each field at
// its little-endian offset and makes files of exact size. It also checks that seeded and zero
// images hold the expected contents, and that make-network turns its options into writer calls
// with exit status 0, 1 or 2. Helpers read little-endian words from a file's bytes and can cut a
// file on disk before reading it. A fixture gives each test its own scratch directory and shares
// one seeded image, built once, among tests that copy it or only read it. This assertion pins the
// hand-computed total at compile time.
static_assert(sizeWithoutText == 64'216'888);

// A file's bytes, as readFile returns them.
using Bytes = std::string;

// The cast to unsigned char makes byte 0xff read as 255 rather than a negative char, which would
// sign-extend when shifted into a value.
unsigned char byteAt(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<unsigned char>(bytes[offset]);
}

bool allZero(Bytes::const_iterator begin, Bytes::const_iterator end) {
    // An empty range counts as all zero.
    return std::all_of(begin, end, [](char b) { return b == '\0'; });
}

// Little-endian value of `width` bytes at `offset`, as unsigned.
std::uint64_t readLE(const Bytes& bytes, std::uint64_t offset, int width) {
    // An out-of-range read records a failure and returns 0, so the test goes on to report its
    // other checks instead of reading past the string.
    if (offset + width > bytes.size()) {
        ADD_FAILURE() << "read of " << width << " bytes at " << offset << " past the end " << bytes.size();
        return 0;
    }
    std::uint64_t value = 0;
    // Walks from the highest byte down, shifting each one in below the last. Bytes 04 03 02 01 at
    // offset 0 with width 4 give 0x01020304.
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | byteAt(bytes, offset + i);
    }
    return value;
}

std::uint32_t readU32(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::uint32_t>(readLE(bytes, offset, 4));
}

std::int16_t readI16(const Bytes& bytes, std::uint64_t offset) {
    // The narrowing cast reinterprets the unsigned value: bytes ff ff give 0xffff, which reads as
    // -1 in an int16.
    return static_cast<std::int16_t>(readLE(bytes, offset, 2));
}

std::int32_t readI32(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::int32_t>(readLE(bytes, offset, 4));
}

std::int8_t readI8(const Bytes& bytes, std::uint64_t offset) {
    // A single byte 0x80 reads as -128.
    return static_cast<std::int8_t>(readLE(bytes, offset, 1));
}

// The first `count` bytes of a file, or all of a shorter one. The file is cut
// to them first, so that its header words are read without its 64 MB.
Bytes readHead(const fs::path& path, std::uint64_t count) {
    // Only a longer file is cut; a file of count bytes or fewer is read whole. The cut is made on
    // disk, so any check of the file's size must come before this call.
    if (fs::file_size(path) > count) {
        fs::resize_file(path, count);
    }
    return readFile(path);
}

class NetworkWriterTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir_ / name; }
    const fs::path& directory() const { return dir_.path(); }

    // The seeded image takes a while to generate; the tests that only read it
    // share one.
    static const NetworkImage& seeded() {
        // This function-local static is built on the first call and then kept for the rest of the
        // test run. Tests that change the image take a copy first.
        static const NetworkImage image = seededNetwork(1);
        return image;
    }

    // Runs make-network in the scratch directory.
    RunResult makeNetwork(const std::vector<std::string>& args) const {
        // The tool runs with the test's scratch directory as its working directory.
        return runCommand(directory(), MAKE_NETWORK_PATH, args);
    }

private:
    // Each test gets a fresh fixture, and so a directory of its own.
    ScratchDirectory dir_;
};

TEST_F(NetworkWriterTest, FileSizeIsExactForEachTextLength) {
    // A length of 300 needs two bytes of the length word, and 0 leaves no text at all.
    for (const std::uint32_t length : {0u, 1u, 3u, 17u, 300u}) {
        SCOPED_TRACE("architecture length " + std::to_string(length));
        NetworkImage image = zeroNetwork();
        image.architecture.assign(length, 'a');
        const fs::path path = file("size.bin");
        writeNetwork(image, path);
        EXPECT_EQ(fs::file_size(path), sizeWithoutText + length);
        // The written file and the computed size must both equal sizeWithoutText plus the length,
        // which keeps the writer and networkFileSize in agreement.
        EXPECT_EQ(networkFileSize(length), sizeWithoutText + length);
    }
}

TEST_F(NetworkWriterTest, ZeroNetworkWritesOnlyZeroBytes) {
    const fs::path path = file("zero.bin");
    writeNetwork(zeroNetwork(), path);
    const Bytes bytes = readFile(path);
    ASSERT_EQ(bytes.size(), sizeWithoutText);
    // With an empty text even the length word is zero, and the missing ftWeights are written as
    // zeros, so every byte must be zero.
    EXPECT_TRUE(allZero(bytes.begin(), bytes.end()));
}

TEST_F(NetworkWriterTest, EmptyFtWeightsAreWrittenAsZerosInTheirPlace) {
    // The values on both sides of the weights are not zero, so zeros of the
    // wrong count or in the wrong place would show.
    NetworkImage image = zeroNetwork();
    image.architecture = "abc";
    image.ftBiases.back() = -1;
    image.header2 = 0xffffffff;
    image.l1Biases.front() = -1;
    ASSERT_TRUE(image.ftWeights.empty());
    const fs::path path = file("empty.bin");
    writeNetwork(image, path);
    const Bytes bytes = readFile(path);
    ASSERT_EQ(bytes.size(), sizeWithoutText + 3);
    // With a 3-byte text the ftWeights start at 528 + 3 = 531, and header2 comes 2 * 32,099,328
    // bytes later, at 64,199,187.
    const std::uint64_t weights = 528 + 3;
    const std::uint64_t header2 = weights + 2 * 32'099'328ULL;
    // The last ftBias fills the two bytes just before the weights.
    EXPECT_EQ(readI16(bytes, weights - 2), -1);
    EXPECT_TRUE(allZero(bytes.begin() + weights, bytes.begin() + header2));
    EXPECT_EQ(readU32(bytes, header2), 0xffffffffu);
    // The l1Biases start 4 bytes after header2 and are 32 bits wide, so the -1 reads back as an
    // int32.
    EXPECT_EQ(readI32(bytes, header2 + 4), -1);
}

TEST_F(NetworkWriterTest, SizeChangeCutsOrExtendsTheFullImage) {
    // A copy of the shared image, so changing its text leaves the shared image as it is.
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
        // The kept part must match the full file byte for byte, and anything beyond it must be
        // zero. For a cut, that second range is empty, and all_of returns true.
        const std::size_t common = std::min(bytes.size(), full.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + common, full.begin())) << "differs from the full file";
        EXPECT_TRUE(allZero(bytes.begin() + common, bytes.end())) << "appended bytes are not zero";
    }
}

TEST_F(NetworkWriterTest, FieldsLandAtTheirOffsetsInLittleEndian) {
    NetworkImage image = seeded();
    image.version = 0x01020304;
    image.hash = 0xdeadbeef;
    // A text of 8 bytes with a NUL, a newline, a format sequence and bytes above 0x7f. It is built
    // with an explicit length so that none of it is lost, and it must be copied into the file byte
    // for byte.
    image.architecture = std::string("a\0%s\n\xff\x80z", 8);
    image.header1 = 0x11223344;
    image.header2 = 0x99aabbcc;
    image.ftBiases.front() = -2;
    image.ftBiases.back() = 0x1234;
    // Feature 70 * 1548 + 863 = 109,223 and position 37 give element 109,223 * 256 + 37 =
    // 27,961,125. The check below finds it at 528 + L plus twice that.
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
    // With L = 8, T, the offset of header2, is 528 + 64,198,656 + 8 = 64,199,192.
    const std::uint64_t T = 528 + 2 * 32'099'328ULL + L;
    ASSERT_EQ(bytes.size(), T + 296 + 16'384 + 1'024);

    EXPECT_EQ(byteAt(bytes, 0), 0x04);  // least significant byte first
    EXPECT_EQ(readU32(bytes, 0), 0x01020304u);
    EXPECT_EQ(readU32(bytes, 4), 0xdeadbeefu);
    EXPECT_EQ(readU32(bytes, 8), L);
    EXPECT_EQ(bytes.substr(12, L), image.architecture);
    EXPECT_EQ(readU32(bytes, 12 + L), 0x11223344u);
    // The ftBiases start right after header1; the last of the 256 lies 2 * 255 bytes further on.
    EXPECT_EQ(readI16(bytes, 16 + L), -2);
    EXPECT_EQ(readI16(bytes, 16 + L + 2 * 255), 0x1234);
    EXPECT_EQ(readI16(bytes, 528 + L + 2 * (feature * 256 + position)), -300);
    EXPECT_EQ(readI16(bytes, T - 2), 0x7abc);
    EXPECT_EQ(readU32(bytes, T), 0x99aabbccu);
    EXPECT_EQ(readI32(bytes, T + 4), -123456);
    // The 32 four-byte l1Biases take 128 bytes, so the l1Weights start at T + 4 + 128 = T + 132.
    // Element 3,071 of them is checked here.
    EXPECT_EQ(readI8(bytes, T + 132 + 5 * 512 + 511), -128);
    // The l2Biases follow the 16,384 l1Weights; the last one is 4 * 31 bytes in.
    EXPECT_EQ(readI32(bytes, T + 132 + 16'384 + 4 * 31), 0x01020304);
    // The l2Weights start 128 bytes after the l2Biases begin, at T + 260 + 16,384.
    EXPECT_EQ(readI8(bytes, T + 260 + 16'384 + 31 * 32), 127);
    EXPECT_EQ(readI32(bytes, T + 260 + 16'384 + 1'024), -1000);
    EXPECT_EQ(readI8(bytes, T + 264 + 16'384 + 1'024), -7);
    // The last byte of the file is the last output weight.
    EXPECT_EQ(readI8(bytes, bytes.size() - 1), -128);
}

TEST_F(NetworkWriterTest, LayoutGivesEveryOffsetAndTheFileSize) {
    // The offsets that other tests and the fuzz target use to aim at a field,
    // for texts of several lengths: T is the offset of header2.
    for (const std::uint64_t L : {0u, 8u, 300u}) {
        SCOPED_TRACE("architecture length " + std::to_string(L));
        const auto length = static_cast<std::uint32_t>(L);
        const std::uint64_t T = 528 + 2 * 32'099'328ULL + L;
        struct Case {
            NetworkField field;
            std::uint64_t offset;
            std::uint64_t count;
        };
        const Case cases[] = {
            {NetworkField::version, 0, 1},
            {NetworkField::hash, 4, 1},
            {NetworkField::architectureLength, 8, 1},
            {NetworkField::architecture, 12, L},
            {NetworkField::header1, 12 + L, 1},
            {NetworkField::ftBiases, 16 + L, 256},
            {NetworkField::ftWeights, 528 + L, 32'099'328},
            {NetworkField::header2, T, 1},
            {NetworkField::l1Biases, T + 4, 32},
            {NetworkField::l1Weights, T + 132, 16'384},
            {NetworkField::l2Biases, T + 132 + 16'384, 32},
            {NetworkField::l2Weights, T + 260 + 16'384, 1'024},
            {NetworkField::outputBias, T + 260 + 16'384 + 1'024, 1},
            {NetworkField::outputWeights, T + 264 + 16'384 + 1'024, 32},
        };
        // There must be one case for each of the table's 14 fields, so that no field goes
        // unchecked.
        ASSERT_EQ(std::size(cases), networkFields.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(networkFieldShape(c.field).name));
            EXPECT_EQ(networkFieldOffset(c.field, length), c.offset);
            EXPECT_EQ(networkFieldCount(c.field, length), c.count);
        }
        // The ftWeights take two bytes each, 64,198,656 in all, and the text takes one byte per
        // character.
        EXPECT_EQ(networkFieldBytes(NetworkField::ftWeights, length), 2 * 32'099'328ULL);
        EXPECT_EQ(networkFieldBytes(NetworkField::architecture, length), L);
        EXPECT_EQ(networkFileSize(length), T + 296 + 16'384 + 1'024);
    }
}

TEST_F(NetworkWriterTest, LengthOverrideChangesOnlyTheLengthWord) {
    for (const std::uint32_t lengthWord : {0u, 3u, 11u, 0xffffffffu}) {
        SCOPED_TRACE("length word " + std::to_string(lengthWord));
        NetworkImage image = zeroNetwork();
        image.architecture = "ten bytes!";
        image.header1 = 0xabcdef01;
        // An override puts its number in the length word, while all 10 text bytes are still
        // written. 0xffffffff checks that the word is not limited by the text.
        image.architectureLength = lengthWord;
        const fs::path path = file("override.bin");
        writeNetwork(image, path);
        // The full size is checked before readHead cuts the file to 26 bytes: the text's end at 22
        // plus header1's 4 bytes.
        ASSERT_EQ(fs::file_size(path), sizeWithoutText + 10);
        const Bytes bytes = readHead(path, 26);
        EXPECT_EQ(readU32(bytes, 8), lengthWord);
        EXPECT_EQ(bytes.substr(12, 10), "ten bytes!");
        // header1 follows the 10-byte text, at 12 + 10 = 22.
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
    // The text must be printable ASCII, 0x20 through 0x7e, and seededArchitecture must give the
    // same text for the same seed.
    EXPECT_TRUE(std::all_of(image.architecture.begin(), image.architecture.end(),
                            [](char ch) { return ch >= 0x20 && ch < 0x7f; }));
    EXPECT_EQ(seededArchitecture(0), image.architecture);
}

TEST_F(NetworkWriterTest, SeededParametersStayInTheirRangesAndVary) {
    const NetworkImage& image = seeded();
    // Each array must have its exact count, a minimum of at least lo and a maximum of at most hi.
    // Any array of more than one element must not be all equal.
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

TEST_F(NetworkWriterTest, ZeroNetworkHasFullArraysButForTheFtWeights) {
    // Tests write single values of a zero network's arrays, so these must be
    // there; only the weights are left to be written as zeros.
    const NetworkImage image = zeroNetwork();
    EXPECT_EQ(image.ftBiases, std::vector<std::int16_t>(256, 0));
    EXPECT_TRUE(image.ftWeights.empty());
    EXPECT_EQ(image.l1Biases, std::vector<std::int32_t>(32, 0));
    EXPECT_EQ(image.l1Weights, std::vector<std::int8_t>(16'384, 0));
    EXPECT_EQ(image.l2Biases, std::vector<std::int32_t>(32, 0));
    EXPECT_EQ(image.l2Weights, std::vector<std::int8_t>(1'024, 0));
    EXPECT_EQ(image.outputBias, std::vector<std::int32_t>(1, 0));
    EXPECT_EQ(image.outputWeights, std::vector<std::int8_t>(32, 0));
    EXPECT_EQ(image.version | image.hash | image.header1 | image.header2, 0u);
    EXPECT_EQ(image.architecture, "");
    // Without an override, the length word is taken from the text.
    EXPECT_FALSE(image.architectureLength.has_value());
}

TEST_F(NetworkWriterTest, RejectsWrongArraySizesAndOverlongCuts) {
    struct Case {
        const char* what;
        // The cases use lambdas without captures, so they convert to this plain function pointer.
        void (*spoil)(NetworkImage&);
        std::int64_t sizeChange;
    };
    const Case cases[] = {
        {"ftBiases short", [](NetworkImage& image) { image.ftBiases.pop_back(); }, 0},
        {"ftWeights long", [](NetworkImage& image) { image.ftWeights.assign(32'099'328 + 1, 0); }, 0},
        {"ftWeights short", [](NetworkImage& image) { image.ftWeights.assign(32'099'328 - 1, 0); }, 0},
        {"ftWeights of one value", [](NetworkImage& image) { image.ftWeights.push_back(0); }, 0},
        {"l1Weights empty", [](NetworkImage& image) { image.l1Weights.clear(); }, 0},
        {"l2Biases short", [](NetworkImage& image) { image.l2Biases.pop_back(); }, 0},
        {"outputBias long", [](NetworkImage& image) { image.outputBias.push_back(0); }, 0},
        {"outputWeights short", [](NetworkImage& image) { image.outputWeights.pop_back(); }, 0},
        {"cut one byte more than the file", [](NetworkImage&) {}, -static_cast<std::int64_t>(sizeWithoutText) - 1},
        {"cut by the lowest int64", [](NetworkImage&) {}, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkImage image = zeroNetwork();
        c.spoil(image);
        const fs::path path = file("bad.bin");
        EXPECT_THROW(writeNetwork(image, path, c.sizeChange), std::runtime_error);
        // Each bad input must throw before anything is created at the path.
        EXPECT_FALSE(fs::exists(path)) << "a file was written";
    }
}

TEST_F(NetworkWriterTest, ReportsAFileThatCannotBeOpened) {
    // missing-dir is never created, so the file cannot be opened.
    EXPECT_THROW(writeNetwork(zeroNetwork(), file("missing-dir") / "nn.bin"), std::runtime_error);
}

// make-network: the command line on top of the writer.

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
    // --zero writes zero words. --truncate 0x10 shows that hexadecimal is accepted and removes 16
    // bytes. --prefix 12 keeps exactly the first three header words. --prefix 2 is too short for
    // them to be checked, and the last case truncates the whole zero file to nothing.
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
        // The output path comes first and the options follow it.
        std::vector<std::string> args = {path.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = makeNetwork(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The size is checked before readHead cuts the file.
        EXPECT_EQ(fs::file_size(path), c.size);
        const Bytes bytes = readHead(path, 12);
        // Files shorter than 12 bytes have no words to check.
        if (bytes.size() >= 12) {
            EXPECT_EQ(readU32(bytes, 0), c.version);
            EXPECT_EQ(readU32(bytes, 8), c.lengthWord);
        }
        // The file is removed so that the next case starts without one.
        fs::remove(path);
    }
}

TEST_F(NetworkWriterTest, MakeNetworkDefaultsToSeedOne) {
    ASSERT_EQ(makeNetwork({file("tool.bin").string()}).status, 0);
    writeNetwork(seeded(), file("library.bin"));
    // With no options the tool must write the same bytes as the shared image, which is seed 1.
    EXPECT_TRUE(readFile(file("tool.bin")) == readFile(file("library.bin")));
}

TEST_F(NetworkWriterTest, MakeNetworkPrintsTheValidFileSizeAndWritesNothing) {
    struct Case {
        std::vector<std::string> options;  // those that describe the file, without --print-size
        std::uint64_t size;
    };
    const Case cases[] = {
        {{"--zero"}, sizeWithoutText},
        {{}, sizeWithoutText + 16},                     // "seeded network 1"
        {{"--seed", "1234567"}, sizeWithoutText + 22},  // "seeded network 1234567"
        {{"--architecture", "abc"}, sizeWithoutText + 3},
        {{"--zero", "--architecture", ""}, sizeWithoutText},
        {{"--zero", "--architecture", "abc", "--architecture-length", "7", "--version", "5"}, sizeWithoutText + 3},
    };
    const fs::path output = file("sized.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLine("make-network", c.options));
        std::vector<std::string> args = {"--print-size"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult printed = makeNetwork(args);
        EXPECT_EQ(printed.status, 0);
        // Standard output must be exactly the decimal size and a newline, and nothing may go to
        // standard error.
        EXPECT_EQ(printed.out, std::to_string(c.size) + "\n");
        EXPECT_EQ(printed.err, "");

        // With OUTPUT too it still only prints.
        args.push_back(output.string());
        EXPECT_EQ(makeNetwork(args).out, printed.out);
        // Adding an output path must still leave no file behind.
        EXPECT_FALSE(fs::exists(output)) << "a file was written";
    }
    // The size printed is the size written.
    ASSERT_EQ(makeNetwork({output.string(), "--zero", "--architecture", "abcd"}).status, 0);
    EXPECT_EQ(makeNetwork({"--print-size", "--zero", "--architecture", "abcd"}).out,
              std::to_string(fs::file_size(output)) + "\n");
}

TEST_F(NetworkWriterTest, MakeNetworkRejectsBadUsageWithStatusTwo) {
    const std::string output = file("never.bin").string();
    // The cases cover a missing output and missing or malformed numbers: empty, negative, a
    // leading space or plus sign, trailing text, a bare 0x, and values one past the largest of
    // their type (2^64, 2^32, 2^32, 2^63). They also cover options that conflict or repeat, cuts
    // longer than the file, a second output, and --print-size given with cut options or twice.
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
        {"--print-size", "--truncate", "1"},
        {"--print-size", "--extra", "1"},
        {output, "--print-size", "--prefix", "12"},
        {"--print-size", "--print-size"},
        {"--print-size", "--zero", "--seed", "3"},
    };
    for (const auto& args : cases) {
        std::string trace;
        for (const std::string& arg : args) {
            trace += "[" + arg + "] ";
        }
        SCOPED_TRACE(trace);
        const RunResult run = makeNetwork(args);
        // Every bad command must exit with status 2, print nothing on standard output, print the
        // usage text on standard error and write no file.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: make-network"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(output)) << "a file was written";
    }
}

TEST_F(NetworkWriterTest, MakeNetworkExitsOneOnWriteFailureAndZeroOnHelp) {
    // An unwritable output is a failure with status 1, which tells it apart from a usage error's
    // status 2.
    EXPECT_EQ(makeNetwork({(file("missing-dir") / "nn.bin").string()}).status, 1);
    const RunResult help = makeNetwork({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--print-size"), std::string::npos) << help.out;
    // Writes to /dev/full fail for lack of space, so printing the size there must end with status
    // 1. The check is skipped where the device does not exist.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(runShell(directory(), commandLine(MAKE_NETWORK_PATH, {"--print-size"}) + " > /dev/full").status, 1);
    }
}

}  // namespace
