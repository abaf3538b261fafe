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

protected:
    void OnExecute() override;
    // The device-folder run: `take` decides per readable file, filling the
    // record's extension and deleted flag.
    template <typename Take>
    void RunDeviceFolder(Take take);

    std::string m_pattern;
    std::string m_threadName;
    std::string m_prefix;
    int m_typeLow = 0;
    int m_typeHigh = 0;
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

// ---- template members ----

template <typename Responsibility, typename Type>
void CMbdbRecover<Responsibility, Type>::OnExecute()
{
    if (!BeginRun(m_threadName.c_str()))
        return;
    m_items.clear();
    m_total = ManifestSize(m_path);
    Report(nullptr, 0, m_total);
    mbdbcodec().ParseMbdb(m_path.c_str(), &CMbdbRecover::mbdb_callback, this);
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
    if (self->StopTest())
        return 1;
    if (!path || !domain || !std::strstr(path, self->m_pattern.c_str()))
        return 0;
    const std::string content = MbdbContentPath(self->m_path.c_str(), domain, path);
    if (!IsPlainBackupFileOrTell(content))
        return 0;
    const int t = Responsibility::Receive(content.c_str());
    if (!(self->m_typeLow < t && t < self->m_typeHigh))
        return 0;
    char name[96];
    std::snprintf(name, sizeof name, "%s_%.6d", self->m_prefix.c_str(),
                  static_cast<int>(static_cast<quint32>(self->m_process)));
    ++self->m_process;
    PhotoChunk* chunk = self->AddItem(content, Responsibility::GetExt(t), name, false);
    self->Report(chunk, position, size);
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
