/*
 * Hands one file handle back to the disk writer, through commit() or else the destructor's
 * discard; a null m_file means it has gone.
 */
#include "download/fetched_file.h"

FetchedFile::FetchedFile(DiskWriter &disk, DiskWriter::FileHandle file, qint64 bytes)
    : m_disk(disk)
    , m_file(std::move(file))
    , m_bytes(bytes)
{
}

FetchedFile::~FetchedFile()
{
    if (m_file)
        m_disk.discard(m_file);
}

quint64 FetchedFile::commit(const QString &path, std::shared_ptr<const OpenFolder> folder, DiskWriter::Done done,
                            DiskWriter::Attributes attributes)
{
    // Nulling m_file here keeps the destructor from discarding the file just committed.
    return m_disk.commit(std::exchange(m_file, nullptr), path, std::move(folder), std::move(done),
                         std::move(attributes));
}
