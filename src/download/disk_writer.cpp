#include "download/disk_writer.h"

#include <algorithm>

#include <QFile>

#include "download/download_log.h"

namespace {

// A file's temporary file is made with its first data, or with its commit.
bool notMadeYet(const DurableFile &file)
{
    return file.fd < 0 && file.temp.isEmpty() && !file.failed;
}

void makeOnce(DurableFile &file)
{
    if (notMadeYet(file))
        DurableSteps::createTemporary(file);
}

} // namespace

DiskWriter &DiskWriter::instance()
{
    static DiskWriter writer;
    return writer;
}

DiskWriter::DiskWriter(qint64 maxQueuedBytes, std::chrono::milliseconds batchWindow)
    : m_maxQueuedBytes(maxQueuedBytes)
    , m_syncer(WorkerQueue<Task>::Exit::FinishQueued, [this](std::deque<Task> &commits) { commitAll(commits); },
               {batchWindow,
                [](const std::deque<Task> &commits) {
                    qint64 bytes = 0;
                    for (const Task &task : commits)
                        bytes += task.file->written;
                    return commits.size() >= size_t(BatchFiles) || bytes >= BatchBytes;
                }})
    , m_writer(WorkerQueue<Task>::Exit::FinishQueued,
               [this](std::deque<Task> &tasks) {
                   for (Task &task : tasks)
                       run(task);
               },
               {std::min(WriteWindow, batchWindow), [this](const std::deque<Task> &tasks) {
                    int files = 0;
                    for (const Task &task : tasks) {
                        // A large file's pieces and its end never wait.
                        if (task.kind == Task::Write || (task.file && task.file->large))
                            return true;
                        files += task.kind == Task::Commit ? 1 : 0;
                    }
                    return files >= BatchFiles || isFull();
                }})
{
}

DiskWriter::~DiskWriter() = default;

DiskWriter::FileHandle DiskWriter::create(const QString &targetPath, std::shared_ptr<const OpenFolder> folder)
{
    auto file = std::make_shared<DurableFile>();
    file->target = QFile::encodeName(targetPath);
    file->folder = std::move(folder);
    // Made on the writing thread with its first data: a small picture
    // goes over whole, created, written and committed in one hand-over.
    m_openFiles.fetch_add(1);
    return file;
}

QString DiskWriter::error(const FileHandle &file) const
{
    return file->failure();
}

void DiskWriter::write(const FileHandle &file, const char *data, size_t size)
{
    m_queuedBytes.fetch_add(qint64(size));
    if (file->gathered.isEmpty() && qsizetype(size) >= WritePiece) {
        file->large = true;
        m_writer.push({Task::Write, file, QByteArray(data, qsizetype(size)), 0});
        return;
    }
    // Room for a few chunks, growing from there: a small picture never
    // takes a whole piece.
    if (file->gathered.isEmpty()) {
        if (file->large)
            file->gathered = pieceBuffer();
        else if (qsizetype(size) * 4 <= SmallPiece)
            file->gathered = spareBuffer(m_smallSpares, SmallPiece);
        else
            file->gathered.reserve(std::min(WritePiece, qsizetype(size) * 4));
    } else if (!file->large && file->gathered.size() + qsizetype(size) > file->gathered.capacity()) {
        // Not so small after all: on to whole pieces, without growing
        // through every size in between.
        QByteArray piece = pieceBuffer();
        piece.append(file->gathered);
        file->gathered = std::move(piece);
        file->large = true;
    }
    file->gathered.append(data, qsizetype(size));
    // A full queue must be able to drain, or the paused transfer would
    // wait for ever.
    if (file->gathered.size() >= WritePiece || isFull())
        pushGathered(file);
}

QByteArray DiskWriter::pieceBuffer()
{
    return spareBuffer(m_spares, WritePiece);
}

QByteArray DiskWriter::spareBuffer(std::vector<QByteArray> &spares, qsizetype capacity)
{
    {
        std::lock_guard lock(m_sparesMutex);
        if (!spares.empty()) {
            QByteArray buffer = std::move(spares.back());
            spares.pop_back();
            return buffer;
        }
    }
    QByteArray buffer;
    buffer.reserve(capacity);
    return buffer;
}

void DiskWriter::recycle(QByteArray &buffer)
{
    constexpr size_t MaxSpares = 8;
    constexpr size_t MaxSmallSpares = 16;
    if (buffer.capacity() < SmallPiece || !buffer.isDetached())
        return;
    buffer.resize(0); // keeps its memory
    std::lock_guard lock(m_sparesMutex);
    if (buffer.capacity() >= WritePiece) {
        if (m_spares.size() < MaxSpares)
            m_spares.push_back(std::move(buffer));
    } else if (m_smallSpares.size() < MaxSmallSpares) {
        m_smallSpares.push_back(std::move(buffer));
    }
}

void DiskWriter::pushGathered(const FileHandle &file)
{
    if (!file->gathered.isEmpty())
        m_writer.push({Task::Write, file, std::exchange(file->gathered, QByteArray()), 0});
}

void DiskWriter::whenNotFull(QObject *context, std::function<void()> resume)
{
    m_waiting.emplace_back(context, std::move(resume));
    m_someoneWaits = true;
    if (!isFull()) // the worker caught up meanwhile; never resume from in here
        QMetaObject::invokeMethod(this, &DiskWriter::notFull, Qt::QueuedConnection);
}

void DiskWriter::notFull()
{
    m_someoneWaits = false;
    for (auto &[context, resume] : std::exchange(m_waiting, {})) {
        if (context)
            resume();
    }
}

