#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "download/parse_arena.h"

// A loaded page as far as the harvest needs it: its images in tree order,
// each with its absolute source address, resolved as a browser resolves
// it: against the page or its first HTML <base>, by the URL Standard,
// the query in the page's encoding. An address the standard refuses is
// kept as written, and fails when fetched.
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

private:
    QStringList m_imageSources;
};
