#include "download/download_archive.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/error.h"

namespace {

// Ends a line that a crash cut short: a line ending so is never read as
// an identifier, and the next entry starts on a line of its own.
constexpr char TornMark = '\t';

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    throw Error(QStringLiteral("Cannot use the archive %1: %2").arg(path, why));
}

// Makes folder and its missing parents; on failure, why, as the system says.
QString makeFolders(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    qsizetype at = clean.startsWith(u'/') ? 1 : 0;
    for (;;) {
        const qsizetype slash = clean.indexOf(u'/', at);
        const QString part = slash < 0 ? clean : clean.left(slash);
        struct stat st;
        if (::mkdir(QFile::encodeName(part).constData(), 0755) != 0 && errno != EEXIST)
            return QStringLiteral("%1: %2").arg(part, systemError());
        if (::stat(QFile::encodeName(part).constData(), &st) != 0)
            return QStringLiteral("%1: %2").arg(part, systemError());
        if (!S_ISDIR(st.st_mode))
            return QStringLiteral("%1: %2").arg(part, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        if (slash < 0)
            return QString();
        at = slash + 1;
    }
}

} // namespace

DownloadArchive::DownloadArchive(const QString &path, Access access)
    : m_path(path)
{
    const bool writing = access == Access::ReadWrite;
    if (writing) {
        if (const QString why = makeFolders(QFileInfo(path).path()); !why.isEmpty())
            refuse(path, why);
    }
    m_file.fd = ::open(QFile::encodeName(path).constData(),
                       writing ? O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
    if (m_file.fd < 0 && !writing && errno == ENOENT)
        return; // nothing remembered yet
    if (m_file.fd < 0)
        refuse(path, systemError());
    struct stat st;
    if (::fstat(m_file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        refuse(path, QStringLiteral("not a regular file"));

    // Read in pieces, each line's identifier kept as its hash only: a
    // million entries cost milliseconds and a flat table, never the file.
    constexpr qsizetype Piece = 1 << 20;
    QByteArray buffer(Piece, Qt::Uninitialized);
    auto readPiece = [&](off_t at) {
        for (;;) {
            const ssize_t n = ::pread(m_file.fd, buffer.data(), size_t(Piece), at);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    };
    // The table is made once, the size its lines need: counting them is
    // a quick read of what is in the page cache now anyway.
    std::size_t lines = 0;
    for (off_t at = 0;;) {
        const ssize_t n = readPiece(at);
        if (n <= 0)
            break;
        lines += std::size_t(QByteArrayView(buffer.constData(), n).count('\n'));
        at += n;
    }
    m_ids.reserve(lines);
    QByteArray partial; // a line that runs on into the next piece
    std::vector<std::uint64_t> hashes;
    off_t offset = 0;
    char last = '\n';
    for (;;) {
        const ssize_t n = readPiece(offset);
        if (n < 0)
            refuse(path, systemError());
        if (n == 0)
            break; // the end, or shorter now than it was: another run's truncation is not ours to guess at
        offset += n;
        last = buffer.at(n - 1);
        const QByteArrayView piece(buffer.constData(), n);
        qsizetype at = 0;
        for (qsizetype end = piece.indexOf('\n'); end >= 0; at = end + 1, end = piece.indexOf('\n', at)) {
            QByteArrayView line = piece.sliced(at, end - at);
            if (!partial.isEmpty()) {
                partial += line;
                line = partial;
            }
            if (!line.isEmpty() && line.back() != TornMark)
                hashes.push_back(IdHashSet::hashOf(line));
            partial.clear();
        }
        partial += piece.sliced(at);
        m_ids.insertHashes(hashes);
        hashes.clear();
    }
    m_tornTail = last != '\n';
    if (!writing)
        return;
    m_writer = std::make_unique<WorkerQueue<QByteArray>>(WorkerQueue<QByteArray>::Exit::FinishQueued,
                                                         [this](std::deque<QByteArray> &lines) {
                                                             QByteArray all;
                                                             for (const QByteArray &line : lines)
                                                                 all += line;
                                                             append(all);
                                                         });
}

DownloadArchive::File::~File()
{
    if (fd >= 0)
        ::close(fd);
}

void DownloadArchive::add(const QString &id)
{
    QByteArray line = id.toUtf8();
    if (line.isEmpty() || line.contains('\n') || line.endsWith(TornMark) || !m_ids.insert(line))
        return;
    line += '\n';
    if (std::exchange(m_tornTail, false))
        line.prepend(QByteArray(1, TornMark) + '\n');
    if (m_writer)
        m_writer->push(line);
}

void DownloadArchive::append(const QByteArray &lines)
{
    const QByteArray text = std::exchange(m_writeTorn, false) ? QByteArray(1, TornMark) + '\n' + lines : lines;
    // One write: with O_APPEND, another run's lines never land inside ours.
    const ssize_t n = ::write(m_file.fd, text.constData(), size_t(text.size()));
    m_writeTorn = n > 0 && n < text.size();
    if (n == text.size() && ::fdatasync(m_file.fd) == 0)
        return;
    const QString why = m_writeTorn ? QStringLiteral("only part of it was written") : systemError();
    std::lock_guard lock(m_errorMutex);
    if (m_error.isEmpty())
        m_error = QStringLiteral("Cannot write the archive %1: %2").arg(m_path, why);
}

QString DownloadArchive::error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}
