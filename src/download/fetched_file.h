#pragma once

#include <memory>

#include <QString>

#include "download/disk_writer.h"

// A picture that arrived whole, still in its temporary file. Whoever holds
// it puts it in place with commit(); dropped without, its temporary file
// goes, so a picture nobody wants leaves nothing behind.
class FetchedFile
{
public:
    FetchedFile(DiskWriter &disk, DiskWriter::FileHandle file, qint64 bytes);
    ~FetchedFile();
    FetchedFile(const FetchedFile &) = delete;
    FetchedFile &operator=(const FetchedFile &) = delete;

    qint64 bytes() const { return m_bytes; }
    // Puts it in place as path, in folder, with attributes; done as
    // DiskWriter's. Once.
    quint64 commit(const QString &path, std::shared_ptr<const OpenFolder> folder, DiskWriter::Done done,
                   DiskWriter::Attributes attributes = {});

private:
    DiskWriter &m_disk;
    DiskWriter::FileHandle m_file;
    qint64 m_bytes;
};
