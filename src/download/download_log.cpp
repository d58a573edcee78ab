/*
 * Defines the two logging categories; by default they pass only warnings and worse.
 */
#include "download/download_log.h"

Q_LOGGING_CATEGORY(lcDownload, "murovia.download", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRun, "murovia.run", QtWarningMsg)
