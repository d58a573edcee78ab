#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
#include <QNetworkReply>
class QSaveFile;
class ReplyWatchdog;

// One image download into one file. The body is streamed into a temporary
// file beside the target, which replaces the target only when a complete
// 2xx answer has arrived: a failure leaves no file and an older file
// untouched. Emits finished exactly once, always from the event loop.
class FileDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileDownload)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout{60000};

    FileDownload(QNetworkAccessManager *manager, const QString &address, const QString &path,
                 std::chrono::milliseconds timeout = DefaultTimeout, QObject *parent = nullptr);
    ~FileDownload() override;

    QString address() const { return m_address; }
    QString path() const { return m_path; }

signals:
    void finished(bool saved, const QString &reason);

private:
    void begin();
    void onReadyRead();
    void onFinished();
    void fail(const QString &reason);

    QNetworkAccessManager *m_manager;
    QString m_address;
    QString m_path;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QSaveFile> m_file;
    QPointer<QNetworkReply> m_reply;
    ReplyWatchdog *m_watchdog = nullptr;
    qint64 m_received = 0;
    QString m_writeError;
};

// Starts downloading address into path; the job deletes itself after
// finished. The caller connects to finished right away.
FileDownload *DownloadToFile(QNetworkAccessManager *manager, const QString &address, const QString &path,
                             std::chrono::milliseconds timeout = FileDownload::DefaultTimeout);
