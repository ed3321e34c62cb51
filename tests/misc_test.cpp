// The position model: types, SFEN reader, slots, diagram, feature lists.
#include "misc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "fixed_position.hpp"
#include "test_support.hpp"

// Readable pieces in assertion messages.
static void PrintTo(const Piece& piece, std::ostream* out) {
    *out << "{color " << static_cast<int>(piece.color) << ", " << typeName(piece.type) << ", square " << piece.square
         << "}";
}

namespace {

constexpr std::string_view fixedSfen = fixedPositionSfen;
constexpr std::string_view startBoard = "lnsgkgsnl/1r5b1/ppppppppp/9/9/9/PPPPPPPPP/1B5R1/LNSGKGSNL";
// The second player's king on square 36 (file 5, rank 1), the first
// player's on square 44 (file 5, rank 9).
constexpr std::string_view kingsBoard = "4k4/9/9/9/9/9/9/9/4K4";

constexpr Piece emptyPiece{NONE, EMPTY, NOT_IN_PLAY};

std::string sfen(std::string_view board, std::string_view rest) { return std::string(board) + " " + std::string(rest); }

// The failures of the position model, all raised in source/misc.cpp.
ExpectedFailure indexError(std::uint64_t index, std::uint64_t length) {
    return {"ArrayIndexError",
            "index " + std::to_string(index) + " is out of bounds for an array of length " + std::to_string(length),
            "source/misc.cpp"};
}
// A token that the token table does not hold fails at the reader's statement
// that looks it up, not inside the lookup helper.
ExpectedFailure boardTokenMissing() {
    return {"RangeError", "Range violation", "source/misc.cpp", "lookup(sfenTokens, boardToken.group(0))"};
}
ExpectedFailure handTokenMissing() {
    return {"RangeError", "Range violation", "source/misc.cpp", "lookup(sfenTokens, handEntry.group(2))"};
}
ExpectedFailure exception(std::string message) { return {"Exception", std::move(message), "source/misc.cpp"}; }
ExpectedFailure tooMany(std::string_view kind, std::string_view text) {
    return exception("too many " + std::string(kind) + " in '" + std::string(text) + "'.");
}

// The slots before any SFEN text is read.
std::array<Piece, 40> roster() {
    const struct {
        int first;
        int last;
        Color color;
        Type type;
    } rows[] = {
        {0, 0, BLACK, KING},      {1, 1, WHITE, KING},      {2, 2, BLACK, ROOK},      {3, 3, WHITE, ROOK},
        {4, 4, BLACK, BISHOP},    {5, 5, WHITE, BISHOP},    {6, 7, BLACK, GOLD},      {8, 9, WHITE, GOLD},
        {10, 11, BLACK, SILVER},  {12, 13, WHITE, SILVER},  {14, 15, BLACK, KNIGHT},  {16, 17, WHITE, KNIGHT},
        {18, 19, BLACK, LANCE},   {20, 21, WHITE, LANCE},   {22, 30, BLACK, PAWN},    {31, 39, WHITE, PAWN},
    };
    std::array<Piece, 40> slots{};
    for (const auto& row : rows) {
        for (int slot = row.first; slot <= row.last; ++slot) {
            slots[slot] = {row.color, row.type, NOT_IN_PLAY};
        }
    }
    return slots;
}

// The roster with some slots filled.
std::array<Piece, 40> rosterWith(std::initializer_list<std::pair<int, Piece>> filled) {
    auto slots = roster();
    for (const auto& [slot, piece] : filled) {
        slots[slot] = piece;
    }
    return slots;
}

void expectSlots(const Position& position, const std::array<Piece, 40>& expected) {
    for (std::size_t slot = 0; slot < expected.size(); ++slot) {
        EXPECT_EQ(position.pieces[slot], expected[slot]) << "slot " << slot;
    }
}

// The slot of every piece of the fixed position: the board in the order of
// the text, then the hands, each piece in its own color's free slot of its
// unpromoted kind or else in the other color's.
const std::array<Piece, 40> fixedSlots{{
    {BLACK, KING, 70},           {WHITE, KING, 75},
    {BLACK, PROMOTED_ROOK, 55},  {WHITE, PROMOTED_ROOK, 16},
    {BLACK, BISHOP, 38},         {WHITE, BISHOP, IN_HAND},
    {BLACK, GOLD, 29},           {BLACK, GOLD, 22},
    {BLACK, GOLD, 52},           {WHITE, GOLD, IN_HAND},
    {BLACK, SILVER, 60},         {BLACK, SILVER, 61},
    {WHITE, SILVER, 57},         {BLACK, SILVER, IN_HAND},
    {BLACK, KNIGHT, 76},         {BLACK, KNIGHT, 71},
    {WHITE, KNIGHT, 67},         {WHITE, KNIGHT, IN_HAND},
    {BLACK, LANCE, 80},          {BLACK, LANCE, 8},
    {WHITE, LANCE, 0},           {WHITE, LANCE, 64},
    {BLACK, PAWN, 28},           {BLACK, PAWN, 49},
    {BLACK, PAWN, 77},           {BLACK, PAWN, 59},
    {BLACK, PAWN, 41},           {BLACK, PAWN, 14},
    {BLACK, PAWN, 5},            {BLACK, PAWN, 69},
    {WHITE, PAWN, IN_HAND},      {WHITE, PAWN, 74},
    {WHITE, PAWN, 47},           {WHITE, PAWN, 11},
    {WHITE, PAWN, 2},            {WHITE, PAWN, 66},
    {WHITE, PAWN, 39},           {WHITE, PROMOTED_PAWN, 44},
    {WHITE, PAWN, IN_HAND},      {WHITE, PAWN, IN_HAND},
}};

const std::string fixedDiagram(fixedPositionDiagram);

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// How many pieces of each color and kind a position holds in hand.
std::map<std::pair<Color, Type>, int> hands(const Position& position) {
    std::map<std::pair<Color, Type>, int> counts;
    for (const auto& piece : position.pieces) {
        if (piece.square == IN_HAND) {
            ++counts[{piece.color, piece.type}];
        }
    }
    return counts;
}

// ---------------------------------------------------------------- types

TEST(PositionTypes, TypeNameGivesMemberNames) {
    const std::pair<Type, std::string_view> cases[] = {
        {PAWN, "PAWN"},
        {LANCE, "LANCE"},
        {KNIGHT, "KNIGHT"},
        {SILVER, "SILVER"},
        {GOLD, "GOLD"},
        {BISHOP, "BISHOP"},
        {ROOK, "ROOK"},
        {KING, "KING"},
        {PROMOTED_PAWN, "PROMOTED_PAWN"},
        {PROMOTED_LANCE, "PROMOTED_LANCE"},
        {PROMOTED_KNIGHT, "PROMOTED_KNIGHT"},
        {PROMOTED_SILVER, "PROMOTED_SILVER"},
        {PROMOTED_BISHOP, "PROMOTED_BISHOP"},
        {PROMOTED_ROOK, "PROMOTED_ROOK"},
        {EMPTY, "EMPTY"},
        {static_cast<Type>(15), "cast(Type)15"},
        {static_cast<Type>(-1), "cast(Type)-1"},
        {static_cast<Type>(INT32_MIN), "cast(Type)-2147483648"},
    };
    for (const auto& [kind, name] : cases) {
        EXPECT_EQ(typeName(kind), name) << static_cast<int>(kind);
    }
}

TEST(PositionTypes, UnpromoteTable) {
    const std::pair<Type, Type> cases[] = {
        {PAWN, PAWN},
        {LANCE, LANCE},
        {KNIGHT, KNIGHT},
        {SILVER, SILVER},
        {GOLD, GOLD},
        {BISHOP, BISHOP},
        {ROOK, ROOK},
        {KING, KING},
        {PROMOTED_PAWN, PAWN},
        {PROMOTED_LANCE, LANCE},
        {PROMOTED_KNIGHT, KNIGHT},
        {PROMOTED_SILVER, SILVER},
        {PROMOTED_BISHOP, BISHOP},
        {PROMOTED_ROOK, ROOK},
        {EMPTY, EMPTY},
    };
    for (const auto& [kind, unpromoted] : cases) {
        EXPECT_EQ(unpromote(kind), unpromoted) << typeName(kind);
    }
}

TEST(PositionTypes, UnpromoteRefusesValuesOutsideTheTable) {
    expectFailure([] { unpromote(static_cast<Type>(15)); }, indexError(15, 15));
    // A negative value is compared without sign.
    expectFailure([] { unpromote(static_cast<Type>(-1)); }, indexError(18446744073709551615u, 15));
}

TEST(PositionTypes, DefaultPositionIsAllZero) {
    const Position position;
    for (const auto& piece : position.pieces) {
        EXPECT_EQ(piece, (Piece{BLACK, PAWN, 0}));
    }
    EXPECT_EQ(position.sideToMove, BLACK);
}

// ---------------------------------------------------------------- pieceOn

TEST(PieceOn, FixedPosition) {
    const Position position(fixedSfen);
    const std::pair<std::int32_t, Piece> cases[] = {
        // The first slot in a hand is the second player's bishop in slot 5,
        // although the hand field names the first player's silver first.
        {IN_HAND, {WHITE, BISHOP, IN_HAND}},
        {NOT_IN_PLAY, emptyPiece},
        {0, {WHITE, LANCE, 0}},
        {80, {BLACK, LANCE, 80}},
        {55, {BLACK, PROMOTED_ROOK, 55}},
        {72, emptyPiece},
        {81, emptyPiece},
        {1000, emptyPiece},
        {-3, emptyPiece},
    };
    for (const auto& [square, piece] : cases) {
        EXPECT_EQ(position.pieceOn(square), piece) << "square " << square;
    }
}

TEST(PieceOn, DefaultPositionHasAPawnOnSquareZeroOnly) {
    const Position position;
    EXPECT_EQ(position.pieceOn(0), (Piece{BLACK, PAWN, 0}));
    for (const std::int32_t square : {1, 8, 80, IN_HAND, NOT_IN_PLAY}) {
        EXPECT_EQ(position.pieceOn(square), emptyPiece) << "square " << square;
    }
}

TEST(PieceOn, NotInPlayGivesTheFirstFreeSlot) {
    const Position position(sfen(kingsBoard, "b - 1"));
    EXPECT_EQ(position.pieceOn(NOT_IN_PLAY), (Piece{BLACK, ROOK, NOT_IN_PLAY}));
}

TEST(PieceOn, LowerSlotWinsOnASharedSquare) {
    Position position;
    position.pieces = roster();
    position.pieces[9] = {WHITE, GOLD, 10};
    position.pieces[5] = {WHITE, BISHOP, 10};
    EXPECT_EQ(position.pieceOn(10), (Piece{WHITE, BISHOP, 10}));
}

// ---------------------------------------------------------------- SFEN reader

TEST(SfenReader, FixedPositionSlots) {
    const Position position(fixedSfen);
    expectSlots(position, fixedSlots);
    EXPECT_EQ(position.sideToMove, WHITE);
}

TEST(SfenReader, EmptyBoardKeepsTheRoster) {
    for (const auto& [side, color] : {std::pair{"b", BLACK}, std::pair{"w", WHITE}}) {
        SCOPED_TRACE(side);
        const Position position(sfen("9/9/9/9/9/9/9/9/9", std::string(side) + " -"));
        expectSlots(position, roster());
        EXPECT_EQ(position.sideToMove, color);
    }
}

// Texts that must read as the fixed position.
TEST(SfenReader, SpellingsOfTheFixedPosition) {
    const std::string_view hands = "w Sbgn3p 124";
    const std::string cases[] = {
        "8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L w Sbgn3p",
        "8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L w Sbgn3p 124 more  fields ",
        // Fields after the third are never read, whatever bytes they hold.
        "8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L w Sbgn3p \xFF",
        // "/" is ignored wherever it stands, "+" before it included.
        sfen("8l1l+R2P3p2pBG1ppkps1p4Nn1P2G2P1P1P2PP1PS61KSG3+r1LN2+p3L", hands),
        sfen("8l1l+R2/P3p2pBG1pp/kps1p4Nn1P2G2P1P1P2PP/1PS6/1KSG3+/r1/LN2+p3L///", hands),
        sfen("/8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+/p3L", hands),
        // Line feeds and carriage returns are passed over.
        sfen("8l/\n1l+R2P3/\r\np2pBG1pp/kps1\np4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L\r", hands),
        // "1" twice is two empty squares, like "2".
        sfen("8l/1l+R11P3/p11pBG1pp/kps1p1111/Nn1P11G11/P1P1P11PP/1PS111111/1KSG111+r1/LN11+p111L", hands),
        // Squares after the 81st are never read.
        sfen("8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L0", hands),
        sfen("8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L+G", hands),
        sfen("8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3Lx\t\xEF\xBC\x99", hands),
        sfen("8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L/9", hands),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const Position position(text);
        expectSlots(position, fixedSlots);
        EXPECT_EQ(position.sideToMove, WHITE);
    }
}

TEST(SfenReader, SlashBetweenEverySquare) {
    std::string board;
    for (int square = 0; square < 81; ++square) {
        board += square == 0 ? "" : "/";
        board += square == 4 ? "k" : square == 76 ? "K" : "1";
    }
    const Position position(sfen(board, "b - 1"));
    expectSlots(position, rosterWith({{0, {BLACK, KING, 44}}, {1, {WHITE, KING, 36}}}));
}

TEST(SfenReader, PlusAtTheEndOfARankJoinsTheNextRank) {
    // Rank 5 ends in "+", rank 6 starts with "P": one promoted pawn on file 1,
    // rank 5.
    const Position position("4k4/9/9/9/8+/P9/9/9/4K4 b - 1");
    expectSlots(position, rosterWith({{0, {BLACK, KING, 44}}, {1, {WHITE, KING, 36}}, {22, {BLACK, PROMOTED_PAWN, 4}}}));
}

TEST(SfenReader, SlotAllocation) {
    const struct {
        std::string text;
        std::array<Piece, 40> slots;
    } cases[] = {
        // The second "K" takes the second player's king slot.
        {"4K4/9/9/9/9/9/9/9/4K4 b - 1", rosterWith({{0, {BLACK, KING, 36}}, {1, {BLACK, KING, 44}}})},
        // A promoted rook takes a rook slot and stays promoted there.
        {"4k4/9/9/9/+Rr7/9/9/9/4K4 b - 1",
         rosterWith({{0, {BLACK, KING, 44}},
                     {1, {WHITE, KING, 36}},
                     {2, {BLACK, PROMOTED_ROOK, 76}},
                     {3, {WHITE, ROOK, 67}}})},
        {"4k4/9/9/9/r+R7/9/9/9/4K4 b - 1",
         rosterWith({{0, {BLACK, KING, 44}},
                     {1, {WHITE, KING, 36}},
                     {2, {BLACK, PROMOTED_ROOK, 67}},
                     {3, {WHITE, ROOK, 76}}})},
        // A king in hand takes a king slot.
        {"4k4/9/9/9/9/9/9/9/9 b K 1", rosterWith({{0, {BLACK, KING, IN_HAND}}, {1, {WHITE, KING, 36}}})},
        // Both bishops of one color: the second takes the other color's slot.
        {"4k4/9/9/9/9/9/9/9/4K4 w 2B 1",
         rosterWith({{0, {BLACK, KING, 44}},
                     {1, {WHITE, KING, 36}},
                     {4, {BLACK, BISHOP, IN_HAND}},
                     {5, {BLACK, BISHOP, IN_HAND}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectSlots(Position(c.text), c.slots);
    }
}

TEST(SfenReader, EighteenPawnsOfOneColor) {
    const Position position("4k4/9/9/9/9/9/9/4K4/PPPPPPPPP b 9P 1");
    auto expected = rosterWith({{0, {BLACK, KING, 43}}, {1, {WHITE, KING, 36}}});
    for (int file = 8; file >= 0; --file) {
        expected[22 + 8 - file] = {BLACK, PAWN, file * 9 + 8};
    }
    for (int slot = 31; slot <= 39; ++slot) {
        expected[slot] = {BLACK, PAWN, IN_HAND};
    }
    expectSlots(position, expected);
}

TEST(SfenReader, HandFields) {
    using Counts = std::map<std::pair<Color, Type>, int>;
    const struct {
        std::string rest;
        Counts counts;
    } cases[] = {
        {"b -", {}},
        {"b ", {}},
        // Two blanks: an empty hand field, and "P" is the move number.
        {"b  P", {}},
        {"b 0P", {}},
        {"b 000P", {}},
        {"b 12", {}},
        {"b 010P", {{{BLACK, PAWN}, 10}}},
        {"b P3", {{{BLACK, PAWN}, 1}}},
        {"b 2P3p", {{{BLACK, PAWN}, 2}, {{WHITE, PAWN}, 3}}},
        {"w RBGSNLPrbgsnlp", {{{BLACK, ROOK}, 1},   {{BLACK, BISHOP}, 1}, {{BLACK, GOLD}, 1},   {{BLACK, SILVER}, 1},
                              {{BLACK, KNIGHT}, 1}, {{BLACK, LANCE}, 1},  {{BLACK, PAWN}, 1},   {{WHITE, ROOK}, 1},
                              {{WHITE, BISHOP}, 1}, {{WHITE, GOLD}, 1},   {{WHITE, SILVER}, 1}, {{WHITE, KNIGHT}, 1},
                              {{WHITE, LANCE}, 1},  {{WHITE, PAWN}, 1}}},
        {"b 18p", {{{WHITE, PAWN}, 18}}},
        {"b 4G4s", {{{BLACK, GOLD}, 4}, {{WHITE, SILVER}, 4}}},
    };
    for (const auto& c : cases) {
        const auto text = sfen(kingsBoard, c.rest);
        SCOPED_TRACE(text);
        EXPECT_EQ(hands(Position(text)), c.counts);
    }
}

// Each text against the failure it must give, in the order the reader meets
// them.
TEST(SfenReader, Failures) {
    const std::string fixedWithGold =
        "8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L w SGbgn3p 124";
    const std::string utf8 = "the SFEN text is not valid UTF-8.";
    const std::string_view overflow = "Overflow in integral conversion";
    const std::string fullWidthTwo = "Unexpected '\xEF\xBC\x92' when converting from type string to type int";
    const struct {
        std::string text;
        ExpectedFailure failure;
    } cases[] = {
        // Fields.
        {"", indexError(0, 0)},
        {std::string(kingsBoard), indexError(1, 1)},
        {sfen(kingsBoard, "b"), indexError(2, 2)},
        {sfen(kingsBoard, "x"), indexError(2, 2)},
        {sfen(kingsBoard, " b -"), exception("invalid side to move: ''.")},
        {" " + sfen(kingsBoard, "b -"), exception("invalid side to move: '4k4/9/9/9/9/9/9/9/4K4'.")},
        {sfen(kingsBoard, "B -"), exception("invalid side to move: 'B'.")},
        {sfen(kingsBoard, "W -"), exception("invalid side to move: 'W'.")},
        // A tab separates nothing.
        {std::string(kingsBoard) + "\tb - 1", exception("invalid side to move: '-'.")},
        // The side is checked before the board is read.
        {"0/9/9/9/9/9/9/9/9 x -", exception("invalid side to move: 'x'.")},

        // Board tokens.
        {"4k4/9/9/9/0/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/10/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/+G8/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/+K8/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/+g8/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/+k8/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/+28/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/++P7/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/9/9/9/9/4K3+ b - 1", boardTokenMissing()},
        {"4k4/9/9/9/+\nP8/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\t8/9/9/9/4K4 b - 1", boardTokenMissing()},
        // Only line feed and carriage return are passed over, no other line
        // break: vertical tab, form feed, NEL, line and paragraph separator.
        {"4k4/9/9/9/\v9/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\f9/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\xC2\x85" "9/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\xE2\x80\xA8" "9/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\xE2\x80\xA9" "9/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\xEF\xBC\x99/9/9/9/4K4 b - 1", boardTokenMissing()},
        {"4k4/9/9/9/\xE6\xAD\xA9" "8/9/9/9/4K4 b - 1", boardTokenMissing()},
        // Whichever comes first in square order.
        {"0KKK5/9/9/9/9/9/9/9/9 b - 1", boardTokenMissing()},
        {"KKK05/9/9/9/9/9/9/9/9 b - 1", tooMany("KING", "KKK05/9/9/9/9/9/9/9/9 b - 1")},

        // Too few squares.
        {"9/9/9/9/9/9/9/9/8 b -", exception("fewer than 81 squares in '9/9/9/9/9/9/9/9/8 b -'.")},
        {"9/9/9/9/9/9/9/9/8\n\r b -", exception("fewer than 81 squares in '9/9/9/9/9/9/9/9/8\n\r b -'.")},
        {" b -", exception("fewer than 81 squares in ' b -'.")},

        // Too many pieces of a kind, named by the unpromoted kind, with the
        // whole text quoted.
        {sfen(startBoard, "b P 1"), tooMany("PAWN", sfen(startBoard, "b P 1"))},
        {sfen(startBoard, "b p 1"), tooMany("PAWN", sfen(startBoard, "b p 1"))},
        {"lnsgkgsnl/1r5b1/ppppppppp/4+P4/9/9/PPPPPPPPP/1B5R1/LNSGKGSNL b - 1",
         tooMany("PAWN", "lnsgkgsnl/1r5b1/ppppppppp/4+P4/9/9/PPPPPPPPP/1B5R1/LNSGKGSNL b - 1")},
        {sfen(kingsBoard, "b 19P 1"), tooMany("PAWN", sfen(kingsBoard, "b 19P 1"))},
        {sfen(kingsBoard, "b 2147483647p 1"), tooMany("PAWN", sfen(kingsBoard, "b 2147483647p 1"))},
        {sfen(kingsBoard, "b 0002147483647p 1"), tooMany("PAWN", sfen(kingsBoard, "b 0002147483647p 1"))},
        {"4k4/9/9/9/4K4/9/9/9/4K4 b - 1", tooMany("KING", "4k4/9/9/9/4K4/9/9/9/4K4 b - 1")},
        {sfen(kingsBoard, "w k"), tooMany("KING", sfen(kingsBoard, "w k"))},
        {"4k4/9/9/9/+RrR6/9/9/9/4K4 b - 1", tooMany("ROOK", "4k4/9/9/9/+RrR6/9/9/9/4K4 b - 1")},
        {"4k4/9/9/9/+Rr+r6/9/9/9/4K4 b - 1", tooMany("ROOK", "4k4/9/9/9/+Rr+r6/9/9/9/4K4 b - 1")},
        {"4k4/9/9/9/+Rr7/9/9/9/4K4 b r 1", tooMany("ROOK", "4k4/9/9/9/+Rr7/9/9/9/4K4 b r 1")},
        {fixedWithGold, tooMany("GOLD", fixedWithGold)},

        // Hand entries.
        {sfen(kingsBoard, "b -- 1"), handTokenMissing()},
        {sfen(kingsBoard, "b +P 1"), handTokenMissing()},
        {sfen(kingsBoard, "b P\nP 1"), handTokenMissing()},
        {sfen(kingsBoard, "b Px 1"), handTokenMissing()},
        {sfen(kingsBoard, "b 0x 1"), handTokenMissing()},
        {sfen(kingsBoard, "b 2147483648p 1"), {"ConvOverflowException", std::string(overflow), "source/conv.cpp"}},
        {sfen(kingsBoard, "b 00000000002147483648x 1"),
         {"ConvOverflowException", std::string(overflow), "source/conv.cpp"}},
        {sfen(kingsBoard, "b 99999999999\xEF\xBC\x92P 1"),
         {"ConvOverflowException", std::string(overflow), "source/conv.cpp"}},
        {sfen(kingsBoard, "b \xEF\xBC\x92P 1"), {"ConvException", fullWidthTwo, "source/conv.cpp"}},
        {sfen(kingsBoard, "b 1\xEF\xBC\x92P 1"), {"ConvException", fullWidthTwo, "source/conv.cpp"}},
        {sfen(kingsBoard, "b \xF0\x9D\x9F\x8FP 1"),
         {"ConvException", "Unexpected '\xF0\x9D\x9F\x8F' when converting from type string to type int",
          "source/conv.cpp"}},

        // Text that is not UTF-8, in the board (before or after the 81st
        // square, split by a "/") or in the hand field.
        {"4k4/9/9/9/\xFF" "8/9/9/9/4K4 b - 1", exception(utf8)},
        {"4k4/9/9/9/9/9/9/9/4K4\x80 b - 1", exception(utf8)},
        {"4k4/9/9/9/9/9/9/9/4K4\xC3/\xA9 b - 1", exception(utf8)},
        {"4k4/9/9/9/\xC0\xAF" "8/9/9/9/4K4 b - 1", exception(utf8)},
        {"4k4/9/9/9/\xED\xA0\x80" "8/9/9/9/4K4 b - 1", exception(utf8)},
        {sfen(kingsBoard, "b P\xE6\xAD 1"), exception(utf8)},
        {sfen(kingsBoard, "b 2\xFE 1"), exception(utf8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectFailure([&] { Position position(c.text); }, c.failure);
    }
}

// ---------------------------------------------------------------- diagram

TEST(BoardText, FixedPosition) { EXPECT_EQ(boardText(Position(fixedSfen)), fixedDiagram); }

TEST(BoardText, SideToMoveIsNotShown) {
    EXPECT_EQ(boardText(Position("8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L b Sbgn3p 124")),
              fixedDiagram);
}

TEST(BoardText, KingsOnly) {
    EXPECT_EQ(boardText(Position(sfen(kingsBoard, "b -"))),
              "後手の持駒：なし\n"
              "  ９ ８ ７ ６ ５ ４ ３ ２ １\n"
              "+---------------------------+\n"
              "| ・ ・ ・ ・v玉 ・ ・ ・ ・|一\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|二\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|三\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|四\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|五\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|六\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|七\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|八\n"
              "| ・ ・ ・ ・ 玉 ・ ・ ・ ・|九\n"
              "+---------------------------+\n"
              "先手の持駒：なし\n");
}

// Every promoted token, the two colors alternating along each rank: a
// second-player piece has "v" before its kanji, a first-player piece a blank.
TEST(BoardText, PromotedPieces) {
    EXPECT_EQ(boardText(Position("4k4/+p+L+n+S+b+R3/9/9/9/9/9/3+P+l+N+s+B+r/4K4 b -")),
              "後手の持駒：なし\n"
              "  ９ ８ ７ ６ ５ ４ ３ ２ １\n"
              "+---------------------------+\n"
              "| ・ ・ ・ ・v玉 ・ ・ ・ ・|一\n"
              "|vと 杏v圭 全v馬 龍 ・ ・ ・|二\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|三\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|四\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|五\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|六\n"
              "| ・ ・ ・ ・ ・ ・ ・ ・ ・|七\n"
              "| ・ ・ ・ とv杏 圭v全 馬v龍|八\n"
              "| ・ ・ ・ ・ 玉 ・ ・ ・ ・|九\n"
              "+---------------------------+\n"
              "先手の持駒：なし\n");
}

// The kinds of a hand always come rook first and pawns last.
TEST(BoardText, Hands) {
    const struct {
        std::string_view hand;
        std::string_view second;
        std::string_view first;
    } cases[] = {
        {"2pr", "飛歩二", "なし"},
        {"PLNSGBR", "なし", "飛角金銀桂香歩"},
        {"plnsgbr", "飛角金銀桂香歩", "なし"},
        {"b", "角", "なし"},
        {"3p2P4l2s", "銀二香四歩三", "歩二"},
        {"10P", "なし", "歩十"},
        {"11p", "歩十一", "なし"},
        {"12P", "なし", "歩十二"},
        {"13p", "歩十三", "なし"},
        {"14P", "なし", "歩十四"},
        {"15p", "歩十五", "なし"},
        {"16P", "なし", "歩十六"},
        {"17p", "歩十七", "なし"},
        {"18P", "なし", "歩十八"},
        {"2G2gNN", "金二", "金二桂二"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hand));
        const auto diagram = lines(boardText(Position(sfen(kingsBoard, "w " + std::string(c.hand)))));
        ASSERT_EQ(diagram.size(), 14u);
        EXPECT_EQ(diagram.front(), "後手の持駒：" + std::string(c.second));
        EXPECT_EQ(diagram.back(), "先手の持駒：" + std::string(c.first));
    }
}

TEST(BoardText, Failures) {
    Position kingInHand("4k4/9/9/9/9/9/9/9/9 b K 1");

    Position fortyInHand;
    for (auto& piece : fortyInHand.pieces) {
        piece = {BLACK, PAWN, IN_HAND};
    }

    Position promotedInHand(sfen(kingsBoard, "b -"));
    promotedInHand.pieces[2] = {WHITE, PROMOTED_ROOK, IN_HAND};

    Position badColor(sfen(kingsBoard, "b -"));
    badColor.pieces[2] = {static_cast<Color>(3), ROOK, 40};

    Position badType(sfen(kingsBoard, "b -"));
    badType.pieces[2] = {BLACK, static_cast<Type>(15), 40};

    // The color is tested before the type.
    Position badBoth(sfen(kingsBoard, "b -"));
    badBoth.pieces[2] = {static_cast<Color>(3), static_cast<Type>(15), 40};

    const struct {
        std::string_view name;
        const Position& position;
        ExpectedFailure failure;
    } cases[] = {
        {"a king in hand", kingInHand, indexError(7, 7)},
        {"forty pawns in hand", fortyInHand, indexError(40, 19)},
        {"a promoted rook in hand", promotedInHand, indexError(13, 7)},
        {"a color outside the table", badColor, indexError(3, 3)},
        {"a kind outside the table", badType, indexError(15, 15)},
        {"both outside", badBoth, indexError(3, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        expectFailure([&] { boardText(c.position); }, c.failure);
    }
}

// ---------------------------------------------------------------- features

// A sorted feature list holding the given indices, given in ascending order:
// the unfilled entries are zero and come first.
FeatureList featureList(const std::vector<std::int32_t>& indices) {
    FeatureList features{};
    const std::size_t start = features.size() - indices.size();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        features[start + i] = indices[i];
    }
    return features;
}

FeatureList sortedFeatures(std::int32_t king, std::vector<std::int32_t> codes) {
    for (auto& code : codes) {
        code += king * PIECE_CODES;
    }
    return featureList(codes);
}

FeatureList garbage() {
    FeatureList features;
    features.fill(-12345);
    return features;
}

// Thirty-nine board pieces besides the first player's king on square 0: the
// first player's pawns on squares 79 down to 42 in slots 1..38, and the given
// piece in slot 39 (by default the pawn on square 41). Slot 1 holds a pawn, so
// the second player has no KING slot.
Position crowded(Piece last = {BLACK, PAWN, 41}) {
    Position position;
    position.pieces[0] = {BLACK, KING, 0};
    for (int slot = 1; slot < 39; ++slot) {
        position.pieces[slot] = {BLACK, PAWN, 80 - slot};
    }
    position.pieces[39] = last;
    return position;
}

TEST(CollectFeatures, FixedPosition) {
    FeatureList blackFeatures = garbage();
    FeatureList whiteFeatures = garbage();
    collectFeatures(Position(fixedSfen), blackFeatures, whiteFeatures);
    EXPECT_EQ(blackFeatures, fixedFeatures(fixedBlackKing, fixedBlackCodes));
    EXPECT_EQ(whiteFeatures, fixedFeatures(fixedWhiteKing, fixedWhiteCodes));
}

// A position's SFEN text and the two lists that collectFeatures must give.
struct FeatureCase {
    std::string text;
    FeatureList black;
    FeatureList white;
};

void expectFeatureLists(const FeatureCase& c) {
    SCOPED_TRACE(c.text);
    FeatureList blackFeatures = garbage();
    FeatureList whiteFeatures = garbage();
    collectFeatures(Position(c.text), blackFeatures, whiteFeatures);
    EXPECT_EQ(blackFeatures, c.black);
    EXPECT_EQ(whiteFeatures, c.white);
}

TEST(CollectFeatures, SmallPositions) {
    const FeatureCase cases[] = {
        // Kings alone give no feature, wherever they stand.
        {sfen(kingsBoard, "b -"), {}, {}},
        {"k8/9/9/9/9/9/9/9/8K w -", {}, {}},
        {"K8/9/9/9/9/9/9/9/8k b -", {}, {}},
        // Kings on 44 and 36 (44 turned), a pawn in the first player's hand.
        {sfen(kingsBoard, "b P"), sortedFeatures(44, {1}), sortedFeatures(44, {20})},
        // Two first-player kings: the later slot (square 44) wins, and the
        // second player, without a king slot, counts square 0.
        {"4K4/9/9/9/9/9/9/9/4K4 b P", sortedFeatures(44, {1}), sortedFeatures(0, {20})},
        // Square 80 is on the board: the first player's king there, and the
        // second player's on square 0, which it sees as 80.
        {"8k/9/9/9/9/9/9/9/K8 b P", sortedFeatures(80, {1}), sortedFeatures(80, {20})},
        // A first-player silver in hand is a friend to the first player, an
        // enemy to the second; two silvers take consecutive codes.
        {sfen(kingsBoard, "b 2S"), sortedFeatures(44, {59, 60}), sortedFeatures(44, {64, 65})},
        // A second-player rook on square 0, seen from both sides.
        {"4k3r/9/9/9/9/9/9/9/4K4 b -", sortedFeatures(44, {1305}), sortedFeatures(44, {1224 + 80})},
    };
    for (const auto& c : cases) {
        expectFeatureLists(c);
    }
}

// Kings on squares 17 (file 2, rank 9) and 72 (file 9, rank 1, which the
// second player sees as 80 - 72 = 8), so that each list's king square shows.
// Every index below is worked out by hand as king * 1548 + code, with the
// first player's king 17 * 1548 = 26316 and the second player's 8 * 1548 =
// 12384. Hand codes (the k-th piece of a kind adds k): friend lance 39, rook
// 85; enemy lance 44, rook 88. A hand held by one player alone tells friend
// from enemy, which equal hands would not.
TEST(CollectFeatures, HandAndPromotedBishopBases) {
    const FeatureCase cases[] = {
        // The first player's lance and rook: friends in its list
        // (26316 + 39, 26316 + 85), enemies in the other (12384 + 44,
        // 12384 + 88).
        {"k8/9/9/9/9/9/9/9/7K1 b LR", featureList({26355, 26401}), featureList({12428, 12472})},
        // The second player's: enemies in the first list (26316 + 44,
        // 26316 + 88), friends in its own (12384 + 39, 12384 + 85).
        {"k8/9/9/9/9/9/9/9/7K1 b lr", featureList({26360, 26404}), featureList({12423, 12469})},
        // Two lances of the first player and both rooks of the second: the
        // second piece of a kind takes the next code (39, 40 and 88, 89 in
        // the first list; 44, 45 and 85, 86 in the second).
        {"k8/9/9/9/9/9/9/9/7K1 b 2L2r", featureList({26355, 26356, 26404, 26405}),
         featureList({12428, 12429, 12469, 12470})},
        // A first-player promoted bishop on square 58 (file 7, rank 5) and a
        // second-player one on square 20 (file 3, rank 3). Board bases:
        // friend 1062, enemy 1143. First list: 26316 + 1062 + 58 = 27436 and
        // 26316 + 1143 + 20 = 27479. The second list sees 58 as 22 and 20 as
        // 60: 12384 + 1143 + 22 = 13549 and 12384 + 1062 + 60 = 13506.
        {"k8/9/6+b2/9/2+B6/9/9/9/7K1 b -", featureList({27436, 27479}), featureList({13506, 13549})},
    };
    for (const auto& c : cases) {
        expectFeatureLists(c);
    }
}

// Promoted pawns, lances, knights and silvers count as golds.
TEST(CollectFeatures, PromotedMinorsAreGolds) {
    for (const std::string_view token : {"G", "+P", "+L", "+N", "+S"}) {
        const auto text = "4k4/9/9/9/4" + std::string(token) + "4/9/9/9/4K4 b -";
        SCOPED_TRACE(text);
        FeatureList blackFeatures;
        FeatureList whiteFeatures;
        collectFeatures(Position(text), blackFeatures, whiteFeatures);
        EXPECT_EQ(blackFeatures, sortedFeatures(44, {738 + 40}));
        EXPECT_EQ(whiteFeatures, sortedFeatures(44, {819 + 40}));
    }
}

TEST(CollectFeatures, Failures) {
    const std::string firstKing = "the first player's king is not on the board";
    const std::string secondKing = "the second player's king is not on the board";

    auto kingsWith = [](std::initializer_list<std::pair<int, Piece>> slots) {
        Position position(sfen(kingsBoard, "b -"));
        for (const auto& [slot, piece] : slots) {
            position.pieces[slot] = piece;
        }
        return position;
    };

    const struct {
        std::string name;
        Position position;
        ExpectedFailure failure;
    } cases[] = {
        // Hand counts come before the king test.
        {"a king in hand", Position("4k4/9/9/9/9/9/9/9/9 b K 1"), indexError(7, 7)},
        {"a king in hand, none on the board", Position("9/9/9/9/9/9/9/9/9 b K"), indexError(7, 7)},
        {"a hand piece of no color", kingsWith({{2, {NONE, ROOK, IN_HAND}}}), indexError(2, 2)},
        {"a hand piece of a promoted kind", kingsWith({{2, {BLACK, PROMOTED_ROOK, IN_HAND}}}), indexError(13, 7)},
        // The kind is tested before the color.
        {"a hand king of no color", kingsWith({{2, {NONE, KING, IN_HAND}}}), indexError(7, 7)},

        {"no first-player king", Position("4k4/9/9/9/9/9/9/9/9 b P"), exception(firstKing)},
        {"no second-player king", Position("9/9/9/9/9/9/9/9/4K4 b p"), exception(secondKing)},
        {"no king at all", Position("9/9/9/9/9/9/9/9/9 w -"), exception(firstKing)},
        {"a first-player king on square 81", kingsWith({{0, {BLACK, KING, 81}}}), exception(firstKing)},
        {"a first-player king on INT32_MAX", kingsWith({{0, {BLACK, KING, INT32_MAX}}}), exception(firstKing)},
        {"a second-player king on square 81", kingsWith({{1, {WHITE, KING, 81}}}), exception(secondKing)},
        {"a second-player king on INT32_MIN", kingsWith({{1, {WHITE, KING, INT32_MIN}}}), exception(secondKing)},
        // The last KING slot of a color decides its square.
        {"a later first-player king off the board",
         kingsWith({{1, {BLACK, KING, NOT_IN_PLAY}}, {2, {WHITE, KING, 36}}}), exception(firstKing)},

        {"a board piece of no color", kingsWith({{2, {NONE, ROOK, 10}}}), indexError(2, 2)},
        {"an empty piece on the board", kingsWith({{2, {BLACK, EMPTY, 10}}}), indexError(14, 14)},
        {"a 39th feature", crowded(), indexError(38, 38)},
        // Each write tests the list position against 38 before the tables
        // are looked up with the piece's color and kind.
        {"a 39th feature of no color", crowded({NONE, PAWN, 41}), indexError(38, 38)},
        {"a 39th feature of kind EMPTY", crowded({BLACK, EMPTY, 41}), indexError(38, 38)},
        {"the default position", Position(), indexError(38, 38)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureList blackFeatures = garbage();
        FeatureList whiteFeatures = garbage();
        expectFailure([&] { collectFeatures(c.position, blackFeatures, whiteFeatures); }, c.failure);
    }
}

// A list with a guard word after it, in one object: a write one past the
// list lands on the guard, where AddressSanitizer, which watches only the
// edges of objects, would not see it.
struct GuardedList {
    FeatureList list;
    std::int32_t guard;
};
static_assert(sizeof(GuardedList) == sizeof(FeatureList) + sizeof(std::int32_t));

TEST(CollectFeatures, A39thFeatureIsNotWrittenPastTheList) {
    // The first player's king and thirty-nine of its pawns in hand.
    Position hands;
    hands.pieces[0] = {BLACK, KING, 0};
    for (int slot = 1; slot < 40; ++slot) {
        hands.pieces[slot] = {BLACK, PAWN, IN_HAND};
    }
    const struct {
        std::string name;
        Position position;
    } cases[] = {
        {"from the hands", hands},
        {"from the board", crowded()},
    };
    constexpr std::int32_t guard = 0x5A5A5A5A;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedList black{garbage(), guard};
        GuardedList white{garbage(), guard};
        expectFailure([&] { collectFeatures(c.position, black.list, white.list); }, indexError(38, 38));
        EXPECT_EQ(black.guard, guard);
        EXPECT_EQ(white.guard, guard);
    }
}

// A failure before the first feature leaves both lists all zero; one at a
// 39th feature leaves the first 38 in place, unsorted.
TEST(CollectFeatures, WhatAFailureLeavesInTheLists) {
    const struct {
        std::string_view text;
        ExpectedFailure failure;
    } early[] = {
        {"4k4/9/9/9/9/9/9/9/9 b K 1", indexError(7, 7)},
        {"9/9/9/9/9/9/9/9/4K4 b 3P", exception("the second player's king is not on the board")},
    };
    for (const auto& c : early) {
        SCOPED_TRACE(std::string(c.text));
        FeatureList blackFeatures = garbage();
        FeatureList whiteFeatures = garbage();
        expectFailure([&] { collectFeatures(Position(c.text), blackFeatures, whiteFeatures); }, c.failure);
        EXPECT_EQ(blackFeatures, FeatureList{});
        EXPECT_EQ(whiteFeatures, FeatureList{});
    }

    FeatureList blackFeatures = garbage();
    FeatureList whiteFeatures = garbage();
    expectFailure([&] { collectFeatures(crowded(), blackFeatures, whiteFeatures); }, indexError(38, 38));
    // No KING slot of the second player: it counts square 0.
    for (std::size_t n = 0; n < 38; ++n) {
        const std::int32_t square = 80 - static_cast<std::int32_t>(n) - 1;
        EXPECT_EQ(blackFeatures[n], 90 + square) << n;
        EXPECT_EQ(whiteFeatures[n], 171 + 80 - square) << n;
    }
}

}  // namespace
