#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "download/parse_arena.h"

// The rule that makes an image a wallpaper: "wallpaper-" in its address.
bool isWallpaperAddress(const QString &address);

// A loaded page as far as the harvest needs it: its images in tree order,
// each with the absolute address a browser on a large, dense screen shows:
// its src when that is a wallpaper address, else what its <picture> or
// srcset offers (see ImageCandidates), else its src. Each is resolved as
// a browser resolves it: against the page or its first HTML <base>, by
// the URL Standard, the query in the page's encoding. An address the
// standard refuses is kept as written, and is refused when fetched.
class HtmlDocument
{
public:
    HtmlDocument() = default; // the empty document of a page that failed
    static HtmlDocument parse(const QString &html, const QUrl &pageUrl);
    // The page as UTF-8 bytes, parsed without a copy, within limits; an
    // empty document, with the reason in refusal, when a limit ended it.
    // encoding: what the page was decoded from (an Encoding Standard name).
    static HtmlDocument parseUtf8(const QByteArray &html, const QUrl &pageUrl, const ParseLimits &limits = {},
                                  ParseArena::Refusal *refusal = nullptr, const QByteArray &encoding = "utf-8");

    qsizetype imageCount() const { return m_imageSources.size(); }
    const QStringList &imageSources() const { return m_imageSources; }
    // The encoding the first <meta> that names one names; empty for none.
    const QByteArray &metaEncoding() const { return m_metaEncoding; }

private:
    QStringList m_imageSources;
    QByteArray m_metaEncoding;
};
