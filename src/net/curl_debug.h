#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

// libcurl's debug callback: its text and the headers sent and received go
// to the murovia.net.curl category, a line at a time; bodies and TLS data
// do not.
int curlDebugToLog(CURL *handle, curl_infotype type, char *data, size_t size, void *);

// One line of curl's account as it may be logged: the values of cookies
// and credentials are left out, their names kept. Empty for data that is
// not logged.
QString loggableCurlLine(curl_infotype type, const QByteArray &line);