quint64 DiskWriter::commit(const FileHandle &file, Done done)
{
    const quint64 id = m_nextReport++;
    m_reports.emplace(id, std::move(done));
    m_writer.push({Task::Commit, file, std::exchange(file->gathered, QByteArray()), id});
    return id;
}

quint64 DiskWriter::commit(const FileHandle &file, const QString &targetPath, std::shared_ptr<const OpenFolder> folder,
                           Done done, Attributes attributes)
{
    const quint64 id = m_nextReport++;
    m_reports.emplace(id, std::move(done));
    Task task {Task::Commit, file, std::exchange(file->gathered, QByteArray()), id};
    task.target = QFile::encodeName(targetPath);
    task.folder = std::move(folder);
    task.attributes = std::move(attributes);
    m_writer.push(std::move(task));
    return id;
}

quint64 DiskWriter::discard(const FileHandle &file, Done done)
{
    if (const qsizetype dropped = file->gathered.size(); dropped > 0) {
        file->gathered.clear();
        m_queuedBytes.fetch_sub(dropped);
        if (m_someoneWaits && !isFull())
            QMetaObject::invokeMethod(this, &DiskWriter::notFull, Qt::QueuedConnection);
    }
    quint64 id = 0;
    if (done) {
        id = m_nextReport++;
        m_reports.emplace(id, std::move(done));
    }
    m_writer.push({Task::Discard, file, {}, id});
    return id;
}

void DiskWriter::hurry()
{
    // Behind every commit made so far, which the writer hands on first.
    m_writer.push({Task::Hurry, nullptr, {}, 0});
    m_writer.hurry();
}

void DiskWriter::fileClosed()
{
    const int before = m_openFiles.fetch_sub(1);
    if (before == MaxOpenFiles + 1 && m_someoneWaits && !isFull())
        QMetaObject::invokeMethod(this, &DiskWriter::notFull, Qt::QueuedConnection);
}

void DiskWriter::run(Task &task)
{
    if (task.kind == Task::Hurry)
        return m_syncer.hurry();
    DurableFile &file = *task.file;
    switch (task.kind) {
    case Task::Write:
        makeOnce(file);
        writeData(file, task.data);
        break;
    case Task::Commit: {
        // Not made yet: made where it goes, with no move.
        if (!task.target.isEmpty() && notMadeYet(file)) {
            file.target = std::exchange(task.target, QByteArray());
            if (task.folder)
                file.folder = std::move(task.folder);
        }
        // Its last data, or all of it, or none.
        makeOnce(file);
        if (!task.data.isEmpty())
            writeData(file, task.data);
        if (!task.target.isEmpty())
            DurableSteps::moveTo(file, task.target, std::move(task.folder));
        file.attributes = std::move(task.attributes);
        // Written in full: the syncing thread takes it from here, so
        // writing never waits for a sync.
        m_syncer.push(std::move(task));
        break;
    }
    case Task::Discard:
        DurableSteps::removeTemporary(file);
        fileClosed();
        if (task.report)
            report(task.report, QString());
        break;
    case Task::Hurry:
        break;
    }
}

void DiskWriter::writeData(DurableFile &file, QByteArray &data)
{
    const qint64 size = data.size();
    DurableSteps::write(file, data.constData(), size_t(size));
    recycle(data);
    data = QByteArray(); // not held while the file waits for its sync
    const qint64 before = m_queuedBytes.fetch_sub(size);
    if (before > m_maxQueuedBytes && before - size <= m_maxQueuedBytes && m_someoneWaits && !isFull())
        QMetaObject::invokeMethod(this, &DiskWriter::notFull, Qt::QueuedConnection);
}

void DiskWriter::commitAll(std::deque<Task> &commits)
{
    std::vector<DurableFile *> files;
    files.reserve(commits.size());
    for (const Task &task : commits)
        files.push_back(task.file.get());
    // Attributes cost an ext4 block each, here off the writing thread, so
    // the next files are written meanwhile.
    for (DurableFile *file : files) {
        if (QString why; !DurableSteps::setAttributes(*file, &why)) {
            const QByteArray folder = file->target.left(file->target.lastIndexOf('/') + 1);
            if (m_withoutAttributes.insert(folder).second)
                qCDebug(lcDownload).noquote()
                    << QStringLiteral("%1 keeps no attributes (%2): where its pictures came from is not kept")
                           .arg(QFile::decodeName(folder), why);
        }
    }
    DurableSteps::putInPlace(files, m_sync);
    qCDebug(lcDownload).noquote() << QStringLiteral("%1 files put in place with one sync").arg(files.size());
    // One wake-up of the GUI thread for the whole batch, not one a file.
    std::vector<std::pair<quint64, QString>> outcomes;
    outcomes.reserve(commits.size());
    for (const Task &task : commits) {
        fileClosed();
        outcomes.emplace_back(task.report, task.file->failure());
    }
    report(std::move(outcomes));
}

void DiskWriter::report(quint64 id, const QString &error)
{
    report({{id, error}});
}

void DiskWriter::report(std::vector<std::pair<quint64, QString>> outcomes)
{
    QMetaObject::invokeMethod(
        this,
        [this, outcomes = std::move(outcomes)] {
            // In commit order; a report may cancel a later one of the
            // batch, or end the writer's owner.
            const QPointer<DiskWriter> alive(this);
            for (const auto &[id, error] : outcomes) {
                if (!alive)
                    return;
                const auto it = m_reports.find(id);
                if (it == m_reports.end())
                    continue;
                Done done = std::move(it->second);
                m_reports.erase(it);
                done(error);
            }
        },
        Qt::QueuedConnection);
}
