#pragma once

#include <QtGlobal>

// A port on 127.0.0.1 that nobody listens on right now; 0 when none.
quint16 freeLoopbackPort();
