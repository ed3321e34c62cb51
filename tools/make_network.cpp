// make-network: writes a network file, valid or with a chosen defect.

#include "network_writer.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Printed after every usage error on standard error and before helpText for --help.
constexpr const char* usageLine =
    "usage: make-network OUTPUT [--seed N | --zero] [--version X] [--hash X] [--header1 X] [--header2 X]\n"
    "                    [--architecture TEXT] [--architecture-length N] [--truncate N | --extra N | --prefix N]\n"
    "       make-network --print-size [--seed N | --zero] [--architecture TEXT]\n";

constexpr const char* helpText =
    "\n"
    "Writes a network file to OUTPUT: pseudo-random parameters from a seed (seed 1 unless\n"
    "--seed or --zero is given) or, with --zero, all parameters zero. With --print-size it\n"
    "prints the size in bytes of the valid file that the other options describe instead\n"
    "(the architecture text's length counts) and writes no file.\n"
    "\n"
    "  --seed N                 parameters, header words and architecture text from seed N\n"
    "  --zero                   all parameters and header words zero, empty architecture text\n"
    "  --version X, --hash X, --header1 X, --header2 X\n"
    "                           override that header word\n"
    "  --architecture TEXT      override the architecture text\n"
    "  --architecture-length N  write N as the length word, whatever the text's length\n"
    "  --truncate N             drop the last N bytes\n"
    "  --extra N                append N zero bytes\n"
    "  --prefix N               write only the first N bytes\n"
    "  --print-size             print the valid file's size and write nothing; OUTPUT may be\n"
    "                           left out, and --truncate, --extra and --prefix do not go with it\n"
    "\n"
    "Numbers are decimal, or hexadecimal with 0x (a leading 0 alone means octal).\n";

// Not derived from std::exception, so main catches it on its own path, which adds the usage line
// and exits with 2.
class UsageError {
public:
    explicit UsageError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Parses with base 0, so "0x1f" gives 31, "010" gives 8 and "10" gives 10. max lets each option
// apply its own field width.
std::uint64_t parseNumber(std::string_view option, const char* text, std::uint64_t max) {
    // strtoull would skip blanks and accept a sign (negating the value), so
    // the text has to start with a digit.
    if (*text < '0' || *text > '9') {
        throw UsageError(std::string(option) + ": not a number: '" + text + "'");
    }
    // strtoull reports overflow only through errno, so errno is cleared first for the check below.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // Rejects trailing text such as "12k" or "0x", where parsing stops before the end.
    if (*end != '\0') {
        throw UsageError(std::string(option) + ": not a number: '" + text + "'");
    }
    // ERANGE covers values beyond 64 bits; max covers, for example, "4294967296" given to a 32-bit
    // header word.
    if (errno == ERANGE || value > max) {
        throw UsageError(std::string(option) + ": out of range: '" + text + "'");
    }
    return value;
}

struct Options {
    std::string output;
    bool zero = false;
    bool printSize = false;
    std::uint64_t seed = 1;
    // Each optional is filled only when its option is given, so run() overrides only those fields
    // of the generated image.
    std::optional<std::uint32_t> version, hash, header1, header2;
    std::optional<std::string> architecture;
    std::optional<std::uint32_t> architectureLength;
    std::optional<std::uint64_t> truncate, extra, prefix;
};

// Returns nullopt when --help was asked for.
std::optional<Options> parseArguments(int argc, char** argv) {
    constexpr std::uint64_t u32Max = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t u64Max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto i64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

    Options options;
    // Every dash option is recorded, so any repeated one, even --zero, is a usage error.
    std::set<std::string_view> seen;
    bool haveOutput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --help is recognised only where an option is expected; as the value of another option it
        // is taken as that value.
        if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        }
        // Any word not starting with '-', and a lone "-", is the OUTPUT path.
        if (arg.size() < 2 || arg[0] != '-') {
            if (haveOutput) {
                throw UsageError("more than one OUTPUT: '" + std::string(arg) + "'");
            }
            options.output = arg;
            haveOutput = true;
            continue;
        }
        if (!seen.insert(arg).second) {
            throw UsageError(std::string(arg) + " given twice");
        }
        if (arg == "--zero") {
            options.zero = true;
            continue;
        }
        if (arg == "--print-size") {
            options.printSize = true;
            continue;
        }
        // Every remaining option needs a value, so the next word is consumed even if it starts
        // with '-'.
        if (i + 1 >= argc) {
            throw UsageError(std::string(arg) + ": value missing");
        }
        const char* value = argv[++i];
        if (arg == "--seed") {
            options.seed = parseNumber(arg, value, u64Max);
        } else if (arg == "--version") {
            options.version = static_cast<std::uint32_t>(parseNumber(arg, value, u32Max));
        } else if (arg == "--hash") {
            options.hash = static_cast<std::uint32_t>(parseNumber(arg, value, u32Max));
        } else if (arg == "--header1") {
            options.header1 = static_cast<std::uint32_t>(parseNumber(arg, value, u32Max));
        } else if (arg == "--header2") {
            options.header2 = static_cast<std::uint32_t>(parseNumber(arg, value, u32Max));
        } else if (arg == "--architecture") {
            options.architecture = value;
        } else if (arg == "--architecture-length") {
            options.architectureLength = static_cast<std::uint32_t>(parseNumber(arg, value, u32Max));
        } else if (arg == "--truncate") {
            options.truncate = parseNumber(arg, value, u64Max);
        } else if (arg == "--extra") {
            // The limit is the int64 maximum because run() passes the count as a signed size
            // change.
            options.extra = parseNumber(arg, value, i64Max);
        } else if (arg == "--prefix") {
            options.prefix = parseNumber(arg, value, u64Max);
        } else {
            throw UsageError("unknown option: '" + std::string(arg) + "'");
        }
    }

    if (!haveOutput && !options.printSize) {
        throw UsageError("OUTPUT missing");
    }
    // seen is consulted because seed defaults to 1, and a given --seed 1 could not otherwise be
    // told apart.
    if (options.zero && seen.count("--seed") != 0) {
        throw UsageError("--seed and --zero exclude each other");
    }
    if (int(options.truncate.has_value()) + int(options.extra.has_value()) + int(options.prefix.has_value()) > 1) {
        throw UsageError("--truncate, --extra and --prefix exclude each other");
    }
    // The printed size is that of a valid file, so size-changing options are rejected here rather
    // than ignored.
    if (options.printSize && (options.truncate || options.extra || options.prefix)) {
        throw UsageError("--print-size tells the size of a valid file: no --truncate, --extra or --prefix");
    }
    return options;
}

