#pragma once

#include <chrono>

#include <QObject>
#include <QString>

#include <memory>

#include "download/disk_writer.h"
#include "download/fetched_file.h"
#include "net/http_transfer.h"

class HttpSession;

// How one image download ended.
struct DownloadResult
{
    QString address;
    QString path;
    qint64 bytes = 0; // of the saved file
    QString error;    // empty when the file is saved
    ErrorKind kind = ErrorKind::None;
    // Handed over whole, not yet in place; see FileDownload::handOver().
    std::shared_ptr<FetchedFile> fetched;

    bool saved() const { return error.isEmpty(); }
};
Q_DECLARE_METATYPE(DownloadResult)

// One image download into one file. The body is streamed into a temporary
// file beside the target, which replaces the target only when a complete
// 2xx answer has arrived and the file is durable: a failure leaves no file
// and an older file untouched. transferred comes once the network part is
// over, successful or not (the next request may start), finished exactly
// once after it, always from the event loop.
class FileDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileDownload)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout {60000};
    // The largest image a site may send us.
    static constexpr qint64 MaxImageBytes = qint64(1) << 30;

    // Writes through disk, the process's one writer unless given.
    // Saves into folder, which holds path, when given; else into the
    // folder of path as it is when the file is made.
    FileDownload(HttpSession *session, const QString &address, const QString &path,
                 std::chrono::milliseconds timeout = DefaultTimeout, DiskWriter *disk = nullptr,
                 QObject *parent = nullptr, std::shared_ptr<const OpenFolder> folder = nullptr);
    ~FileDownload() override;

    // Why address would not be saved as path, before any request: not a
    // web address, no picture's name, or a file there that must stay as it
    // is; empty when it may be fetched.
    static QString refusal(const QString &address, const QString &path, const OpenFolder *folder = nullptr);

    // The file is not put in place: finished hands it over whole, in its
    // temporary file, for its owner to put where and when it decides.
    // Before the answer is in.
    void handOver() { m_handOver = true; }

signals:
    // The body so far; total is -1 when the server did not say.
    void progress(qint64 received, qint64 total);
    void transferred();
    void finished(const DownloadResult &result);

private:
    HttpTransfer::Take take(const char *data, size_t size);
    void onTransferFinished();
    void fail(ErrorKind kind, const QString &reason);
    void markTransferred();
    void discardFile();
    void commitFile();
    void handOverFile();

    DiskWriter &m_disk;
    HttpTransfer *m_transfer = nullptr;
    QString m_address;
    QString m_path;
    std::shared_ptr<const OpenFolder> m_folder;
    DiskWriter::FileHandle m_file;
    QByteArray m_head; // the first bytes of the body
    QByteArray m_tail; // and the last
    QString m_writeError;
    quint64 m_commit = 0;
    qint64 m_bytes = 0;
    bool m_transferred = false;
    bool m_done = false;
    bool m_handOver = false;
};

// Starts downloading address into path; the job deletes itself after
// finished. The caller connects to finished right away.
FileDownload *DownloadToFile(HttpSession *session, const QString &address, const QString &path,
                             std::chrono::milliseconds timeout = FileDownload::DefaultTimeout,
                             std::shared_ptr<const OpenFolder> folder = nullptr);
