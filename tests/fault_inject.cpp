// A preload library that makes one chosen call of a C library function fail,
// for running the built program through failures that a real file or a real
// machine gives only rarely:
//
//     HALFKP_FAULTS="fread:1 fclose:1" LD_PRELOAD=.../libfault-inject.so halfkp-eval
//
// HALFKP_FAULTS holds entries NAME:N separated by blanks; the Nth call (from
// 1) of that function fails, every other call goes to the real function.
// NAME:N+ makes the Nth call and every later one fail. A suffix @OTHER counts
// the calls only from the moment OTHER's entry has made a call fail:
// "fclose:1 malloc:3@fclose" fails the third allocation after the failed
// close. One entry per name; a malformed entry or an unknown name ends the
// process with status 125 and a message on standard error.
//
//   fread   reads nothing, sets errno to EIO and the stream's error
//           indicator (ferror is true afterwards), returns 0.
//           __fread_chk, which a fortified build calls instead, counts as
//           fread.
//   ftello  returns -1 with errno EIO (ftello64 counts as ftello).
//   fseeko  returns -1 with errno EIO without moving (fseeko64 counts as
//           fseeko).
//   fclose  closes the stream for real, then returns EOF with errno EIO.
//   malloc  returns NULL with errno ENOMEM. Without @OTHER, calls are
//           counted only from the moment the first fwrite to standard output
//           has returned: the C library allocates the buffer of standard
//           output inside that fwrite, and whatever the loader and the start
//           of the process allocate stays out of the count. malloc:1 is thus
//           the first allocation after the first piece of output.
//   realloc returns NULL with errno ENOMEM and leaves the block as it was;
//           counted like malloc. The demangler grows its text with it.
//
// The library must not be combined with AddressSanitizer, which replaces
// malloc itself and has to come first in the list of loaded libraries.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>

extern "C" {
// glibc's own allocator, which malloc forwards to: dlsym may allocate, so
// the real malloc cannot be looked up through it.
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
// The checked fread of a fortified build (declared by <stdio.h> only there).
std::size_t __fread_chk(void* __restrict buffer, std::size_t bufferSize, std::size_t size, std::size_t count,
                        FILE* __restrict stream);
}

