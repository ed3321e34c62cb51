// Helpers shared by the tests: a scratch directory, reading a file, running a
// program through the shell, and expecting a failure of the program's kinds.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "errors.hpp"

// A fresh directory for one test, removed when the test ends.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("halfkp-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The whole content of a file, byte for byte. A file that cannot be opened
// throws, which fails the test that asked.
// Network files are 64 MB: the content comes in one read of the file's size.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.gcount() != static_cast<std::streamsize>(content.size())) {
        throw std::runtime_error("short read of " + path.string());
    }
    return content;
}

// A word for the POSIX shell, in single quotes: it stays one word whatever
// it holds (blanks, quotes, "$", line feeds).
inline std::string shellQuote(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

struct RunResult {
    int status = -1;  // the exit status; 128 + the signal number when a signal ended the command
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a command line with /bin/sh in the directory, standard input from
// /dev/null; standard output and standard error are captured in the files
// stdout.txt and stderr.txt of the directory and read back. A command line
// that redirects a stream itself leaves that file empty. Quote every word
// that comes from outside with shellQuote.
inline RunResult runShell(const std::filesystem::path& dir, const std::string& commandLine) {
    const auto outPath = dir / "stdout.txt";
    const auto errPath = dir / "stderr.txt";
    const std::string command = "cd " + shellQuote(dir.string()) + " && { " + commandLine + "\n} > " +
                                shellQuote(outPath.string()) + " 2> " + shellQuote(errPath.string()) +
                                " < /dev/null";
    const int raw = std::system(command.c_str());
    RunResult result;
    if (raw != -1 && WIFEXITED(raw)) {
        result.status = WEXITSTATUS(raw);
    } else if (raw != -1 && WIFSIGNALED(raw)) {
        result.status = 128 + WTERMSIG(raw);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// The command line that runs a program with its arguments, every word quoted.
inline std::string commandLine(std::string_view program, const std::vector<std::string>& arguments = {}) {
    std::string line = shellQuote(program);
    for (const std::string& argument : arguments) {
        line += " " + shellQuote(argument);
    }
    return line;
}

// Runs a program with its arguments in the directory (see runShell).
inline RunResult runCommand(const std::filesystem::path& dir, std::string_view program,
                            const std::vector<std::string>& arguments = {}) {
    return runShell(dir, commandLine(program, arguments));
}

// The number of the occurrence-th line of a text that holds the statement,
// or 0 when there is none.
inline int lineOf(std::string_view text, std::string_view statement, int occurrence = 1) {
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ++number;
        if (text.substr(start, end - start).find(statement) != std::string_view::npos && --occurrence == 0) {
            return number;
        }
        start = end + 1;
    }
    return 0;
}

// The line of a source file of the project (such as "source/misc.cpp") that
// holds the statement; a statement that is not there fails the test.
inline int sourceLine(std::string_view file, std::string_view statement, int occurrence = 1) {
    const std::string text = readFile(std::filesystem::path(HALFKP_SOURCE_DIR) / file);
    const int line = lineOf(text, statement, occurrence);
    if (line == 0) {
        ADD_FAILURE() << file << " has no occurrence " << occurrence << " of: " << statement;
    }
    return line;
}

// The failure that a piece of code must raise: its kind, its exact message
// and the source file of the statement that raises it; with a statement, the
// failure's line must be the line of the file that holds it.
struct ExpectedFailure {
    std::string_view kind;
    std::string message;
    std::string_view file;
    std::string_view statement = {};
};

// Runs body and checks that it raises a Failure of the expected kind, message
// and source file. Wrap a call in SCOPED_TRACE to name the case.
template <class Body>
void expectFailure(Body&& body, const ExpectedFailure& expected) {
    try {
        body();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), expected.kind);
        EXPECT_EQ(failure.message(), expected.message);
        EXPECT_STREQ(failure.file(), std::string(expected.file).c_str());
        if (!expected.statement.empty()) {
            EXPECT_EQ(failure.line(), static_cast<std::uint_least32_t>(sourceLine(expected.file, expected.statement)))
                << "the failure is not located at: " << expected.statement;
        }
        return;
    }
    ADD_FAILURE() << "no failure; expected " << expected.kind << ": " << expected.message;
}

#ifdef HALFKP_EVAL_PATH
// Runs the built program in the directory with the given arguments.
inline RunResult runEvaluator(const ScratchDirectory& dir, const std::vector<std::string>& arguments = {}) {
    return runCommand(dir.path(), HALFKP_EVAL_PATH, arguments);
}
#endif
