// Failure kinds, the checked-index helper and the failure report.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors.hpp"
#include "test_support.hpp"

namespace {

// What reportFailure writes, read back from a file of its own.
std::string reportText(const Failure& failure) {
    // Writing to a scratch file lets the test compare the report byte for byte. A failure to open
    // or close that file throws, so the test stops instead of comparing an empty or partial text.
    const ScratchDirectory dir;
    const auto path = dir / "report.txt";
    std::FILE* stream = std::fopen(path.c_str(), "w");
    if (stream == nullptr) {
        throw std::runtime_error("cannot write " + path.string());
    }
    reportFailure(failure, stream);
    if (std::fclose(stream) != 0) {
        throw std::runtime_error("cannot close " + path.string());
    }
    return readFile(path);
}

// The first line of a failure's report, after its opening line feed.
std::string headlineOf(const Failure& failure) {
    // The report starts with a line feed, so the headline starts at index 1 and runs to the next
    // line feed. For example, "\nX: m\n---" gives "X: m".
    const std::string text = reportText(failure);
    return text.substr(1, text.find('\n', 1) - 1);
}

TEST(Failure, HeadlineNamesKindRelativeFileLineAndMessage) {
    // The headline names the line where the failure is constructed, which is the line after this
    // one.
    const int line = __LINE__ + 1;
    const Exception failure("invalid loading");
    EXPECT_EQ(headlineOf(failure), "Exception@tests/errors_test.cpp(" + std::to_string(line) + "): invalid loading");
    EXPECT_STREQ(failure.what(), "invalid loading");

    // Built four lines below the first failure, hence line + 4. With an empty message the headline
    // stops after the parenthesis, with no ": ".
    const Exception silent("");
    EXPECT_EQ(headlineOf(silent), "Exception@tests/errors_test.cpp(" + std::to_string(line + 4) + ")");
}

TEST(Failure, EveryKindCarriesItsName) {
    EXPECT_EQ(Exception("m").kind(), "Exception");
    EXPECT_EQ(ArrayIndexError(1, 1).kind(), "ArrayIndexError");
    EXPECT_EQ(RangeError().kind(), "RangeError");
    EXPECT_EQ(RangeError().message(), "Range violation");
    EXPECT_EQ(AssertError().kind(), "AssertError");
    EXPECT_EQ(AssertError().message(), "Assertion failure");
    EXPECT_EQ(ConvException("m").kind(), "ConvException");
    EXPECT_EQ(ConvOverflowException("m").kind(), "ConvOverflowException");
    EXPECT_EQ(ErrnoException("m", ENOENT).kind(), "ErrnoException");
    // ErrnoException adds the system's text for the error number, in parentheses.
    EXPECT_EQ(ErrnoException("Cannot open", ENOENT).message(), "Cannot open (No such file or directory)");
    EXPECT_EQ(OutOfMemoryError().kind(), "OutOfMemoryError");
}

// at converts the index to std::size_t, so a negative one wraps around. For example, -1 becomes
// 2^64 - 1, and INT32_MIN becomes 2^64 - 2^31 = 18446744071562067968. Index 15 equals the length,
// so it is the first index out of bounds.
TEST(CheckedIndex, NegativeIndexFailsAsAHugeUnsignedOne) {
    const std::vector<int> values(15, 7);
    EXPECT_EQ(at(values, 14), 7);
    struct Case {
        std::int64_t index;
        const char* message;
    };
    const Case cases[] = {
        {15, "index 15 is out of bounds for an array of length 15"},
        {-1, "index 18446744073709551615 is out of bounds for an array of length 15"},
        {std::numeric_limits<std::int32_t>::min(),
         "index 18446744071562067968 is out of bounds for an array of length 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The failure names the statement that called at, not errors.hpp.
        expectFailure([&] { (void)at(values, static_cast<std::int32_t>(c.index)); },
                      {"ArrayIndexError", c.message, "tests/errors_test.cpp"});
    }
    // at also takes built-in arrays and returns a reference, so assigning through it changes the
    // element.
    int plain[3] = {1, 2, 3};
    at(plain, 2) = 9;
    EXPECT_EQ(plain[2], 9);
    expectFailure([&] { (void)at(plain, 3); },
                  {"ArrayIndexError", "index 3 is out of bounds for an array of length 3", "tests/errors_test.cpp"});
}

TEST(Report, LineFeedHeadlineTraceAndClosingLineFeed) {
    const Exception failure("invalid loading");
    const std::string text = reportText(failure);
    // The layout is a line feed, the headline, a row of dashes, then one line per frame, ending in
    // a single line feed.
    const std::string head = "\n" + headlineOf(failure) + "\n----------------\n";
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));
    // One line per frame, none empty, and no path of the machine.
    const std::string frames = text.substr(head.size());
    EXPECT_FALSE(frames.empty());
    EXPECT_EQ(frames.find("\n\n"), std::string::npos);
    // No "/" in the frames means the report carries no file paths from the machine.
    EXPECT_EQ(frames.find('/'), std::string::npos) << frames;
}