namespace {

enum Function { FREAD, FTELLO, FSEEKO, FCLOSE, MALLOC, REALLOC, FUNCTION_COUNT };

constexpr const char* functionNames[FUNCTION_COUNT] = {"fread", "ftello", "fseeko", "fclose", "malloc", "realloc"};

struct Fault {
    unsigned long failingCall = 0;  // 0: no call fails
    bool everyLater = false;        // N+: every call from the Nth on fails
    int origin = -1;                // @OTHER: counted once OTHER has failed
    unsigned long calls = 0;
    bool fired = false;             // a call has failed
};

Fault faults[FUNCTION_COUNT];
bool faultsRead = false;
// Set once the first fwrite to standard output has returned.
bool countingMallocs = false;

[[noreturn]] void die(const char* what, const char* detail, std::size_t detailLength) {
    const char* prefix = "fault injection: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, strlen(prefix));
    ignored = write(STDERR_FILENO, what, strlen(what));
    ignored = write(STDERR_FILENO, detail, detailLength);
    ignored = write(STDERR_FILENO, "\n", 1);
    static_cast<void>(ignored);
    _exit(125);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The function of that name, or FUNCTION_COUNT.
int functionNamed(const char* name, std::size_t length) {
    int function = 0;
    while (function < FUNCTION_COUNT &&
           (strlen(functionNames[function]) != length || memcmp(functionNames[function], name, length) != 0)) {
        ++function;
    }
    return function;
}

// Reads HALFKP_FAULTS once, without allocating (malloc may be the caller).
void readFaults() {
    if (faultsRead) {
        return;
    }
    faultsRead = true;
    const char* text = getenv("HALFKP_FAULTS");
    if (text == nullptr) {
        return;
    }
    while (*text != '\0') {
        if (isBlank(*text)) {
            ++text;
            continue;
        }
        const char* entry = text;
        while (*text != '\0' && !isBlank(*text)) {
            ++text;
        }
        const auto entryLength = static_cast<std::size_t>(text - entry);
        const char* colon = static_cast<const char*>(memchr(entry, ':', entryLength));
        if (colon == nullptr || colon + 1 == text) {
            die("HALFKP_FAULTS: an entry is not NAME:N[+][@OTHER]: ", entry, entryLength);
        }
        const auto nameLength = static_cast<std::size_t>(colon - entry);
        const int function = functionNamed(entry, nameLength);
        if (function == FUNCTION_COUNT) {
            die("HALFKP_FAULTS: no such function (fread, ftello, fseeko, fclose, malloc, realloc): ", entry,
                entryLength);
        }
        const char* at = static_cast<const char*>(memchr(colon, '@', static_cast<std::size_t>(text - colon)));
        const char* numberEnd = at != nullptr ? at : text;
        Fault& fault = faults[function];
        if (fault.failingCall != 0) {
            die("HALFKP_FAULTS: a function is named twice: ", entry, entryLength);
        }
        if (numberEnd != colon + 1 && numberEnd[-1] == '+') {
            fault.everyLater = true;
            --numberEnd;
        }
        unsigned long call = 0;
        for (const char* digit = colon + 1; digit != numberEnd; ++digit) {
            if (*digit < '0' || *digit > '9' || call > 1'000'000'000) {
                die("HALFKP_FAULTS: the call number is not a positive number: ", entry, entryLength);
            }
            call = call * 10 + static_cast<unsigned long>(*digit - '0');
        }
        if (call == 0) {
            die("HALFKP_FAULTS: the call number is not a positive number: ", entry, entryLength);
        }
        fault.failingCall = call;
        if (at != nullptr) {
            fault.origin = functionNamed(at + 1, static_cast<std::size_t>(text - at - 1));
            if (fault.origin == FUNCTION_COUNT || fault.origin == function) {
                die("HALFKP_FAULTS: @ names no other function: ", entry, entryLength);
            }
        }
    }
}

// Counts a call of the function; true when it is the one that fails.
bool failsNow(Function function) {
    readFaults();
    Fault& fault = faults[function];
    if (fault.failingCall == 0 || (fault.origin >= 0 && !faults[fault.origin].fired)) {
        return false;
    }
    ++fault.calls;
    const bool fails = fault.calls == fault.failingCall || (fault.everyLater && fault.calls > fault.failingCall);
    fault.fired = fault.fired || fails;
    return fails;
}

// Allocations are counted from the first output, or from their origin.
bool allocationFailsNow(Function function) {
    readFaults();
    return (countingMallocs || faults[function].origin >= 0) && failsNow(function);
}

// The next definition of a function after this library's: the C library's.
template <class Pointer>
Pointer nextDefinition(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        die("cannot find the real ", name, strlen(name));
    }
    return reinterpret_cast<Pointer>(symbol);
}

#define REAL(name) (nextDefinition<decltype(&::name)>(#name))

std::size_t failRead(FILE* stream) {
    stream->_flags |= _IO_ERR_SEEN;
    errno = EIO;
    return 0;
}

}  // namespace

extern "C" {

std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
    if (failsNow(FREAD)) {
        return failRead(stream);
    }
    static const auto real = REAL(fread);
    return real(buffer, size, count, stream);
}

std::size_t __fread_chk(void* __restrict buffer, std::size_t bufferSize, std::size_t size, std::size_t count,
                        FILE* __restrict stream) {
    if (failsNow(FREAD)) {
        return failRead(stream);
    }
    static const auto real = REAL(__fread_chk);
    return real(buffer, bufferSize, size, count, stream);
}

off_t ftello(FILE* stream) {
    if (failsNow(FTELLO)) {
        errno = EIO;
        return -1;
    }
    static const auto real = REAL(ftello);
    return real(stream);
}

off64_t ftello64(FILE* stream) {
    if (failsNow(FTELLO)) {
        errno = EIO;
        return -1;
    }
    static const auto real = REAL(ftello64);
    return real(stream);
}

int fseeko(FILE* stream, off_t offset, int whence) {
    if (failsNow(FSEEKO)) {
        errno = EIO;
        return -1;
    }
    static const auto real = REAL(fseeko);
    return real(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence) {
    if (failsNow(FSEEKO)) {
        errno = EIO;
        return -1;
    }
    static const auto real = REAL(fseeko64);
    return real(stream, offset, whence);
}

int fclose(FILE* stream) {
    static const auto real = REAL(fclose);
    if (failsNow(FCLOSE)) {
        real(stream);
        errno = EIO;
        return EOF;
    }
    return real(stream);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
    static const auto real = REAL(fwrite);
    const std::size_t written = real(data, size, count, stream);
    if (stream == stdout) {
        countingMallocs = true;
    }
    return written;
}

void* malloc(std::size_t size) noexcept {
    if (allocationFailsNow(MALLOC)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* realloc(void* block, std::size_t size) noexcept {
    if (allocationFailsNow(REALLOC)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

}  // extern "C"
