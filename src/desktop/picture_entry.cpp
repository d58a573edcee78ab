/*
 * Exports composeSpannedPicture under an unmangled name, so SpannedComposer::compose can look it
 * up at run time.
 */
#include "desktop/spanned_composer.h"
#include "desktop/spanned_picture.h"

// Name and parameters must match that lookup and its cast, which nothing checks at build time.
extern "C" __attribute__((visibility("default"))) void murovia_compose_spanned(const QList<SpannedPart> *parts,
                                                                               const QString *target, QString *error)
{
    *error = composeSpannedPicture(*parts, *target);
}
