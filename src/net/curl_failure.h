#pragma once

#include <QString>

#include <curl/curl.h>

// Why a TLS connection to host failed, in words a user can act on; empty
// when code is no TLS failure. verifyResult is libcurl's
// CURLINFO_SSL_VERIFYRESULT, curlMessage its own text.
QString tlsFailureText(const QString &host, CURLcode code, long verifyResult, const QString &curlMessage);

// Why a transfer failed, from what libcurl says of it: the TLS failure in
// words, or curl's message with the system's reason when it adds one.
QString curlFailureText(const QString &host, CURLcode code, long verifyResult, long osError,
                        const QString &curlMessage);
