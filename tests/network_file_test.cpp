// Loading network files in the process: every field lands in its own array,
// and every defect of the file fails the way it must.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "main.hpp"
#include "network_writer.hpp"
#include "test_support.hpp"

namespace {

// Round-trips network files through the loader. Each test writes a file with the network writer,
// opens it with NetworkFile in mode "r" and hands it to loadNetwork, then checks the returned
// Network, whose header words are one-element arrays read through [0]. A valid file must give back
// every value the image held, including a text with a NUL in it and an empty text. A file of the
// wrong size must fail with "invalid loading", and a file that cannot be opened or read must raise
// ErrnoException carrying the system error.
Network loadFile(const std::filesystem::path& path) {
    NetworkFile file(path.c_str(), "r");
    return loadNetwork(file);
}

TEST(LoadNetwork, EveryFieldLandsInItsOwnArray) {
    ScratchDirectory dir;
    NetworkImage image = seededNetwork(3);
    image.version = 0x11223344;
    image.hash = 0xa1b2c3d4;
    // Built with an explicit length of 3 so the NUL in the middle is kept; the text comparison
    // below uses explicit sizes for the same reason.
    image.architecture = std::string("x\0y", 3);
    image.header1 = 0xfeedface;
    image.header2 = 0x0badf00d;
    // The last elements get negative and boundary values, so a sign error or a lost final element
    // would show.
    image.ftWeights.back() = -7;
    image.l1Weights.back() = -128;
    image.outputWeights.back() = 127;
    writeNetwork(image, dir / "nn.bin");

    const Network network = loadFile(dir / "nn.bin");
    EXPECT_EQ(network.version[0], 0x11223344u);
    EXPECT_EQ(network.hash[0], 0xa1b2c3d4u);
    EXPECT_EQ(network.architectureLength[0], 3u);
    EXPECT_EQ(std::string(network.architecture.data(), network.architecture.size()), image.architecture);
    EXPECT_EQ(network.header1[0], 0xfeedfaceu);
    EXPECT_EQ(network.header2[0], 0x0badf00du);

    // ASSERT_EQ here returns only from the lambda. Checking sizes first keeps std::equal, which
    // reads expected.size() elements from array.data(), inside the loaded array.
    auto expectSame = [](const auto& array, const auto& expected, const char* name) {
        ASSERT_EQ(array.size(), expected.size()) << name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), array.data())) << name;
    };
    expectSame(network.ftBiases, image.ftBiases, "ftBiases");
    expectSame(network.ftWeights, image.ftWeights, "ftWeights");
    expectSame(network.l1Biases, image.l1Biases, "l1Biases");
    expectSame(network.l1Weights, image.l1Weights, "l1Weights");
    expectSame(network.l2Biases, image.l2Biases, "l2Biases");
    expectSame(network.l2Weights, image.l2Weights, "l2Weights");
    expectSame(network.outputBias, image.outputBias, "outputBias");
    expectSame(network.outputWeights, image.outputWeights, "outputWeights");
}

TEST(LoadNetwork, EmptyArchitectureText) {
    ScratchDirectory dir;
    writeNetwork(zeroNetwork(), dir / "nn.bin");
    // The size is checked before loading, so a wrong file is blamed on the writer and not on the
    // loader.
    ASSERT_EQ(std::filesystem::file_size(dir / "nn.bin"), networkFileSize(0));
    const Network network = loadFile(dir / "nn.bin");
    EXPECT_EQ(network.architectureLength[0], 0u);
    EXPECT_EQ(network.architecture.size(), 0u);
    EXPECT_EQ(network.outputWeights.size(), HIDDEN_SIZE);
}

TEST(LoadNetwork, FilesOfTheWrongSizeAreInvalidLoading) {
    struct Case {
        const char* name;
        std::uint32_t declaredLength;  // the length word; the text itself is 4 bytes
        std::int64_t sizeChange;       // against the valid size with a 4-byte text
    };
    // The valid size for a 4-byte text; each case adds its sizeChange to it.
    const std::int64_t size = static_cast<std::int64_t>(networkFileSize(4));
    const Case cases[] = {
        {"one byte short", 4, -1},
        {"one byte over", 4, 1},
        {"empty", 4, -size},
        {"ends inside the first twelve bytes", 4, 5 - size},
        {"ends right after the length word", 4, 12 - size},
        {"ends inside the text", 4, 14 - size},
        {"length one more than the rest of the file", static_cast<std::uint32_t>(size - 12 + 1), 0},
        {"huge length in a 15-byte file", 0xffffffff, 15 - size},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkImage image = zeroNetwork();
        image.architecture = "abcd";
        image.architectureLength = c.declaredLength;
        writeNetwork(image, dir / "nn.bin", c.sizeChange);
        // A failure must match all three parts: the exception type, the message and the source
        // file.
        expectFailure([&] { loadFile(dir / "nn.bin"); }, {"Exception", "invalid loading", "source/main.cpp"});
    }
}

TEST(LoadNetwork, FilesThatCannotBeReadAreErrnoExceptions) {
    ScratchDirectory dir;
    expectFailure([&] { loadFile(dir / "absent.bin"); },
                  {"ErrnoException",
                   "Cannot open file '" + (dir / "absent.bin").string() + "' in mode 'r' (No such file or directory)",
                   "source/main.cpp"});

    std::filesystem::create_directory(dir / "nn.bin");
    // A try/catch is used here so that error() can be compared with EISDIR; an exception of any
    // other type leaves this block and fails the test.
    try {
        loadFile(dir / "nn.bin");
        ADD_FAILURE() << "loaded a directory";
    } catch (const ErrnoException& failure) {
        EXPECT_TRUE(failure.message().ends_with("(Is a directory)")) << failure.message();
        EXPECT_EQ(failure.error(), EISDIR);
    }
}

}  // namespace
