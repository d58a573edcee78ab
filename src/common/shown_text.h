#pragma once

#include <QString>

// Texts that come from a site (a reason phrase, a header, an address) are
// shown through these: a site may not drive the user's terminal or show
// the credentials an address carries.

// Every control character but the line end as "\xHH": C0, DEL and C1,
// whose ESC and CSI a terminal would obey.
QString withControlsEscaped(const QString &text);

// Every "scheme://user:password@" in text as "scheme://".
QString withoutUserInfo(const QString &text);

// Both: what any text may be shown as.
QString shownText(const QString &text);
