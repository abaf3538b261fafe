#pragma once
// The media engines: whole media files found in a folder (photos, videos) or
// through the backup's file index (message attachments, camera roll, voice
// memos), recognised by their first bytes and reported as PhotoChunk records.
#include <QDir>
#include <QFileInfo>

#include "backup_files.h"
#include <QString>

#include <deque>
#include <string>
#include <vector>

#include "recover_base.h"

struct PhotoChunk : IDataChunk {
    std::string fn;    // full path of the file on disk; exported as "fn"
    std::string ext;   // extension with its dot; exported as "ext"
    std::string name;  // caption; not exported
};

class CPhotoRecover : public IRecoverBase {
public:
    CPhotoRecover() = default;
    ~CPhotoRecover() override;

    RecoverType type() override { return RT_PHOTO; }
    void Reset() override;
    using IRecoverBase::CalcCount;
    // Readable plain files of the folder that are images.
    quint64 CalcCount(const char* folder) override;
    quint64 GetItemCount() override;
    IDataChunk* GetItem(quint64 index) override;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

    // Number of plain files listed in the folder; 0 for an empty text.
    static int GetFilesCount(const char* folder);

protected:
    void OnExecute() override;

    // One listed entry of a folder run.
    struct Entry {
        QFileInfo info;
        std::string absolutePath;  // UTF-8
        bool candidate;            // a readable plain file
    };
    // Lists the folder (trimmed, plain files, no links, not hidden, no sorting); false
    // when the trimmed text is empty.
    static bool ListFolder(const char* path, std::vector<Entry>& entries);
    // Counts the readable plain files (no links) of `folder` (text unchanged) that pass.
    template <typename Test>
    static quint64 CountFiles(const char* folder, Test test);

    // Adds a record at the end of the list; its address stays valid until the
    // list is cleared (a deque never moves its elements on push_back and
    // reaches any of them in constant time).
    PhotoChunk* AddItem(std::string fn, std::string ext, std::string name, bool deleted);
    void Report(IDataChunk* chunk, quint64 process, quint64 total);

    std::deque<PhotoChunk> m_items;
};

class CVideoRecover final : public CPhotoRecover {
public:
    CVideoRecover() = default;
    ~CVideoRecover() override;
    RecoverType type() override { return RT_VIDEO; }
    using IRecoverBase::CalcCount;
    quint64 CalcCount(const char* folder) override;

protected:
    void OnExecute() override;
};

// True when `text` contains ".mov" in any letter case.
bool ContainsNoCase(const std::string& text, const char* part);

template <typename Test>
quint64 CPhotoRecover::CountFiles(const char* folder, Test test)
{
    if (!folder)
        return 0;
    const QString dirText = QString::fromUtf8(folder);
    if (dirText.isEmpty())
        return 0;
    QDir dir(dirText);
    quint64 count = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::NoSort)) {
        const QString abs = dir.absoluteFilePath(name);
        const QFileInfo info(abs);
        if (info.isFile() && info.isReadable() && IsPlainBackupFile(abs.toUtf8().toStdString()) && test(abs.toUtf8().toStdString(), info))
            ++count;
    }
    return count;
}
