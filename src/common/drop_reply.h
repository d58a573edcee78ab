#pragma once

#include <QNetworkReply>
#include <QPointer>

// Cancels a reply silently: receiver hears nothing more from it, and the
// reply is released. Does nothing when reply is already gone.
void dropReply(QPointer<QNetworkReply> &reply, QObject *receiver);
