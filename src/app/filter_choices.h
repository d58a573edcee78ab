#pragma once

#include <QStringList>

// The items of the resolution and ratio lists, shared by the window and
// the command line so both offer, and send, the same choices.
namespace FilterChoices {

QStringList resolutionItems();
QStringList ratioItems();
constexpr int DefaultResolutionItem = 13; // 1920x1080
constexpr int CustomResolutionItem = 17;
constexpr int CustomRatioItem = 9;

} // namespace FilterChoices
