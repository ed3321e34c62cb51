// What the program's fixed position must give, written out by hand: its
// diagram and the piece codes of its two feature lists.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::string_view fixedPositionSfen =
    "8l/1l+R2P3/p2pBG1pp/kps1p4/Nn1P2G2/P1P1P2PP/1PS6/1KSG3+r1/LN2+p3L w Sbgn3p 124";

inline constexpr std::string_view fixedPositionDiagram =
    "後手の持駒：角金桂歩三\n"
    "  ９ ８ ７ ６ ５ ４ ３ ２ １\n"
    "+---------------------------+\n"
    "| ・ ・ ・ ・ ・ ・ ・ ・v香|一\n"
    "| ・v香 龍 ・ ・ 歩 ・ ・ ・|二\n"
    "|v歩 ・ ・v歩 角 金 ・v歩v歩|三\n"
    "|v玉v歩v銀 ・v歩 ・ ・ ・ ・|四\n"
    "| 桂v桂 ・ 歩 ・ ・ 金 ・ ・|五\n"
    "| 歩 ・ 歩 ・ 歩 ・ ・ 歩 歩|六\n"
    "| ・ 歩 銀 ・ ・ ・ ・ ・ ・|七\n"
    "| ・ 玉 銀 金 ・ ・ ・v龍 ・|八\n"
    "| 香 桂 ・ ・vと ・ ・ ・ 香|九\n"
    "+---------------------------+\n"
    "先手の持駒：銀\n";

// The first player's king stands on square 70, the second player's on 75
// (5 when the board is turned).
inline constexpr std::int32_t fixedBlackKing = 70;
inline constexpr std::int32_t fixedWhiteKing = 5;

inline constexpr std::array<std::int32_t, 38> fixedBlackCodes = {
    20,  21,  22,  54,  59,  74,  82,  95,  104, 118, 131, 139, 149, 159, 167, 173, 182, 210, 218,
    237, 245, 260, 332, 333, 397, 485, 490, 562, 636, 637, 714, 760, 767, 790, 863, 938, 1441, 1483};

inline constexpr std::array<std::int32_t, 38> fixedWhiteCodes = {
    1,   2,   3,   49,  64,  69,  79,  96,  104, 123, 131, 159, 168, 174, 182, 192, 202, 210, 223,
    237, 246, 268, 332, 333, 405, 427, 499, 504, 599, 676, 677, 774, 847, 870, 877, 1023, 1450, 1492};

// The full feature indices: king square * 1548 + code.
inline std::array<std::int32_t, 38> fixedFeatures(std::int32_t king, const std::array<std::int32_t, 38>& codes) {
    std::array<std::int32_t, 38> features{};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        features[i] = king * 1548 + codes[i];
    }
    return features;
}
