#pragma once

#include <QByteArray>
#include <QString>

#include "common/error_kind.h"

// How one request ended: an answer with any status (completed), or the
// reason none came.
struct HttpAnswer
{
    bool completed = false;
    QString error;                         // when not completed
    ErrorKind errorKind = ErrorKind::None; // of error
    int status = 0;
    QString statusLine; // as the server sent it: "HTTP/1.0 404 Not Found"
    QByteArray contentType;
    QByteArray contentEncoding; // as declared, lower case; empty when none
    QString url;                // after redirects
    QString redirectUrl;        // where a redirect not followed leads, absolute
    QByteArray body;            // of a request without a body sink
    qint64 bodyBytes = 0;
    qint64 declaredLength = -1; // Content-Length; -1 when none was declared
    // The body ended with the connection (HTTP/1 without a length or a
    // chunked end): a cut could not be told from the end.
    bool endedByClose = false;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    bool isRedirect() const
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }
    // Why this is no answer to use: the error of one that never came, the
    // status line of one outside 2xx; empty for a success.
    QString failure() const;
    // The kind of failure(): Status for an answer outside 2xx.
    ErrorKind failureKind() const;
    QString host() const;
};
