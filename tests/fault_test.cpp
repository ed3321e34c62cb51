// Runs of the built program through failures that real files and machines
// give only rarely: a C library call made to fail by the preload library
// (fault_inject.cpp), a memory limit, the network file as a FIFO, both
// streams on one file, standard output on /dev/full. Each case checks the
// exit status, standard output and the headlines of the failure reports in
// their order.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fixed_position.hpp"
#include "test_support.hpp"

#ifdef FAULT_INJECT_PATH

namespace {

// How the program is run.
enum class Run {
    Plain,
    // Under a limit of the address space that leaves room to start but not
    // for the parameter arrays.
    MemoryLimit,
    // "nn.bin" is a FIFO that a background writer feeds the network file.
    Fifo,
    // Standard output and standard error go to one file, ">log 2>&1".
    OneLog,
    // Standard output goes to /dev/full.
    FullOutput,
};

// What standard output holds at the end, for the zero network.
enum class Output { Nothing, Header, Whole };

// A report that must come out: the statement of source/main.cpp that raises
// it is found by its text (the occurrence-th line holding the text).
struct Report {
    std::string_view kind;
    std::string_view statement;
    int occurrence;
    std::string message;
};

struct FaultCase {
    std::string_view name;
    std::vector<std::string> network;  // make-network's options
    std::string faults;                // HALFKP_FAULTS
    Run run;
    int status;
    Output output;
    std::vector<Report> reports;
    // A line that follows the reports on standard error.
    std::string after = "";
};

// Statements of source/main.cpp, each on the line of its throw.
constexpr std::string_view readStatement = "throw ErrnoException(\"Reading file '";
constexpr std::string_view invalidLoading = "throw Exception(\"invalid loading\")";
constexpr std::string_view positionStatement = "throw ErrnoException(\"Cannot get the read position of file '";
constexpr std::string_view seekEndStatement = "throw ErrnoException(\"Cannot move to the end of file '";
constexpr std::string_view seekBackStatement = "throw ErrnoException(\"Cannot move within file '";
constexpr std::string_view closeStatement = "throw ErrnoException(\"Cannot close file '";
constexpr std::string_view runOutOfMemory = "OutOfMemoryError failure;";
constexpr std::string_view mappingFailure = "throw OutOfMemoryError();";

const Report readFailed{"ErrnoException", readStatement, 1, "Reading file 'nn.bin' failed (Input/output error)"};
const Report shortRead{"Exception", invalidLoading, 1, "invalid loading"};
const Report positionFailed{"ErrnoException", positionStatement, 1,
                            "Cannot get the read position of file 'nn.bin' (Input/output error)"};
const Report seekEndFailed{"ErrnoException", seekEndStatement, 1,
                           "Cannot move to the end of file 'nn.bin' (Input/output error)"};
const Report seekBackFailed{"ErrnoException", seekBackStatement, 1,
                            "Cannot move within file 'nn.bin' (Input/output error)"};
const Report closeFailed{"ErrnoException", closeStatement, 1, "Cannot close file 'nn.bin' (Input/output error)"};
const Report allocationFailed{"OutOfMemoryError", runOutOfMemory, 1, "Memory allocation failed"};
// The first occurrence is the calloc of a small block, the second the mmap
// of a large one.
const Report mappingFailed{"OutOfMemoryError", mappingFailure, 2, "Memory allocation failed"};

const std::vector<std::string> zero = {"--zero"};
const std::vector<std::string> shortFile = {"--zero", "--truncate", "100"};
// With a text to read, the seventh read is the one of the 64 MB of feature
// transformer weights (an empty text is not read at all).
const std::vector<std::string> withText = {"--zero", "--architecture", "HalfKP"};

// The process starts in about 8 MB of address space (program, C and C++
// libraries, this library, stack: measured on Debian 12, x86-64, where 6 MB
// fail in the loader); the feature transformer's weights alone map 66 MB
// (64.2 MB and a 2 MB huge page for the alignment). 32 MiB fits the start
// four times over and the weights not even half: only that mapping fails.
constexpr int memoryLimitKiB = 32 * 1024;

// The file position calls of a load of a regular file: the length check
// takes the read position (ftello 1) and the size (ftello 2, fseeko 1 to the
// end, ftello 3 there, fseeko 2 back); the end check does the same with
// ftello 4, then ftello 5, fseeko 3, ftello 6 and fseeko 4. A FIFO has no
// length check, and its first ftello fails.
const std::vector<FaultCase> faultCases = {
    {"no fault: the library alone changes nothing", zero, "", Run::Plain, 0, Output::Whole, {}},
    {"stream error on the first read", zero, "fread:1", Run::Plain, 1, Output::Nothing, {readFailed}},
    {"stream error on the feature transformer's weights", withText, "fread:7", Run::Plain, 1, Output::Nothing,
     {readFailed}},
    {"read position of the length check", zero, "ftello:1", Run::Plain, 1, Output::Nothing, {positionFailed}},
    {"read position of the end check", zero, "ftello:4", Run::Plain, 1, Output::Nothing, {positionFailed}},
    {"seek to the end in the length check", zero, "fseeko:1", Run::Plain, 1, Output::Nothing, {seekEndFailed}},
    {"seek back in the length check", zero, "fseeko:2", Run::Plain, 1, Output::Nothing, {seekBackFailed}},
    {"seek to the end in the end check", zero, "fseeko:3", Run::Plain, 1, Output::Nothing, {seekEndFailed}},
    {"seek back in the end check", zero, "fseeko:4", Run::Plain, 1, Output::Nothing, {seekBackFailed}},

    {"close after a complete run", zero, "fclose:1", Run::Plain, 1, Output::Whole, {closeFailed}},
    {"close while invalid loading travels", shortFile, "fclose:1", Run::Plain, 1, Output::Nothing,
     {shortRead, closeFailed}},
    {"close while a stream error travels", withText, "fread:7 fclose:1", Run::Plain, 1, Output::Nothing,
     {readFailed, closeFailed}},
    {"allocation in the run, then the close", zero, "malloc:1 fclose:1", Run::Plain, 1, Output::Header,
     {allocationFailed, closeFailed}},

    {"memory limit below the parameter arrays", zero, "", Run::MemoryLimit, 1, Output::Nothing, {mappingFailed}},

    {"FIFO fed a short file", shortFile, "", Run::Fifo, 1, Output::Nothing, {shortRead}},
    {"FIFO fed a whole file", zero, "", Run::Fifo, 1, Output::Nothing,
     {{"ErrnoException", positionStatement, 1, "Cannot get the read position of file 'nn.bin' (Illegal seek)"}}},

    {"one log: close after a complete run", zero, "fclose:1", Run::OneLog, 1, Output::Whole, {closeFailed}},
    {"one log: allocation in the run, then the close", zero, "malloc:1 fclose:1", Run::OneLog, 1, Output::Header,
     {allocationFailed, closeFailed}},

    {"standard output on /dev/full, close failing", zero, "fclose:1", Run::FullOutput, 1, Output::Nothing,
     {closeFailed}, "Flushing standard output failed (No space left on device)\n"},
};

std::string expectedOutput(Output output) {
    const std::string header =
        "version: 00000000\nhash   : 00000000\narchitecture: \nheader1: 00000000\nheader2: 00000000\n";
    switch (output) {
    case Output::Nothing:
        return "";
    case Output::Header:
        return header;
    case Output::Whole:
        return header + std::string(fixedPositionDiagram) + "\n0\n";
    }
    return "";
}

// The number of the occurrence-th line of the text that holds the statement,
// or 0 when there is none.
int lineOf(const std::string& source, std::string_view statement, int occurrence) {
    int number = 0;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string::npos) {
            end = source.size();
        }
        ++number;
        if (std::string_view(source).substr(start, end - start).find(statement) != std::string_view::npos &&
            --occurrence == 0) {
            return number;
        }
        start = end + 1;
    }
    return 0;
}

