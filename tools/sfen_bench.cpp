// sfen-bench: times the SFEN reader (the Position constructor) on texts of
// about 100,000 characters of several shapes, each long in one field, and
// prints the median time of a reading per shape with its outcome (the kind of
// failure, or "read" for a text that reads).
//
// usage: sfen-bench [REPETITIONS]   (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors.hpp"
#include "misc.hpp"

namespace {

constexpr std::size_t LENGTH = 100000;

// The two kings, on squares 36 and 44.
const std::string kings = "4k4/9/9/9/9/9/9/9/4K4";

std::string repeat(const std::string& piece, std::size_t length) {
    std::string text;
    while (text.size() < length) {
        text += piece;
    }
    return text;
}

struct Shape {
    const char* name;
    std::string text;
};

std::vector<Shape> shapes() {
    return {
        {"hand: \"0P\" repeated", kings + " b " + repeat("0P", LENGTH)},
        {"hand: \"P\" and digits", kings + " b P" + repeat("7", LENGTH)},
        {"hand: zeros, then \"P\"", kings + " b " + repeat("0", LENGTH) + "P"},
        {"hand: \"1P\" repeated", kings + " b " + repeat("1P", LENGTH)},
        {"hand: kanji", kings + " b " + repeat("\xE6\xAD\xA9", LENGTH)},
        {"board: \"9\" repeated", repeat("9", LENGTH) + " b -"},
        {"board: \"1\" repeated", repeat("1", LENGTH) + " b -"},
        {"board: \"/\", then kings", repeat("/", LENGTH) + kings + " b -"},
        {"board: line feeds, then kings", repeat("\n", LENGTH) + kings + " b -"},
        {"board: kings, then kana", kings + repeat("\xE3\x81\x82", LENGTH) + " b -"},
        {"board: kings, then a bad byte", kings + repeat("a", LENGTH) + "\xFF b -"},
        {"blanks", repeat(" ", LENGTH)},
        {"move number", kings + " b - " + repeat("1", LENGTH)},
    };
}

// Reads the text once; gives the outcome.
std::string readOnce(const std::string& text) {
    try {
        const Position position(text);
        return "read";
    } catch (const Failure& failure) {
        return std::string(failure.kind());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
    if (repetitions <= 0) {
        std::fprintf(stderr, "usage: sfen-bench [REPETITIONS]\n");
        return 2;
    }
    std::printf("%-32s %9s %12s  %s\n", "shape", "bytes", "median ms", "outcome");
    for (const Shape& shape : shapes()) {
        std::vector<double> times;
        std::string outcome;
        for (int i = 0; i < repetitions; ++i) {
            const auto start = std::chrono::steady_clock::now();
            outcome = readOnce(shape.text);
            const auto end = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%-32s %9zu %12.3f  %s\n", shape.name, shape.text.size(), times[times.size() / 2],
                    outcome.c_str());
    }
    return 0;
}
