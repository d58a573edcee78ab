#pragma once

#include <QLoggingCategory>

// Each image: saved and durable, skipped, or refused and why.
Q_DECLARE_LOGGING_CATEGORY(lcDownload)
// The run's steps: the list, each page and what it gave, the end.
Q_DECLARE_LOGGING_CATEGORY(lcRun)