std::string headlineOf(const std::string& source, const Report& report) {
    const int line = lineOf(source, report.statement, report.occurrence);
    if (line == 0) {
        ADD_FAILURE() << "source/main.cpp has no occurrence " << report.occurrence << " of: " << report.statement;
    }
    return std::string(report.kind) + "@source/main.cpp(" + (line == 0 ? "?" : std::to_string(line)) +
           "): " + report.message;
}

// The headlines of a run of reports, each a line feed, the headline, sixteen
// hyphens and one line per stack frame, every line ending with a line feed.
// Text that does not have that form is a failure of the test.
std::vector<std::string> headlinesOf(std::string_view text) {
    std::vector<std::string> headlines;
    std::size_t at = 0;
    auto nextLine = [&](std::string_view& line) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            return false;
        }
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    while (at < text.size()) {
        const std::size_t start = at;
        std::string_view headline;
        std::string_view rule;
        const bool opens = text[at] == '\n';
        ++at;
        if (!opens || !nextLine(headline) || !nextLine(rule) || rule != "----------------") {
            ADD_FAILURE() << "no report at byte " << start << " of:\n" << text;
            return headlines;
        }
        headlines.emplace_back(headline);
        int frames = 0;
        std::string_view frame;
        while (at < text.size() && text[at] != '\n') {
            if (!nextLine(frame)) {
                ADD_FAILURE() << "unterminated stack frame line in:\n" << text;
                return headlines;
            }
            ++frames;
        }
        EXPECT_GT(frames, 0) << "no stack frame under " << headline;
    }
    return headlines;
}

