#pragma once
// Media engines over the backup's file index: every Manifest.mbdb record
// whose path contains the engine's pattern and whose content file the
// recogniser accepts becomes a record. With the device flag set (files copied
// from a device into a folder) they list that folder instead.
#include <cstdio>
#include <cstring>
#include <string>

#include "mbdb_codec.h"
#include "media_type.h"
#include "path_helpers.h"
#include "photo_recover.h"

template <typename Responsibility, typename Type>
class CMbdbRecover : public CPhotoRecover {
public:
    CMbdbRecover() = default;
    ~CMbdbRecover() override { Stop(); }

    static int mbdb_callback(quint64 position, quint64 size, const char* domain, const char* path, void* user);
    // The checked walk's callback: each file once, with its record.
    static int record_callback(const MbdbRecord& record, void* user);

protected:
    void OnExecute() override;
    int TakeRecord(const MbdbRecord& record);
    // The device-folder run: `take` decides per readable file, filling the
    // record's extension and deleted flag.
    template <typename Take>
    void RunDeviceFolder(Take take);

    std::string m_pattern;
    std::string m_threadName;
    std::string m_prefix;
    int m_typeLow = 0;
    int m_typeHigh = 0;
    // Name a file the manifest lists whose content is missing or empty.
    bool m_tellMissing = false;
};

class CMessageAttachmentRecover final : public CMbdbRecover<CPhotoResponsibility, PhotoType> {
public:
    CMessageAttachmentRecover();
    ~CMessageAttachmentRecover() override;
    RecoverType type() override { return RT_MESSAGE_ATTACHMENT; }
    using IRecoverBase::CalcCount;
    quint64 CalcCount(const char* folder) override;

protected:
    void OnExecute() override;
};

class CCameraRollRecover final : public CMbdbRecover<CPhotoResponsibility, PhotoType> {
public:
    CCameraRollRecover();
    ~CCameraRollRecover() override;
    RecoverType type() override { return RT_CAMERA_ROLL; }

protected:
    void OnExecute() override;
};

class CVoiceMemoRecover final : public CMbdbRecover<CSoundResponsibility, SoundType> {
public:
    CVoiceMemoRecover();
    ~CVoiceMemoRecover() override;
    RecoverType type() override { return RT_VOICE_MEMO; }
    using IRecoverBase::CalcCount;
    quint64 CalcCount(const char* folder) override;

protected:
    void OnExecute() override;
};

// Size of the manifest in bytes, measured without opening it for writing (a
// missing manifest is not created); 0 when it cannot be measured.
quint64 ManifestSize(const std::string& path);
// Whether the content file of `record` can be read; one that is refused, or
// (with `tellMissing`, for a regular file) missing or empty, is told.
bool RecordContentOrTell(const std::string& content, const MbdbRecord& record, bool tellMissing);
// The read outcome of a category fed by the manifest, after a checked walk.
IRecoverBase::ReadOutcome OutcomeOfWalk(const MbdbWalkResult& walk);

// ---- template members ----

template <typename Responsibility, typename Type>
void CMbdbRecover<Responsibility, Type>::OnExecute()
{
    if (!BeginRun(m_threadName.c_str()))
        return;
    m_items.clear();
    m_total = ManifestSize(m_path);
    Report(nullptr, 0, m_total);
    const MbdbWalkResult walk = mbdbcodec().WalkMbdb(m_path.c_str(), &CMbdbRecover::record_callback, this, true);
    if (!StopTest()) {
        SetReadOutcome(OutcomeOfWalk(walk));
        TellMbdbWalk(m_path, walk);
    }
    Report(nullptr, m_total - 1, m_total);
    EndRun();
}

template <typename Responsibility, typename Type>
int CMbdbRecover<Responsibility, Type>::mbdb_callback(quint64 position, quint64 size, const char* domain,
                                                      const char* path, void* user)
{
    auto* self = static_cast<CMbdbRecover*>(user);
    if (!self)
        return 0;
    if (!path || !domain)
        return self->StopTest() ? 1 : 0;
    return self->TakeRecord(MbdbRecordOf(position, size, domain, path));
}

template <typename Responsibility, typename Type>
int CMbdbRecover<Responsibility, Type>::record_callback(const MbdbRecord& record, void* user)
{
    auto* self = static_cast<CMbdbRecover*>(user);
    return self ? self->TakeRecord(record) : 0;
}

template <typename Responsibility, typename Type>
int CMbdbRecover<Responsibility, Type>::TakeRecord(const MbdbRecord& record)
{
    if (StopTest())
        return 1;
    if (record.path.find(m_pattern) == std::string::npos)
        return 0;
    const std::string content = MbdbContentPath(m_path.c_str(), record.domain, record.path);
    if (!RecordContentOrTell(content, record, m_tellMissing))
        return 0;
    const int t = Responsibility::Receive(content.c_str());
    if (!(m_typeLow < t && t < m_typeHigh))
        return 0;
    char name[96];
    std::snprintf(name, sizeof name, "%s_%.6d", m_prefix.c_str(), static_cast<int>(static_cast<quint32>(m_process)));
    ++m_process;
    PhotoChunk* chunk = AddItem(content, Responsibility::GetExt(t), name, false);
    Report(chunk, record.position, record.fileSize);
    return 0;
}

template <typename Responsibility, typename Type>
template <typename Take>
void CMbdbRecover<Responsibility, Type>::RunDeviceFolder(Take take)
{
    if (!BeginRun(m_threadName.c_str()))
        return;
    m_items.clear();
    m_total = static_cast<quint64>(GetFilesCount(m_path.c_str()));
    if (!trim(m_path.c_str()).empty()) {
        Report(nullptr, m_total - 1, m_total);
        std::vector<Entry> entries;
        ListFolder(m_path.c_str(), entries);
        bool stopped = false;
        for (const Entry& e : entries) {
            if (StopTest()) {
                stopped = true;
                break;
            }
            if (!e.candidate)
                continue;
            std::string ext;
            bool deleted = false;
            if (take(e.absolutePath, e.fileName, ext, deleted)) {
                PhotoChunk* chunk = AddItem(e.absolutePath, ext, e.fileName, deleted);
                Report(chunk, m_process, m_total);
            }
            ++m_process;
        }
        if (!entries.empty() && !stopped)
            Report(nullptr, m_total - 1, m_total);
    }
    EndRun();
}
