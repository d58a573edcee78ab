/*
 * Cuts the receiver's connections before aborting, because abort() itself emits finished(), which
 * the receiver would otherwise still hear.
 */
#include "drop_reply.h"

void dropReply(QPointer<QNetworkReply> &reply, QObject *receiver)
{
    if (!reply)
        return;
    reply->disconnect(receiver);
    reply->abort();
    reply->deleteLater();
    reply = nullptr;
}