std::string commandFor(const FaultCase& c, const std::filesystem::path& library) {
    std::string run = "HALFKP_FAULTS=" + shellQuote(c.faults) + " LD_PRELOAD=" + shellQuote(library.string()) +
                      " " + shellQuote(HALFKP_EVAL_PATH);
    switch (c.run) {
    case Run::Plain:
        return run;
    case Run::MemoryLimit:
        return "(ulimit -v " + std::to_string(memoryLimitKiB) + " && " + run + ")";
    case Run::Fifo:
        // The writer blocks until the program opens the FIFO and ends when
        // the program closes it; wait leaves no writer behind.
        return "mkfifo nn.bin && { timeout 60 cat network.bin > nn.bin 2> writer.txt & } && " + run +
               "; status=$?; wait; exit $status";
    case Run::OneLog:
        return run + " > log 2>&1";
    case Run::FullOutput:
        return run + " > /dev/full";
    }
    return run;
}

TEST(FaultTable, EveryCaseGivesItsStatusOutputAndReports) {
    const std::string source = readFile(std::filesystem::path(HALFKP_SOURCE_DIR) / "source" / "main.cpp");
    ScratchDirectory scratch;
    int number = 0;
    for (const FaultCase& c : faultCases) {
        SCOPED_TRACE(std::string(c.name) + " (HALFKP_FAULTS=\"" + c.faults + "\")");
        if (c.run == Run::FullOutput && access("/dev/full", W_OK) != 0) {
            ADD_FAILURE() << "/dev/full cannot be written here";
            continue;
        }
        const std::filesystem::path dir = scratch / ("case-" + std::to_string(++number));
        std::filesystem::create_directory(dir);

        std::vector<std::string> arguments = {c.run == Run::Fifo ? "network.bin" : "nn.bin"};
        arguments.insert(arguments.end(), c.network.begin(), c.network.end());
        const RunResult made = runCommand(dir, MAKE_NETWORK_PATH, arguments);
        ASSERT_EQ(made.status, 0) << made.err;

        const RunResult run = runShell(dir, commandFor(c, FAULT_INJECT_PATH));
        EXPECT_EQ(run.status, c.status);

        const std::string output = expectedOutput(c.output);
        std::string reports = run.err;
        if (c.run == Run::OneLog) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            const std::string log = readFile(dir / "log");
            if (!log.starts_with(output)) {
                ADD_FAILURE() << "the log does not start with the program's output; it holds:\n" << log;
                continue;
            }
            reports = log.substr(output.size());
        } else {
            EXPECT_EQ(run.out, output);
        }
        if (!c.after.empty()) {
            if (!reports.ends_with(c.after)) {
                ADD_FAILURE() << "standard error does not end with: " << c.after << "it holds:\n" << reports;
                continue;
            }
            reports.resize(reports.size() - c.after.size());
        }

        std::vector<std::string> expected;
        for (const Report& report : c.reports) {
            expected.push_back(headlineOf(source, report));
        }
        EXPECT_EQ(headlinesOf(reports), expected) << "standard error:\n" << reports;
    }
}

}  // namespace

#else

TEST(FaultTable, EveryCaseGivesItsStatusOutputAndReports) {
    GTEST_SKIP() << "no fault injection library in this build (the sanitizer and fuzz builds have none)";
}

#endif
