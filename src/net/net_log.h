#pragma once

#include <QLoggingCategory>

// Each request: its address, how it ended, its bytes and time; each retry,
// redirect and refusal. Off unless asked for (--verbose, QT_LOGGING_RULES).
Q_DECLARE_LOGGING_CATEGORY(lcNet)
// libcurl's own account of each transfer, its headers with cookie and
// credential values left out. Off unless asked for by name.
Q_DECLARE_LOGGING_CATEGORY(lcCurl)
