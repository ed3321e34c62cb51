// The failure kinds' stack traces, the failure report and the top level.
#include "errors.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int maxFrames = 64;

// An empty view may have no storage at all, and fwrite wants a pointer.
void writeText(std::FILE* stream, std::string_view text) {
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
}

// True when a function name is that of the kind's constructor, "Kind::Kind(...)".
bool isConstructorOf(std::string_view name, std::string_view kind) {
    if (!name.starts_with(kind)) {
        return false;
    }
    name.remove_prefix(kind.size());
    if (!name.starts_with("::")) {
        return false;
    }
    name.remove_prefix(2);
    return name.starts_with(kind) && name.substr(kind.size()).starts_with("(");
}

// One line of backtrace_symbols, "path/module(mangled+0x1f) [0x55...]", in
// three parts, so that it can be written as "module(demangled+0x1f)
// [0x55...]": the module without its directory, so that no path of the
// machine shows in a report. A line without a function name is all head.
struct SymbolParts {
    std::string_view head;  // "module(", or the whole line
    std::string_view name;  // "mangled"
    std::string_view tail;  // "+0x1f) [0x55...]"
};

SymbolParts symbolParts(std::string_view symbol) {
    const auto open = symbol.find('(');
    const auto slash = symbol.rfind('/', open);
    if (slash != std::string_view::npos) {
        symbol.remove_prefix(slash + 1);
    }
    const auto nameStart = symbol.find('(');
    const auto nameEnd = symbol.find_first_of("+)", nameStart);
    if (nameStart == std::string_view::npos || nameEnd == std::string_view::npos || nameEnd == nameStart + 1) {
        return {symbol, {}, {}};
    }
    return {symbol.substr(0, nameStart + 1), symbol.substr(nameStart + 1, nameEnd - nameStart - 1),
            symbol.substr(nameEnd)};
}

// The demangled form of a symbol's name, or nullptr when it has none or
// memory for it is lacking; the caller frees it. The name is ended in place
// for the demangler, and the symbol restored.
char* demangle(char* symbol, const SymbolParts& parts) {
    char* end = symbol + (parts.tail.data() - symbol);
    const char saved = *end;
    *end = '\0';
    int status = 0;
    char* demangled = abi::__cxa_demangle(parts.name.data(), nullptr, nullptr, &status);
    *end = saved;
    return status == 0 ? demangled : nullptr;
}

// The stack trace of a report: the rule of sixteen hyphens before the first
// frame, then each frame on a line of its own. The failure's own
// constructor, when it was not inlined, is no part of the story.
void writeTrace(const Failure& failure, std::FILE* stream) {
    const auto& frames = failure.frames();
    bool written = false;
    auto startLine = [&] {
        writeText(stream, written ? "\n" : "\n----------------\n");
        written = true;
    };
    // One allocation for all the frames' texts.
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        frames.empty() ? nullptr : backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
    if (!symbols) {
        for (void* frame : frames) {
            startLine();
            std::fprintf(stream, "[%p]", frame);
        }
        return;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char* symbol = symbols.get()[i];
        const SymbolParts parts = symbolParts(symbol);
        std::unique_ptr<char, decltype(&std::free)> demangled(
            parts.name.empty() ? nullptr : demangle(symbol, parts), &std::free);
        const std::string_view name = demangled ? std::string_view(demangled.get()) : parts.name;
        if (!written && isConstructorOf(name, failure.kind())) {
            continue;
        }
        startLine();
        writeText(stream, parts.head);
        writeText(stream, name);
        writeText(stream, parts.tail);
    }
}

// The line feed that opens a report, and the headline: "Kind@file(line)",
// then ": message" unless the message is empty.
void writeHeadline(std::FILE* stream, std::string_view kind, const char* file, std::uint_least32_t line,
                   std::string_view message) {
    writeText(stream, "\n");
    writeText(stream, kind);
    std::fprintf(stream, "@%s(%lu)", file, static_cast<unsigned long>(line));
    if (!message.empty()) {
        writeText(stream, ": ");
        writeText(stream, message);
    }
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

ArrayIndexError::ArrayIndexError(std::uint64_t index, std::uint64_t length, std::source_location where)
    : Failure("ArrayIndexError",
              "index " + std::to_string(index) + " is out of bounds for an array of length " +
                  std::to_string(length),
              where) {}

ErrnoException::ErrnoException(std::string_view what, int error, std::source_location where)
    : Failure("ErrnoException", std::string(what) + " (" + std::strerror(error) + ")", where), error_(error) {}

void reportFailure(const Failure& failure, std::FILE* stream) noexcept {
    writeHeadline(stream, failure.kind(), failure.file(), failure.line(), failure.message());
    writeTrace(failure, stream);
    writeText(stream, "\n");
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
// first, then the report that writeReport writes, then the flush's own
// failure if it had one. A failure has happened and its report must come
// out, so a reader of standard output that has gone away makes the flush
// fail with EPIPE instead of ending the process by SIGPIPE. SIGPIPE stays
// ignored to the end: the C library flushes what is left when the process
// exits and would meet the closed pipe again.
template <class WriteReport>
int endWithReport(WriteReport writeReport) noexcept {
    std::signal(SIGPIPE, SIG_IGN);
    const int flushError = flushOutput();
    writeReport();
    if (flushError != 0) {
        reportFlushFailure(flushError);
    }
    return 1;
}

int endWithFailure(const Failure& failure) noexcept {
    return endWithReport([&] { reportFailure(failure, stderr); });
}

// Ends a run by a failure that the top level makes of a standard library
// exception. Building it takes memory, which may be what has run out; then
// its report is written from its parts, without a trace.
int endWithConverted(std::string_view kind, const char* message, std::source_location where) noexcept {
    try {
        return endWithFailure(Failure(kind, message, where));
    } catch (const std::bad_alloc&) {
        return endWithReport([&] {
            writeHeadline(stderr, kind, where.file_name(), where.line(), message);
            writeText(stderr, "\n");
        });
    }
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
        return endWithConverted("OutOfMemoryError", outOfMemoryMessage, std::source_location::current());
    } catch (const std::exception& failure) {
        return endWithConverted("Exception", failure.what(), std::source_location::current());
    }
    const int flushError = flushOutput();
    if (flushError != 0) {
        reportFlushFailure(flushError);
        return 1;
    }
    return 0;
}
