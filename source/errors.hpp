// Failure kinds of the program, the checked-index helper that every
// bounds-checked access goes through, and the report of an uncaught failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// Base of every failure kind: a kind name, a message, the source location of
// the statement that raised it and the call stack captured at that moment.
class Failure : public std::exception {
public:
    Failure(std::string_view kind, std::string message, std::source_location where);

    const char* what() const noexcept override { return message_.c_str(); }
    std::string_view kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const char* file() const { return file_; }
    std::uint_least32_t line() const { return line_; }

    // The call stack where the failure was raised, innermost frame first.
    const std::vector<void*>& frames() const { return frames_; }

    // A further failure raised while this one travels up (closing a file,
    // say); it is reported after this one.
    void attach(std::exception_ptr further) { further_.push_back(std::move(further)); }
    const std::vector<std::exception_ptr>& further() const { return further_; }

private:
    std::string_view kind_;
    std::string message_;
    const char* file_;
    std::uint_least32_t line_;
    std::vector<void*> frames_;
    std::vector<std::exception_ptr> further_;
};

// The program's own failures.
struct Exception : Failure {
    explicit Exception(std::string message, std::source_location where = std::source_location::current()) : Failure("Exception", std::move(message), where) {}
};
// An index outside an array.
struct ArrayIndexError : Failure {
    ArrayIndexError(std::uint64_t index, std::uint64_t length, std::source_location where = std::source_location::current());
};
// A key missing from a map.
struct RangeError : Failure {
    explicit RangeError(std::string message = "Range violation", std::source_location where = std::source_location::current())
        : Failure("RangeError", std::move(message), where) {}
};
struct AssertError : Failure {
    explicit AssertError(std::string message = "Assertion failure", std::source_location where = std::source_location::current())
        : Failure("AssertError", std::move(message), where) {}
};
// Decimal text that is not a number.
struct ConvException : Failure {
    explicit ConvException(std::string message, std::source_location where = std::source_location::current()) : Failure("ConvException", std::move(message), where) {}
};
// Decimal text whose value does not fit the target type.
struct ConvOverflowException : Failure {
    explicit ConvOverflowException(std::string message, std::source_location where = std::source_location::current())
        : Failure("ConvOverflowException", std::move(message), where) {}
};
// A failed system call; the message ends with the system's error text in
// parentheses. Take errno into a variable right after the failing call and
// pass that: building the message allocates, and an allocation may change
// errno before an argument read later would see it.
struct ErrnoException : Failure {
    ErrnoException(std::string_view what, int error, std::source_location where = std::source_location::current());
    int error() const { return error_; }

private:
    int error_;
};
inline constexpr const char* outOfMemoryMessage = "Memory allocation failed";
struct OutOfMemoryError : Failure {
    explicit OutOfMemoryError(std::string message = outOfMemoryMessage, std::source_location where = std::source_location::current())
        : Failure("OutOfMemoryError", std::move(message), where) {}
};

// Tests an index against a length: the index is widened to 64 bits and
// compared without sign, so a negative index fails like one that is too large.
template <class Index>
std::size_t checkIndex(Index index, std::size_t length,
                       std::source_location where = std::source_location::current()) {
    const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(index));
    if (wide >= length) {
        throw ArrayIndexError(wide, length, where);
    }
    return static_cast<std::size_t>(wide);
}

// Bounds-checked element access for arrays, std::array, vectors and strings.
template <class Array, class Index>
decltype(auto) at(Array& array, Index index, std::source_location where = std::source_location::current()) {
    return array[checkIndex(index, std::size(array), where)];
}

// Writes the report of a failure, and of every further failure attached to
// it, to the given stream: a line feed, "Kind@file(line): message" (without
// ": message" when the message is empty), the stack trace under a line of
// sixteen hyphens, and a closing line feed. It builds no string, so that a
// failure is reported when memory has run out: a frame whose name cannot be
// demangled keeps its mangled name, and a trace whose symbols cannot be
// looked up shows the frames' addresses.
void reportFailure(const Failure& failure, std::FILE* stream) noexcept;

// Runs the program's body as the top level of the process. An uncaught
// failure gives status 1: standard output is flushed first, so that on a
// stream shared with standard error the output comes before the report, then
// the failure is reported on standard error. A std::bad_alloc becomes an
// OutOfMemoryError and any other std::exception an Exception. After a
// complete run standard output is flushed too. A failed flush is reported by
// a line of its own and gives status 1; before a report, a reader of
// standard output that has gone away makes the flush fail with EPIPE rather
// than end the process by SIGPIPE.
int runTopLevel(void (*body)());
