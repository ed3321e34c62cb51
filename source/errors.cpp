// The failure kinds' stack traces, the failure report and the top level.
#include "errors.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int maxFrames = 64;

// Turns one line of backtrace_symbols, "path/module(mangled+0x1f) [0x55...]",
// into "module(demangled+0x1f) [0x55...]": the module without its directory,
// so that no path of the machine shows in a report.
std::string frameText(const char* symbol) {
    std::string text = symbol;
    const auto open = text.find('(');
    const auto slash = text.rfind('/', open);
    if (slash != std::string::npos) {
        text.erase(0, slash + 1);
    }
    const auto nameStart = text.find('(');
    const auto nameEnd = text.find_first_of("+)", nameStart);
    if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd == nameStart + 1) {
        return text;
    }
    const std::string mangled = text.substr(nameStart + 1, nameEnd - nameStart - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) {
        text.replace(nameStart + 1, mangled.size(), demangled.get());
    }
    return text;
}

}  // namespace

Failure::Failure(std::string_view kind, std::string message, std::source_location where)
    : kind_(kind), message_(std::move(message)), file_(where.file_name()), line_(where.line()) {
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    // Frame 0 is this constructor; the trace starts with its caller.
    if (count > 1) {
        frames_.assign(frames + 1, frames + count);
    }
}

std::string Failure::headline() const {
    std::string text = std::string(kind_) + "@" + file_ + "(" + std::to_string(line_) + ")";
    if (!message_.empty()) {
        text += ": " + message_;
    }
    return text;
}

std::vector<std::string> Failure::traceLines() const {
    std::vector<std::string> lines;
    if (frames_.empty()) {
        return lines;
    }
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        backtrace_symbols(frames_.data(), static_cast<int>(frames_.size())), &std::free);
    if (!symbols) {
        return lines;
    }
    // The failure's own constructor, when it was not inlined, is no part of
    // the story.
    const std::string constructor = "(" + std::string(kind_) + "::" + std::string(kind_) + "(";
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        std::string line = frameText(symbols.get()[i]);
        if (lines.empty() && line.find(constructor) != std::string::npos) {
            continue;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

ArrayIndexError::ArrayIndexError(std::uint64_t index, std::uint64_t length, std::source_location where)
    : Failure("ArrayIndexError",
              "index " + std::to_string(index) + " is out of bounds for an array of length " +
                  std::to_string(length),
              where) {}

ErrnoException::ErrnoException(std::string_view what, int error, std::source_location where)
    : Failure("ErrnoException", std::string(what) + " (" + std::strerror(error) + ")", where), error_(error) {}

void reportFailure(const Failure& failure, std::FILE* stream) {
    std::string report = "\n";
    report += failure.headline();
    const auto trace = failure.traceLines();
    if (!trace.empty()) {
        report += "\n----------------";
        for (const auto& line : trace) {
            report += "\n";
            report += line;
        }
    }
    report += "\n";
    std::fwrite(report.data(), 1, report.size(), stream);
    for (const auto& further : failure.further()) {
        try {
            std::rethrow_exception(further);
        } catch (const Failure& next) {
            reportFailure(next, stream);
        }
    }
}

namespace {

// Flushes standard output. Gives 0, or the error of a flush that failed.
int flushOutput() {
    if (std::fflush(stdout) != 0) {
        const int error = errno;
        return error != 0 ? error : EIO;
    }
    return 0;
}

void reportFlushFailure(int error) {
    std::fprintf(stderr, "Flushing standard output failed (%s)\n", std::strerror(error));
}

// Ends a run that failed: the output written before the failure goes out
// first, then the report, then the flush's own failure if it had one.
int endWithFailure(const Failure& failure) {
    const int flushError = flushOutput();
    reportFailure(failure, stderr);
    if (flushError != 0) {
        reportFlushFailure(flushError);
    }
    return 1;
}

}  // namespace

int runTopLevel(void (*body)()) {
    try {
        body();
    } catch (const Failure& failure) {
        return endWithFailure(failure);
    } catch (const std::bad_alloc&) {
        // The run turns the standard library's allocation failures into
        // OutOfMemoryError on their way out; this catches one from outside it.
        return endWithFailure(OutOfMemoryError());
    } catch (const std::exception& failure) {
        return endWithFailure(Exception(failure.what()));
    }
    const int flushError = flushOutput();
    if (flushError != 0) {
        reportFlushFailure(flushError);
        return 1;
    }
    return 0;
}
