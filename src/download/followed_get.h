#pragma once

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Redirects we follow before giving up.
constexpr int MaxRedirects = 10;

// A GET that follows at most MaxRedirects redirects, and only to http or
// https addresses: a page must never make us read a local file.
QNetworkReply *followedGet(QNetworkAccessManager *manager, const QUrl &url);

bool isWebUrl(const QUrl &url);
