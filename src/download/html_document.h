#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "download/parse_arena.h"

// A loaded page as far as the harvest needs it: its images in tree order,
// each with its absolute source address.
class HtmlDocument
{
public:
    HtmlDocument() = default; // the empty document of a page that failed
    static HtmlDocument parse(const QString &html, const QUrl &pageUrl);
    // The page as UTF-8 bytes, parsed without a copy, within limits; an
    // empty document, with the reason in refusal, when a limit ended it.
    static HtmlDocument parseUtf8(const QByteArray &html, const QUrl &pageUrl, const ParseLimits &limits = {},
                                  ParseArena::Refusal *refusal = nullptr);

    qsizetype imageCount() const { return m_imageSources.size(); }
    const QStringList &imageSources() const { return m_imageSources; }

private:
    QStringList m_imageSources;
};
