// The position model: SFEN reader, piece slots, diagram, feature lists.
#include "misc.hpp"

#include <pcre2.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <source_location>
#include <utility>
#include <vector>

#include "conv.hpp"
#include "errors.hpp"

// --- Text helpers -----------------------------------------------------------

namespace {

// Fills each "%s" of a format, from the left, with the next argument.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> arguments) {
    std::string text;
    auto argument = arguments.begin();
    std::size_t start = 0;
    for (;;) {
        const auto mark = format.find("%s", start);
        if (mark == std::string_view::npos || argument == arguments.end()) {
            text += format.substr(start);
            return text;
        }
        text += format.substr(start, mark - start);
        text += *argument++;
        start = mark + 2;
    }
}

// Cuts a text at every blank, keeping empty fields; an empty text has none.
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
    std::vector<std::string_view> fields;
    if (text.empty()) {
        return fields;
    }
    std::size_t start = 0;
    for (;;) {
        const auto blank = text.find(' ', start);
        if (blank == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

// Replaces every occurrence of `from` (not empty), found left to right
// without overlap. The result is built afresh, so the time grows with the
// length of the text and of the result, not with their product.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
        result.append(text.substr(start, found - start)).append(to);
    }
    result.append(text.substr(start));
    return result;
}

// Map lookup; a key that is not in the map fails with RangeError, located at
// the caller's statement.
template <class Map>
const typename Map::mapped_type& lookup(const Map& map, std::string_view key,
                                        std::source_location where = std::source_location::current()) {
    const auto found = map.find(key);
    if (found == map.end()) {
        throw RangeError("Range violation", where);
    }
    return found->second;
}

}  // namespace

// --- The PCRE2 pattern ------------------------------------------------------

namespace {

struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string pcre2Message(int error) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(error, buffer, sizeof buffer) < 0) {
        return "PCRE2 error " + std::to_string(error);
    }
    return reinterpret_cast<const char*>(buffer);
}

bool isUtfError(int result) {
    return result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21;
}

// A regular expression over the UTF-8 text of an SFEN field. "." stops at
// line feed and carriage return only, and "\d" is every Unicode decimal digit.
class Pattern {
public:
    explicit Pattern(const char* pattern) {
        std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
        if (!context) {
            throw OutOfMemoryError();
        }
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        int error = 0;
        PCRE2_SIZE errorOffset = 0;
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                  &error, &errorOffset, context.get()));
        if (!code_) {
            const std::string message =
                formatText("cannot compile the pattern '%s': %s", {pattern, pcre2Message(error)});
            if (error == PCRE2_ERROR_HEAP_FAILED) {
                throw OutOfMemoryError(message);
            }
            throw Exception(message);
        }
        matchData_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        if (!matchData_) {
            throw OutOfMemoryError();
        }
    }

    // Fails unless the whole text is valid UTF-8. pcre2_match checks its
    // whole subject before it tries to match; the attempt that follows is
    // anchored at the start, so it costs no more than one search of a walk.
    void requireUtf8(std::string_view text) { match(text, 0, PCRE2_ANCHORED); }

    // Searches a text that requireUtf8 has passed from the offset on; an
    // anchored search finds only a match that starts at the offset. On a
    // match, group() and end() describe it until the next search. The text
    // is not checked again: checking it on every search of a walk would cost
    // time in proportion to its length each time.
    bool search(std::string_view text, std::size_t offset, bool anchored = false) {
        subject_ = text;
        return match(text, offset, PCRE2_NO_UTF_CHECK | (anchored ? PCRE2_ANCHORED : 0));
    }

    // The text of a numbered group of the last match; empty for a group that
    // matched nothing.
    std::string_view group(std::uint32_t number) const {
        PCRE2_SIZE length = 0;
        if (pcre2_substring_length_bynumber(matchData_.get(), number, &length) != 0) {
            return {};
        }
        return subject_.substr(ovector(2 * number), length);
    }

    // Where the last match ended: the offset of the next search.
    std::size_t end() const { return ovector(1); }

