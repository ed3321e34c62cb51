// Runs of the built program through failures that real files and machines
// give only rarely: a C library call made to fail by the preload library
// (fault_inject.cpp), a memory limit, the network file as a FIFO, both
// streams on one file, standard output on /dev/full or on a pipe without a
// reader. Each case checks the exit status, standard output, and the
// headlines of the failure reports in their order with the form of each
// report's stack trace.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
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
    // Standard output goes to a pipe whose reader has gone.
    ClosedPipe,
};

// What standard output holds at the end, for the zero network.
enum class Output { Nothing, Header, Whole };

// What a report's stack trace must look like.
enum class Trace {
    // One line or more under the rule of hyphens.
    Frames,
    // Frames as bare addresses, "[0x...]": their symbols could not be had.
    Addresses,
    // A frame with a mangled name, "(_Z...": it could not be demangled.
    Mangled,
    // No rule and no frame.
    None,
};

// A report that must come out: the statement of the source file that raises
// it is found by its text (the occurrence-th line holding the text).
struct Report {
    std::string_view kind;
    std::string_view file;
    std::string_view statement;
    int occurrence;
    std::string message;
    Trace trace = Trace::Frames;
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

constexpr std::string_view mainSource = "source/main.cpp";
constexpr std::string_view miscSource = "source/misc.cpp";
constexpr std::string_view errorsSource = "source/errors.cpp";

// Statements of the sources, each on the line of its throw.
constexpr std::string_view readStatement = "throw ErrnoException(\"Reading file '";
constexpr std::string_view invalidLoading = "throw Exception(\"invalid loading\")";
constexpr std::string_view positionStatement = "throw ErrnoException(\"Cannot get the read position of file '";
constexpr std::string_view seekEndStatement = "throw ErrnoException(\"Cannot move to the end of file '";
constexpr std::string_view seekBackStatement = "throw ErrnoException(\"Cannot move within file '";
constexpr std::string_view closeStatement = "throw ErrnoException(\"Cannot close file '";
constexpr std::string_view runOutOfMemory = "OutOfMemoryError failure;";
constexpr std::string_view mappingFailure = "throw OutOfMemoryError();";
// The first occurrence is in compiling a pattern, the second in matching.
constexpr std::string_view patternOutOfMemory = "throw OutOfMemoryError(message);";
constexpr std::string_view topLevelOutOfMemory = "endWithConverted(\"OutOfMemoryError\"";

const Report readFailed{"ErrnoException", mainSource, readStatement, 1,
                        "Reading file 'nn.bin' failed (Input/output error)"};
const Report shortRead{"Exception", mainSource, invalidLoading, 1, "invalid loading"};
const Report positionFailed{"ErrnoException", mainSource, positionStatement, 1,
                            "Cannot get the read position of file 'nn.bin' (Input/output error)"};
const Report seekEndFailed{"ErrnoException", mainSource, seekEndStatement, 1,
                           "Cannot move to the end of file 'nn.bin' (Input/output error)"};
const Report seekBackFailed{"ErrnoException", mainSource, seekBackStatement, 1,
                            "Cannot move within file 'nn.bin' (Input/output error)"};
const Report closeFailed{"ErrnoException", mainSource, closeStatement, 1,
                         "Cannot close file 'nn.bin' (Input/output error)"};
const Report allocationFailed{"OutOfMemoryError", mainSource, runOutOfMemory, 1, "Memory allocation failed"};
// The first occurrence is the calloc of a small block, the second the mmap
// of a large one.
const Report mappingFailed{"OutOfMemoryError", mainSource, mappingFailure, 2, "Memory allocation failed"};

Report closeFailedWith(Trace trace) {
    Report report = closeFailed;
    report.trace = trace;
    return report;
}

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

// Counted from the first piece of output, the allocations of the fixed
// position's reading are these (found by running malloc:1, malloc:2, ...):
// the 34th is the compiling of the first pattern, "\+?.", and the 36th the
// first match's memory. A change to the allocations before them moves them.
// Counted from the failed close (@fclose), the 7th allocation is the one of
// the symbols of the close failure's stack trace; the ones before it build
// the failure.
constexpr std::string_view compileAllocation = "malloc:34";
constexpr std::string_view matchAllocation = "malloc:36";
constexpr std::string_view traceSymbolsAllocation = "malloc:7@fclose";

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
    {"allocation in compiling a pattern", zero, std::string(compileAllocation), Run::Plain, 1, Output::Header,
     {{"OutOfMemoryError", miscSource, patternOutOfMemory, 1,
       "cannot compile the pattern '\\+?.': failed to allocate heap memory"}}},
    {"allocation in matching a pattern", zero, std::string(matchAllocation), Run::Plain, 1, Output::Header,
     {{"OutOfMemoryError", miscSource, patternOutOfMemory, 2, "pattern matching failed: no more memory"}}},

