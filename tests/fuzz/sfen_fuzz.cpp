// Fuzz target: arbitrary bytes as SFEN text through the Position constructor,
// boardText and collectFeatures.
//
// Accepted outcomes of each step: it succeeds, or it throws one of the
// program's failure kinds (a Failure). Anything else escaping (another
// exception type), a crash or a sanitizer report is a finding. What succeeds
// must also keep its promises: every slot of a built position holds a piece
// of either player and of a kind that exists, in a hand, not in play or on a
// board square that no other slot holds; the diagram is 14 lines, each ending
// in a line feed; both feature lists are sorted and hold only columns of the
// weight table, 0 .. 81 * PIECE_CODES - 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "misc.hpp"

namespace {

constexpr std::int32_t FEATURE_LIMIT = 81 * PIECE_CODES;

void checkPosition(const Position& position) {
    std::array<bool, 81> taken{};
    for (const Piece& piece : position.pieces) {
        if ((piece.color != BLACK && piece.color != WHITE) || piece.type < PAWN || piece.type > PROMOTED_ROOK) {
            __builtin_trap();
        }
        if (piece.square == IN_HAND || piece.square == NOT_IN_PLAY) {
            // Only board squares hold promoted pieces.
            if (piece.type > KING) {
                __builtin_trap();
            }
            continue;
        }
        if (piece.square < 0 || piece.square > 80 || taken[static_cast<std::size_t>(piece.square)]) {
            __builtin_trap();
        }
        taken[static_cast<std::size_t>(piece.square)] = true;
    }
}

void checkFeatures(const FeatureList& features) {
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (features[i] < 0 || features[i] >= FEATURE_LIMIT) {
            __builtin_trap();
        }
        if (i > 0 && features[i - 1] > features[i]) {
            __builtin_trap();
        }
    }
}

void checkDiagram(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    if (lines != 14 || text.empty() || text.back() != '\n') {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sfen(reinterpret_cast<const char*>(data), size);

    Position position;
    try {
        position = Position(sfen);
    } catch (const Failure&) {
        return 0;
    }
    checkPosition(position);

    try {
        checkDiagram(boardText(position));
    } catch (const Failure&) {
    }

    try {
        // Filled with values no list can hold, so that an entry the
        // operation forgot to write shows up.
        FeatureList blackFeatures;
        FeatureList whiteFeatures;
        blackFeatures.fill(-1);
        whiteFeatures.fill(-1);
        collectFeatures(position, blackFeatures, whiteFeatures);
        checkFeatures(blackFeatures);
        checkFeatures(whiteFeatures);
    } catch (const Failure&) {
    }
    return 0;
}
