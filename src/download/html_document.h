#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// A loaded page as far as the harvest needs it: its images in tree order,
// each with its absolute source address.
class HtmlDocument
{
public:
    HtmlDocument() = default; // the empty document of a page that failed
    static HtmlDocument parse(const QString &html, const QUrl &pageUrl);
    // The page as UTF-8 bytes, parsed without a copy.
    static HtmlDocument parseUtf8(const QByteArray &html, const QUrl &pageUrl);

    qsizetype imageCount() const { return m_imageSources.size(); }
    QString imageSrc(qsizetype index) const { return m_imageSources.at(index); }
    const QStringList &imageSources() const { return m_imageSources; }

private:
    QStringList m_imageSources;
};
