/*
 * Defines both logging categories; by default warnings and worse get through.
 */
#include "net/net_log.h"

Q_LOGGING_CATEGORY(lcNet, "murovia.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCurl, "murovia.net.curl", QtWarningMsg)