private:
    bool match(std::string_view text, std::size_t offset, std::uint32_t options) {
        // An empty view may have no storage at all; PCRE2 wants a pointer.
        static const char nothing = '\0';
        const char* start = text.data() != nullptr ? text.data() : &nothing;
        const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(start), text.size(), offset,
                                       options, matchData_.get(), nullptr);
        if (result == PCRE2_ERROR_NOMATCH) {
            return false;
        }
        if (isUtfError(result)) {
            throw Exception("the SFEN text is not valid UTF-8.");
        }
        if (result < 0) {
            const std::string message = "pattern matching failed: " + pcre2Message(result);
            if (result == PCRE2_ERROR_NOMEMORY) {
                throw OutOfMemoryError(message);
            }
            throw Exception(message);
        }
        return true;
    }

    // Start and end offsets of the last match and its groups, two per group.
    PCRE2_SIZE ovector(std::size_t index) const {
        const auto length = 2 * std::size_t{pcre2_get_ovector_count(matchData_.get())};
        return pcre2_get_ovector_pointer(matchData_.get())[checkIndex(index, length)];
    }

    std::unique_ptr<pcre2_code, CodeFree> code_;
    std::unique_ptr<pcre2_match_data, MatchDataFree> matchData_;
    std::string_view subject_;
};

}  // namespace

// --- The types --------------------------------------------------------------

namespace {

// Lays out the 40 slots: each kind in turn, the first player's slots before
// the second player's, every slot not in play.
void layOutRoster(Position& position) {
    position = Position();
    const std::array<std::pair<Type, int>, 8> slotsPerColor{{
        {KING, 1},
        {ROOK, 1},
        {BISHOP, 1},
        {GOLD, 2},
        {SILVER, 2},
        {KNIGHT, 2},
        {LANCE, 2},
        {PAWN, 9},
    }};
    const std::array<Color, 2> colors{BLACK, WHITE};
    std::size_t slot = 0;
    for (const auto& [type, count] : slotsPerColor) {
        for (const Color color : colors) {
            for (int copy = 0; copy < count; ++copy) {
                at(position.pieces, slot) = Piece{color, type, NOT_IN_PLAY};
                ++slot;
            }
        }
    }
    if (slot != position.pieces.size()) {
        throw AssertError();
    }
}

}  // namespace

Type unpromote(Type kind) {
    const std::array<Type, 15> unpromoted{
        PAWN, LANCE, KNIGHT, SILVER, GOLD, BISHOP, ROOK, KING, PAWN, LANCE, KNIGHT, SILVER, BISHOP, ROOK, EMPTY,
    };
    return at(unpromoted, kind);
}

std::string typeName(Type kind) {
    const std::array<std::string_view, 15> names{
        "PAWN",           "LANCE",           "KNIGHT",          "SILVER",          "GOLD",
        "BISHOP",         "ROOK",            "KING",            "PROMOTED_PAWN",   "PROMOTED_LANCE",
        "PROMOTED_KNIGHT", "PROMOTED_SILVER", "PROMOTED_BISHOP", "PROMOTED_ROOK",   "EMPTY",
    };
    if (kind < PAWN || kind > EMPTY) {
        return "cast(Type)" + std::to_string(static_cast<std::int32_t>(kind));
    }
    return std::string(at(names, kind));
}

Piece Position::pieceOn(std::int32_t square) const {
    for (const Piece& piece : pieces) {
        if (piece.square == square) {
            return piece;
        }
    }
    return Piece{NONE, EMPTY, NOT_IN_PLAY};
}

// --- The SFEN reader and its slots ------------------------------------------

