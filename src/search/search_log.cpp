/*
 * Defines the search log category; debug lines stay off unless enabled.
 */
#include "search/search_log.h"

Q_LOGGING_CATEGORY(lcSearch, "murovia.search", QtWarningMsg)
