// The position model: piece kinds and colors, a position of 40 piece slots
// built from SFEN text, its Japanese board diagram and its two HalfKP
// feature lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Side of a piece or of the player to move.
enum Color : std::int32_t {
    BLACK = 0,  // the first player: upper-case letters and side "b" in SFEN
    WHITE = 1,  // the second player: lower-case letters and side "w"
    NONE = 2,   // no side: an empty square
};

// Piece kinds: the eight unpromoted kinds, the six promoted ones, no piece.
enum Type : std::int32_t {
    PAWN = 0,
    LANCE = 1,
    KNIGHT = 2,
    SILVER = 3,
    GOLD = 4,
    BISHOP = 5,
    ROOK = 6,
    KING = 7,
    PROMOTED_PAWN = 8,
    PROMOTED_LANCE = 9,
    PROMOTED_KNIGHT = 10,
    PROMOTED_SILVER = 11,
    PROMOTED_BISHOP = 12,
    PROMOTED_ROOK = 13,
    EMPTY = 14,
};

// Square values besides the board squares 0..80 (file index * 9 + rank index).
inline constexpr std::int32_t IN_HAND = -1;
inline constexpr std::int32_t NOT_IN_PLAY = -2;

// Feature codes per king square: hand codes 1..89, board codes 90..1547.
inline constexpr std::int32_t PIECE_CODES = 1548;
// Entries of one feature list: the 40 slots less the two kings.
inline constexpr std::size_t FEATURE_LIST_SIZE = 38;

using FeatureList = std::array<std::int32_t, FEATURE_LIST_SIZE>;

struct Piece {
    Color color = BLACK;
    Type type = PAWN;
    std::int32_t square = 0;

    bool operator==(const Piece&) const = default;
};

struct Position {
    std::array<Piece, 40> pieces{};
    Color sideToMove = BLACK;

    // All zero: 40 first-player pawns on square 0, the first player to move.
    Position() = default;
    // Reads SFEN text: board, side to move, pieces in hand; later fields are
    // ignored.
    explicit Position(std::string_view sfen);

    // A copy of the first piece in slot order on the square, or the empty
    // piece (NONE, EMPTY, NOT_IN_PLAY) when none stands there.
    Piece pieceOn(std::int32_t square) const;
};

// The unpromoted kind; fails with ArrayIndexError outside 0..14.
Type unpromote(Type kind);

// The member name of a kind, or "cast(Type)" and the number outside 0..14.
std::string typeName(Type kind);

// The 14-line board diagram with both hands.
std::string boardText(const Position& position);

// Fills the first player's and the second player's feature lists, each
// sorted ascending.
void collectFeatures(const Position& position, FeatureList& blackFeatures, FeatureList& whiteFeatures);
