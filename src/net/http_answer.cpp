/*
 * Judges an answer that never completed by its own error fields, and a completed one by whether
 * its status is 2xx.
 */
#include "net/http_answer.h"

#include <QUrl>

QString HttpAnswer::failure() const
{
    if (!completed)
        return error;
    return isSuccess() ? QString() : statusLine;
}

QString HttpAnswer::host() const
{
    return QUrl(url).host(QUrl::FullyDecoded);
}

ErrorKind HttpAnswer::failureKind() const
{
    if (!completed)
        return errorKind;
    return isSuccess() ? ErrorKind::None : ErrorKind::Status;
}