    // A report is written even when memory runs out while it is made.
    {"every allocation failing once the close has failed", zero, "fclose:1 malloc:1+@fclose", Run::Plain, 1,
     Output::Whole,
     {{"OutOfMemoryError", errorsSource, topLevelOutOfMemory, 1, "Memory allocation failed", Trace::None}}},
    {"allocation of the close report's symbols", zero, "fclose:1 " + std::string(traceSymbolsAllocation),
     Run::Plain, 1, Output::Whole, {closeFailedWith(Trace::Addresses)}},
    {"every demangling failing once the close has failed", zero, "fclose:1 realloc:1+@fclose", Run::Plain, 1,
     Output::Whole, {closeFailedWith(Trace::Mangled)}},

    {"memory limit below the parameter arrays", zero, "", Run::MemoryLimit, 1, Output::Nothing, {mappingFailed}},

    {"FIFO fed a short file", shortFile, "", Run::Fifo, 1, Output::Nothing, {shortRead}},
    {"FIFO fed a whole file", zero, "", Run::Fifo, 1, Output::Nothing,
     {{"ErrnoException", mainSource, positionStatement, 1,
       "Cannot get the read position of file 'nn.bin' (Illegal seek)"}}},

    {"one log: close after a complete run", zero, "fclose:1", Run::OneLog, 1, Output::Whole, {closeFailed}},
    {"one log: allocation in the run, then the close", zero, "malloc:1 fclose:1", Run::OneLog, 1, Output::Header,
     {allocationFailed, closeFailed}},

    {"standard output on /dev/full, close failing", zero, "fclose:1", Run::FullOutput, 1, Output::Nothing,
     {closeFailed}, "Flushing standard output failed (No space left on device)\n"},

    // Without a failure the closed pipe ends the process by SIGPIPE; after
    // one, the report comes out.
    {"standard output's reader gone", zero, "", Run::ClosedPipe, 128 + SIGPIPE, Output::Nothing, {}},
    {"standard output's reader gone, close failing", zero, "fclose:1", Run::ClosedPipe, 1, Output::Nothing,
     {closeFailed}, "Flushing standard output failed (Broken pipe)\n"},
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

std::string headlineOf(const Report& report) {
    const int line = sourceLine(report.file, report.statement, report.occurrence);
    return std::string(report.kind) + "@" + std::string(report.file) + "(" + std::to_string(line) +
           "): " + report.message;
}

// A report as written: its headline and the lines of its stack trace, none
// when it has no trace.
struct WrittenReport {
    std::string headline;
    std::vector<std::string> frames;
};

// The reports of a text, each a line feed, the headline, and optionally
// sixteen hyphens and one line or more, one per stack frame, every line
// ending with a line feed. Text that does not have that form is a failure of
// the test.
std::vector<WrittenReport> reportsOf(std::string_view text) {
    std::vector<WrittenReport> reports;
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
        if (text[at] != '\n' || (++at, !nextLine(headline))) {
            ADD_FAILURE() << "no report at byte " << start << " of:\n" << text;
            return reports;
        }
        WrittenReport& report = reports.emplace_back();
        report.headline = headline;
        if (at == text.size() || text[at] == '\n') {
            continue;
        }
        std::string_view line;
        if (!nextLine(line) || line != "----------------") {
            ADD_FAILURE() << "no rule of hyphens under " << headline << " in:\n" << text;
            return reports;
        }
        while (at < text.size() && text[at] != '\n') {
            if (!nextLine(line)) {
                ADD_FAILURE() << "unterminated stack frame line in:\n" << text;
                return reports;
            }
            report.frames.emplace_back(line);
        }
        if (report.frames.empty()) {
            ADD_FAILURE() << "no stack frame under " << headline << " in:\n" << text;
        }
    }
    return reports;
}

