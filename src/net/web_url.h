#pragma once

#include <QString>

class QUrl;

// An absolute http or https address with a host: the only kind we fetch,
// so a page can never make us read a local file.
bool isWebUrl(const QUrl &url);

// "32 MiB", "1 GiB", "512 bytes".
QString sizeText(qint64 bytes);
