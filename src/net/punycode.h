#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QStringView>

// The "xn--" labels of a host, as the URL Standard's IDNA step checks them.
namespace Punycode {

// RFC 3492's decoding of a label's part after "xn--"; nothing when it is
// no Punycode.
std::optional<std::u32string> decoded(QStringView input);
// Each "xn--" label of ascii decodes, to something that needed the
// encoding and that IDNA maps to itself (UTS #46's validity criteria).
bool labelsValid(const QString &ascii);

} // namespace Punycode