void expectTrace(const WrittenReport& report, Trace trace) {
    SCOPED_TRACE(report.headline);
    const auto isAddress = [](const std::string& frame) { return frame.starts_with("[0x") && frame.ends_with("]"); };
    const auto isMangled = [](const std::string& frame) { return frame.find("(_Z") != std::string::npos; };
    switch (trace) {
    case Trace::Frames:
        EXPECT_FALSE(report.frames.empty());
        break;
    case Trace::Addresses:
        EXPECT_FALSE(report.frames.empty());
        EXPECT_TRUE(std::all_of(report.frames.begin(), report.frames.end(), isAddress));
        break;
    case Trace::Mangled:
        EXPECT_TRUE(std::any_of(report.frames.begin(), report.frames.end(), isMangled));
        break;
    case Trace::None:
        EXPECT_TRUE(report.frames.empty());
        break;
    }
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
        // The time limit covers the opening of the FIFO too: a program that
        // never opens it cannot leave the writer blocked.
        return "mkfifo nn.bin && { timeout 60 sh -c 'exec cat network.bin > nn.bin' 2> writer.txt & } && " + run +
               "; status=$?; wait; exit $status";
    case Run::OneLog:
        return run + " > log 2>&1";
    case Run::FullOutput:
        return run + " > /dev/full";
    case Run::ClosedPipe:
        // Descriptor 3 opens the FIFO for reading and writing, so that
        // descriptor 4 opens it for writing at once; closing 3 leaves the
        // pipe without a reader.
        return "mkfifo pipe && exec 3<>pipe 4>pipe 3<&- && " + run + " >&4 4>&-";
    }
    return run;
}

TEST(FaultTable, EveryCaseGivesItsStatusOutputAndReports) {
    ScratchDirectory scratch;
    std::map<std::vector<std::string>, std::filesystem::path> networks;
    int number = 0;
    for (const FaultCase& c : faultCases) {
        SCOPED_TRACE(std::string(c.name) + " (HALFKP_FAULTS=\"" + c.faults + "\")");
        if (c.run == Run::FullOutput && access("/dev/full", W_OK) != 0) {
            ADD_FAILURE() << "/dev/full cannot be written here";
            continue;
        }
        const std::filesystem::path dir = scratch / ("case-" + std::to_string(++number));
        std::filesystem::create_directory(dir);

        // The program only reads the file, so each kind of network is written
        // once and linked into the cases that run on it.
        auto& network = networks[c.network];
        if (network.empty()) {
            network = scratch / ("network-" + std::to_string(networks.size()) + ".bin");
            std::vector<std::string> arguments = {network.string()};
            arguments.insert(arguments.end(), c.network.begin(), c.network.end());
            const RunResult made = runCommand(scratch.path(), MAKE_NETWORK_PATH, arguments);
            ASSERT_EQ(made.status, 0) << made.err;
        }
        std::filesystem::create_hard_link(network, dir / (c.run == Run::Fifo ? "network.bin" : "nn.bin"));

        const RunResult run = runShell(dir, commandFor(c, FAULT_INJECT_PATH));
        // The first case has no fault. When the program cannot even start
        // with the library, though it runs without it, the library is what
        // this build cannot take: a runtime that must be loaded first, such
        // as AddressSanitizer's passed in through the compiler flags.
        if (number == 1 && run.status != 0 && run.out.empty() &&
            runCommand(dir, HALFKP_EVAL_PATH).status == 0) {
            GTEST_SKIP() << "the program does not start with the fault injection library: " << run.err;
        }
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

        const std::vector<WrittenReport> written = reportsOf(reports);
        std::vector<std::string> headlines;
        for (const WrittenReport& report : written) {
            headlines.push_back(report.headline);
        }
        std::vector<std::string> expected;
        for (const Report& report : c.reports) {
            expected.push_back(headlineOf(report));
        }
        EXPECT_EQ(headlines, expected) << "standard error:\n" << reports;
        for (std::size_t i = 0; i < written.size() && i < c.reports.size(); ++i) {
            expectTrace(written[i], c.reports[i].trace);
        }
    }
}

}  // namespace

#else

TEST(FaultTable, EveryCaseGivesItsStatusOutputAndReports) {
    GTEST_SKIP() << "no fault injection library in this build (the sanitizer and fuzz builds have none)";
}

#endif
