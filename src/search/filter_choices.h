#pragma once

#include <array>
#include <string_view>

#include <QStringList>

// The items of the resolution and ratio lists, shared by the window and
// the command line so both offer, and send, the same choices.
namespace FilterChoices {

// A ratio item and its piece of the listing address; the custom item's
// piece is the ratio the user typed.
struct Ratio
{
    std::string_view item;
    std::string_view piece;
};

inline constexpr std::array<Ratio, 10> Ratios {{
    {"All", "/0"},
    {"4:3", "/1.33"},
    {"5:4", "/1.25"},
    {"16:9", "/1.77"},
    {"16:10", "/1.60"},
    {"Netbook", "/1.70"},
    {"Dual", "/2.50"},
    {"Dualwide", "/3.20"},
    {"Portrait", "/0.99"},
    {"Custom", {}},
}};

QStringList resolutionItems();
QStringList ratioItems();
constexpr int DefaultResolutionItem = 13; // 1920x1080
constexpr int CustomResolutionItem = 17;
constexpr int CustomRatioItem = int(Ratios.size()) - 1;

} // namespace FilterChoices
