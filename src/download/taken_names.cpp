#include "download/taken_names.h"

#include <QFile>

namespace {

qsizetype bytesOf(const QString &name)
{
    return QFile::encodeName(name).size();
}

} // namespace

QString TakenNames::numbered(const QString &path, int n, qsizetype maxBytes)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    const qsizetype dot = name.lastIndexOf(u'.');
    QString base = dot > 0 ? name.left(dot) : name;
    QString extension = dot > 0 ? name.mid(dot) : QString();
    // An extension that leaves no room for a name is no extension to keep.
    if (bytesOf(suffix + extension) >= maxBytes) {
        base = name;
        extension.clear();
    }
    const qsizetype room = maxBytes - bytesOf(suffix + extension);
    while (!base.isEmpty() && bytesOf(base) > room) {
        base.chop(1);
        // Never half of a surrogate pair.
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return folder + base + suffix + extension;
}

QString TakenNames::claim(const QString &path)
{
    if (!m_taken.contains(path)) {
        m_taken.insert(path);
        return path;
    }
    int n = m_nextFree.value(path, 2);
    QString candidate = numbered(path, n);
    // Shortened names of different originals may meet: probe on.
    while (m_taken.contains(candidate))
        candidate = numbered(path, ++n);
    m_nextFree.insert(path, n + 1);
    m_taken.insert(candidate);
    m_copies.insert(candidate, {path, n});
    return candidate;
}

void TakenNames::release(const QString &path)
{
    if (!m_taken.remove(path))
        return;
    const auto copy = m_copies.constFind(path);
    if (copy == m_copies.cend())
        return;
    // Its number is free again, as it was before the claim.
    int &next = m_nextFree[copy->original];
    next = std::min(next, copy->n);
    m_copies.erase(copy);
}

void TakenNames::clear()
{
    m_taken.clear();
    m_nextFree.clear();
    m_copies.clear();
}
