/*
 * Stores the message twice: as UTF-8 for what(), and as the QString that message() returns.
 */
#include "common/error.h"

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}
