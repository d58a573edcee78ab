#pragma once

#include <chrono>

#include <QtGlobal>

// What we allow a wallpaper site at most, for its listing answers and its
// pages (and, with the download layer's own bound, its images).
namespace SiteBounds {
constexpr qint64 MaxPageBytes = qint64(32) << 20;       // a listing answer or a page
constexpr qint64 MinBytesPerMinute = qint64(1024) * 60; // 1 KiB/s on average
constexpr std::chrono::minutes PageDeadline {5};
} // namespace SiteBounds