// The size of the valid file: only the architecture text's length counts.
// No image is made, so that a seeded one is not generated for nothing.
int printSize(const Options& options) {
    // The text is chosen with the same precedence run() uses: an explicit text, then empty for
    // --zero, then the seeded text.
    const std::string text = options.architecture ? *options.architecture
                             : options.zero       ? std::string()
                                                  : seededArchitecture(options.seed);
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("architecture text longer than 4294967295 bytes");
    }
    const std::uint64_t size = networkFileSize(static_cast<std::uint32_t>(text.size()));
    // A failed write or flush turns into an exception, so main exits with 1 instead of 0.
    if (std::printf("%llu\n", static_cast<unsigned long long>(size)) < 0 || std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write to standard output");
    }
    return 0;
}

int run(const Options& options) {
    if (options.printSize) {
        return printSize(options);
    }
    NetworkImage image = options.zero ? zeroNetwork() : seededNetwork(options.seed);
    if (options.version) image.version = *options.version;
    if (options.hash) image.hash = *options.hash;
    if (options.header1) image.header1 = *options.header1;
    if (options.header2) image.header2 = *options.header2;
    if (options.architecture) image.architecture = *options.architecture;
    // The optional is copied as a whole, so the writer falls back to the real text length when no
    // override was given.
    image.architectureLength = options.architectureLength;

    const std::uint64_t fullSize = networkFileSize(static_cast<std::uint32_t>(image.architecture.size()));
    std::int64_t sizeChange = 0;
    if (options.truncate) {
        // Equal to the size is allowed and yields an empty file.
        if (*options.truncate > fullSize) {
            throw UsageError("--truncate " + std::to_string(*options.truncate) + " is more than the file's " +
                             std::to_string(fullSize) + " bytes");
        }
        sizeChange = -static_cast<std::int64_t>(*options.truncate);
    } else if (options.prefix) {
        if (*options.prefix > fullSize) {
            throw UsageError("--prefix " + std::to_string(*options.prefix) + " is more than the file's " +
                             std::to_string(fullSize) + " bytes");
        }
        // Example: a 1000-byte file with --prefix 10 gives sizeChange -990, leaving the writer a
        // budget of 10 bytes.
        sizeChange = static_cast<std::int64_t>(*options.prefix) - static_cast<std::int64_t>(fullSize);
    } else if (options.extra) {
        sizeChange = static_cast<std::int64_t>(*options.extra);
    }

    writeNetwork(image, options.output, sizeChange);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<Options> options = parseArguments(argc, argv);
        if (!options) {
            std::fputs(usageLine, stdout);
            std::fputs(helpText, stdout);
            return 0;
        }
        return run(*options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "make-network: %s\n", error.message().c_str());
        std::fputs(usageLine, stderr);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-network: %s\n", error.what());
        return 1;
    }
}
