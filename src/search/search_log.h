#pragma once

#include <QLoggingCategory>

// Each listing page: the identifiers it brought, how many were new.
Q_DECLARE_LOGGING_CATEGORY(lcSearch)
