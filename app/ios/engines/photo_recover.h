#pragma once
// The media engines: whole media files found in a folder (photos, videos) or
// through the backup's file index (message attachments, camera roll, voice
// memos), recognised by their first bytes and reported as PhotoChunk records.
#include <deque>
#include <string>
#include <vector>

#include "backup_files.h"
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

    // One listed entry of a folder run; names and paths are the file system's bytes.
    struct Entry {
        std::string fileName;
        std::string absolutePath;
        bool candidate;  // a readable plain file
    };
    // Lists the folder (trimmed; files, not hidden, no sorting; an entry that is
    // not a readable plain file is listed as no candidate and told); false when
    // the trimmed text is empty.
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
    std::vector<BackupFolderEntry> entries;
    if (!folder || !ListBackupFolder(folder, entries))
        return 0;
    quint64 count = 0;
    for (const BackupFolderEntry& e : entries)
        if (e.plain && test(e.path))
            ++count;
    return count;
}
