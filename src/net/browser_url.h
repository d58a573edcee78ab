#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

struct BrowserUrlResult;

// An http or https address as the URL Standard parses and writes it, the
// way a browser resolves an address written in a page: blanks and
// controls at the ends stripped, tabs and newlines dropped, a backslash
// taken as a slash, "." and ".." resolved, escapes kept exactly as they
// were written, other characters percent-encoded by the standard's sets
// and the query in the page's encoding.
class BrowserUrl
{
public:
    enum class Outcome {
        Parsed,      // an http or https address: url holds it
        OtherScheme, // data:, ftp:, javascript:, ... never fetched
        Failure,     // no address the standard accepts
    };
    using Result = BrowserUrlResult;

    // input on its own, or relative to base; encoding (an Encoding
    // Standard name) is the page's, for the query.
    static Result parse(const QString &input, const BrowserUrl *base = nullptr, const QByteArray &encoding = "utf-8");

    QString href() const;
    QString scheme() const { return m_scheme; }
    QString host() const { return m_host; }
    int port() const { return m_port; } // -1: the scheme's own

    // The parts of an address that the standard parses on their own.
    static std::optional<QString> parseHost(const QString &input);
    static std::optional<QString> parseIpv4(const QString &input);
    static std::optional<QString> parseIpv6(const QString &input);

private:
    QString m_scheme;
    QString m_username;
    QString m_password;
    QString m_host;
    int m_port = -1;
    QStringList m_path;
    std::optional<QString> m_query;
    std::optional<QString> m_fragment;
};

struct BrowserUrlResult
{
    BrowserUrl::Outcome outcome = BrowserUrl::Outcome::Failure;
    std::optional<BrowserUrl> url;
    QString cleaned; // the input as the parser read it, for what it does not parse
};