TEST(Report, FurtherFailureIsReportedAfterTheFirst) {
    Exception first("first");
    // The attached failure is reported after the first one, which still opens the report at offset
    // 0.
    first.attach(std::make_exception_ptr(ErrnoException("Cannot close file 'nn.bin'", EIO)));
    const std::string text = reportText(first);
    const auto firstAt = text.find("\nException@tests/errors_test.cpp(");
    const auto secondAt = text.find("\nErrnoException@tests/errors_test.cpp(");
    ASSERT_EQ(firstAt, 0u) << text;
    ASSERT_NE(secondAt, std::string::npos) << text;
    EXPECT_NE(text.find("): Cannot close file 'nn.bin' (Input/output error)\n", secondAt), std::string::npos);
}

// What runTopLevel writes to standard error for a body, and its status.
struct TopLevelRun {
    int status;
    std::string err;
};

TopLevelRun runTopLevelCapturing(void (*body)()) {
    const ScratchDirectory dir;
    const auto path = dir / "stderr.txt";
    // Flushing first keeps output buffered before the redirect out of the capture file.
    std::fflush(stderr);
    // dup keeps the original standard error so it can be restored. dup2 points descriptor 2 at the
    // file, and the file's own descriptor is then closed because descriptor 2 now holds it.
    const int saved = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0) {
        throw std::runtime_error("cannot send standard error to " + path.string());
    }
    close(file);
    // A failure's ending ignores SIGPIPE from then on; this process goes on.
    const auto pipeAction = std::signal(SIGPIPE, SIG_DFL);
    const int status = runTopLevel(body);
    std::signal(SIGPIPE, pipeAction);
    // Flushing again, before descriptor 2 is restored, makes sure the whole report lands in the
    // file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return {status, readFile(path)};
}

TEST(TopLevel, ReportsWhatLeavesTheBodyWithStatusOne) {
    const struct {
        std::string name;
        void (*body)();
        std::string headline;
    } cases[] = {
        {"a failure", [] { throw AssertError(); },
         "AssertError@tests/errors_test.cpp(" + std::to_string(__LINE__ - 1) + "): Assertion failure"},
        {"an allocation failure of the standard library", [] { throw std::bad_alloc(); },
         "OutOfMemoryError@source/errors.cpp(" +
             std::to_string(sourceLine("source/errors.cpp", "endWithConverted(\"OutOfMemoryError\"")) +
             "): Memory allocation failed"},
        {"another exception of the standard library", [] { throw std::out_of_range("no such key"); },
         "Exception@source/errors.cpp(" +
             std::to_string(sourceLine("source/errors.cpp", "endWithConverted(\"Exception\"")) + "): no such key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TopLevelRun run = runTopLevelCapturing(c.body);
        // Every case that throws must end the run with status 1.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("\n" + c.headline + "\n----------------\n")) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    }
}

TEST(TopLevel, ACompleteRunGivesStatusZeroAndNoReport) {
    // A body that returns normally writes nothing to standard error.
    const TopLevelRun run = runTopLevelCapturing([] {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

}  // namespace