Position::Position(std::string_view sfen) {
    const std::map<std::string, std::pair<Color, Type>, std::less<>> sfenTokens{
        {"1", {NONE, EMPTY}},
        {"P", {BLACK, PAWN}},
        {"L", {BLACK, LANCE}},
        {"N", {BLACK, KNIGHT}},
        {"S", {BLACK, SILVER}},
        {"G", {BLACK, GOLD}},
        {"B", {BLACK, BISHOP}},
        {"R", {BLACK, ROOK}},
        {"K", {BLACK, KING}},
        {"+P", {BLACK, PROMOTED_PAWN}},
        {"+L", {BLACK, PROMOTED_LANCE}},
        {"+N", {BLACK, PROMOTED_KNIGHT}},
        {"+S", {BLACK, PROMOTED_SILVER}},
        {"+B", {BLACK, PROMOTED_BISHOP}},
        {"+R", {BLACK, PROMOTED_ROOK}},
        {"p", {WHITE, PAWN}},
        {"l", {WHITE, LANCE}},
        {"n", {WHITE, KNIGHT}},
        {"s", {WHITE, SILVER}},
        {"g", {WHITE, GOLD}},
        {"b", {WHITE, BISHOP}},
        {"r", {WHITE, ROOK}},
        {"k", {WHITE, KING}},
        {"+p", {WHITE, PROMOTED_PAWN}},
        {"+l", {WHITE, PROMOTED_LANCE}},
        {"+n", {WHITE, PROMOTED_KNIGHT}},
        {"+s", {WHITE, PROMOTED_SILVER}},
        {"+b", {WHITE, PROMOTED_BISHOP}},
        {"+r", {WHITE, PROMOTED_ROOK}},
    };

    // A free slot of the kind, the color's own slots first, then the other
    // color's. The failure quotes the whole SFEN text.
    const auto findFreePiece = [&sfen](std::array<Piece, 40>& slots, Color color, Type kind) -> Piece& {
        for (Piece& piece : slots) {
            if (piece.color == color && piece.type == kind && piece.square == NOT_IN_PLAY) {
                return piece;
            }
        }
        for (Piece& piece : slots) {
            if (piece.type == kind && piece.square == NOT_IN_PLAY) {
                return piece;
            }
        }
        throw Exception(formatText("too many %s in '%s'.", {typeName(kind), sfen}));
    };

    layOutRoster(*this);

    const auto fields = splitAtBlanks(sfen);
    const std::string_view boardField = at(fields, 0);
    const std::string_view sideField = at(fields, 1);
    const std::string_view handField = at(fields, 2);

    if (sideField != "b" && sideField != "w") {
        throw Exception(formatText("invalid side to move: '%s'.", {sideField}));
    }
    sideToMove = sideField == "b" ? BLACK : WHITE;

    Pattern boardToken(R"(\+?.)");
    // Checked before the "/" go: dropping one could join the two halves of
    // a broken character.
    boardToken.requireUtf8(boardField);

    std::string board(boardField);
    for (int digit = 9; digit >= 2; --digit) {
        board = replaceAll(board, std::to_string(digit), std::string(digit, '1'));
    }
    // Valid UTF-8 stays valid when digits are expanded and "/" removed.
    board = replaceAll(board, "/", "");

    std::size_t offset = 0;
    for (int rank = 0; rank < 9; ++rank) {
        for (int file = 8; file >= 0; --file) {
            if (!boardToken.search(board, offset)) {
                throw Exception(formatText("fewer than 81 squares in '%s'.", {sfen}));
            }
            offset = boardToken.end();
            const auto [color, kind] = lookup(sfenTokens, boardToken.group(0));
            if (kind == EMPTY) {
                continue;
            }
            findFreePiece(pieces, color, unpromote(kind)) = Piece{color, kind, file * 9 + rank};
        }
    }

    if (handField == "-") {
        return;
    }
    Pattern handEntry(R"((\d*)(\D))");
    handEntry.requireUtf8(handField);
    // A leftmost match can only start where the last one ended: "\d*" may
    // be empty, and a run of digits either ends at a "\D" or reaches the end
    // of the field, where no match follows. So every search is anchored, and
    // a failing one gives up at once instead of retrying at every digit.
    offset = 0;
    while (handEntry.search(handField, offset, true)) {
        offset = handEntry.end();
        const std::string_view digits = handEntry.group(1);
        const std::int32_t count = digits.empty() ? 1 : toInt32(digits);
        const auto [color, kind] = lookup(sfenTokens, handEntry.group(2));
        for (std::int32_t placed = 0; placed < count; ++placed) {
            findFreePiece(pieces, color, kind) = Piece{color, kind, IN_HAND};
        }
    }
}

// --- The board diagram ------------------------------------------------------

std::string boardText(const Position& position) {
    const std::array<std::string_view, 3> colorMarks{" ", "v", " "};
    const std::array<std::string_view, 15> pieceKanji{
        "歩", "香", "桂", "銀", "金", "角", "飛", "玉", "と", "杏", "圭", "全", "馬", "龍", "・",
    };
    const std::array<std::string_view, 19> kanjiNumerals{
        "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九",
        "十", "十一", "十二", "十三", "十四", "十五", "十六", "十七", "十八",
    };

    // The pieces that one color holds, rook first and pawns last, each kind's
    // kanji followed by its count when there is more than one.
    const auto handText = [&pieceKanji, &kanjiNumerals](const Position& position, Color color) {
        std::array<std::int32_t, 7> counts{};
        for (const Piece& piece : position.pieces) {
            if (piece.square == IN_HAND && piece.color == color) {
                ++at(counts, piece.type);
            }
        }
        std::string text;
        for (int kind = ROOK; kind >= PAWN; --kind) {
            const std::int32_t count = at(counts, kind);
            if (count > 0) {
                text += at(pieceKanji, kind);
            }
            if (count > 1) {
                text += at(kanjiNumerals, count);
            }
        }
        return text.empty() ? std::string("なし") : text;
    };

    std::string text = formatText("後手の持駒：%s\n", {handText(position, WHITE)});
    text += "  ９ ８ ７ ６ ５ ４ ３ ２ １\n";
    text += "+---------------------------+\n";
    for (int rank = 0; rank < 9; ++rank) {
        text += "|";
        for (int file = 8; file >= 0; --file) {
            const Piece piece = position.pieceOn(file * 9 + rank);
            text.append(at(colorMarks, piece.color)).append(at(pieceKanji, piece.type));
        }
        text += formatText("|%s\n", {at(kanjiNumerals, rank + 1)});
    }
    text += "+---------------------------+\n";
    text += formatText("先手の持駒：%s\n", {handText(position, BLACK)});
    return text;
}

// --- The feature lists ------------------------------------------------------

void collectFeatures(const Position& position, FeatureList& blackFeatures, FeatureList& whiteFeatures) {
    blackFeatures.fill(0);
    whiteFeatures.fill(0);

    // By side (0 the list's owner, 1 the other player), then by kind.
    const std::array<std::array<std::int32_t, 7>, 2> handFeatureBase{{
        {1, 39, 49, 59, 69, 79, 85},
        {20, 44, 54, 64, 74, 82, 88},
    }};
    const std::array<std::array<std::int32_t, 14>, 2> boardFeatureBase{{
        {90, 252, 414, 576, 738, 900, 1224, 0, 738, 738, 738, 738, 1062, 1386},
        {171, 333, 495, 657, 819, 981, 1305, 0, 819, 819, 819, 819, 1143, 1467},
    }};

    // Each owner's king square as the owner sees the board; the last KING
    // slot of a color wins, and a color that no KING slot carries counts as
    // square 0. Wide, so that a stray square cannot overflow before the test
    // below.
    std::int64_t kB = 0;
    std::int64_t kW = 0;
    for (const Piece& piece : position.pieces) {
        if (piece.color == BLACK && piece.type == KING) {
            kB = piece.square;
        }
        if (piece.color == WHITE && piece.type == KING) {
            kW = 80 - std::int64_t{piece.square};
        }
    }

    // By kind first: the kind is tested before the color.
    std::array<std::array<std::int32_t, 2>, 7> handCounts{};
    for (const Piece& piece : position.pieces) {
        if (piece.square == IN_HAND) {
            ++at(at(handCounts, piece.type), piece.color);
        }
    }

    // A king off the board would give indices outside the weight table.
    if (kB < 0 || kB > 80) {
        throw Exception("the first player's king is not on the board");
    }
    if (kW < 0 || kW > 80) {
        throw Exception("the second player's king is not on the board");
    }
    const auto blackBase = static_cast<std::int32_t>(kB) * PIECE_CODES;
    const auto whiteBase = static_cast<std::int32_t>(kW) * PIECE_CODES;

    // Each write tests the list position first and then looks the piece up
    // in the tables: the right side of an assignment is evaluated before its
    // left, so the entry is taken by reference in a statement of its own.
    std::size_t n = 0;
    for (int color = BLACK; color <= WHITE; ++color) {
        for (int kind = PAWN; kind <= ROOK; ++kind) {
            for (std::int32_t k = 0; k < at(at(handCounts, kind), color); ++k) {
                std::int32_t& black = at(blackFeatures, n);
                black = blackBase + at(at(handFeatureBase, color), kind) + k;
                std::int32_t& white = at(whiteFeatures, n);
                white = whiteBase + at(at(handFeatureBase, color ^ 1), kind) + k;
                ++n;
            }
        }
    }
    for (const Piece& piece : position.pieces) {
        if (piece.square < 0 || piece.type == KING) {
            continue;
        }
        std::int32_t& black = at(blackFeatures, n);
        black = blackBase + at(at(boardFeatureBase, piece.color), piece.type) + piece.square;
        std::int32_t& white = at(whiteFeatures, n);
        white = whiteBase + at(at(boardFeatureBase, piece.color ^ 1), piece.type) + (80 - piece.square);
        ++n;
    }

    std::sort(blackFeatures.begin(), blackFeatures.end());
    std::sort(whiteFeatures.begin(), whiteFeatures.end());
}
