// Implementation notes: the progress of a Manifest.mbdb run is the byte
// position in the manifest. The manifest is measured with a plain stat: the
// backup is only ever read, so a missing manifest is not created here.
#include "mbdb_recover.h"

#include <sys/stat.h>

#include "backup_files.h"

namespace {

// Both bounds are exclusive: TakeRecord keeps a type t only when low < t < high, so -1 and 10 let
// 0 to 9 through.
constexpr int kImageTypeLow = -1, kImageTypeHigh = 10;
// With the same exclusive test, -1 and 1 leave 0 as the one accepted sound type.
constexpr int kSoundTypeLow = -1, kSoundTypeHigh = 1;
// Inclusive, unlike kImageTypeHigh: the device-folder run tests t > 9. Change the two together, or
// the two runs will accept different images.
constexpr int kImageTypeLast = 9;

}  // namespace

quint64 ManifestSize(const std::string& path)
{
    struct stat st {};
    return IsPlainBackupFile(path) && ::lstat(path.c_str(), &st) == 0 ? static_cast<quint64>(st.st_size) : 0;
}

// A false result makes TakeRecord pass over this record and go on with the walk; it does not end
// the run.
bool RecordContentOrTell(const std::string& content, const MbdbRecord& record, bool tellMissing)
{
    // The file type comes from the record's mode: 0x81A4 & 0xF000 gives 0x8000, a regular file,
    // while a directory's 0x41ED gives 0x4000 and takes this short way. Records built by
    // MbdbRecordOf have mode 0 and take it too.
    if (!tellMissing || !record.IsRegularFile())
        return IsPlainBackupFileOrTell(content);
    // The manifest lists a file here: a content file that is gone or empty
    // is a file lost from the backup, not a record to pass over quietly.
    struct stat st {};
    // Done before the plain-file check so that a missing file is reported with its path from the
    // manifest; the size tested below comes from this same call.
    if (::lstat(content.c_str(), &st) != 0) {
        ReportBackupProblem("Skipped " + content + ": the content file of " + record.path + " is missing.");
        return false;
    }
    if (!IsPlainBackupFileOrTell(content))
        return false;
    if (st.st_size == 0) {
        ReportBackupProblem("Skipped " + content + ": the content file of " + record.path + " is empty.");
        return false;
    }
    return true;
}

// A walk ended by its callback keeps the state Whole, so OnExecute consults this only when
// StopTest() is false.
IRecoverBase::ReadOutcome OutcomeOfWalk(const MbdbWalkResult& walk)
{
    switch (walk.state) {
    case MbdbWalkResult::State::Partial: return IRecoverBase::ReadOutcome::Partial;
    case MbdbWalkResult::State::Unreadable: return IRecoverBase::ReadOutcome::Unreadable;
    default: return IRecoverBase::ReadOutcome::Whole;
    }
}

// ---- message attachments ----

CMessageAttachmentRecover::CMessageAttachmentRecover()
{
    m_threadName = "MessageAttachmentRecover";
    // Matched as a case-sensitive substring anywhere in the record's path, not just at its start.
    m_pattern = "Library/SMS";
    m_prefix = "Image";
    m_typeLow = kImageTypeLow;
    m_typeHigh = kImageTypeHigh;
    m_tellMissing = true;
}

// Stop() runs here as well as in the base destructor, because after this body virtual calls no
// longer reach this class's overrides.
CMessageAttachmentRecover::~CMessageAttachmentRecover() { Stop(); }

quint64 CMessageAttachmentRecover::CalcCount(const char* folder)
{
    // The same "MA_" test as in the device-folder run below; keep them in step so the count agrees
    // with what is listed.
    return CountFiles(folder, [](const std::string& abs) { return abs.find("MA_") != std::string::npos; });
}

void CMessageAttachmentRecover::OnExecute()
{
    if (!m_fromiOS) {
        CMbdbRecover::OnExecute();
        return;
    }
    // Returning false adds no item, but RunDeviceFolder still advances m_process, so progress also
    // covers refused files.
    RunDeviceFolder([](const std::string& abs, const std::string&, std::string& ext, bool& deleted) {
        if (abs.find("MA_") == std::string::npos)
            return false;
        ext.clear();
        deleted = abs.find("DEL_") != std::string::npos;
        return true;
    });
}

// ---- camera roll ----

CCameraRollRecover::CCameraRollRecover()
{
    m_threadName = "CameraRollRecover";
    m_pattern = "Media/DCIM/100APPLE";
    m_prefix = "Image";
    m_typeLow = kImageTypeLow;
    m_typeHigh = kImageTypeHigh;
}

CCameraRollRecover::~CCameraRollRecover() { Stop(); }

void CCameraRollRecover::OnExecute()
{
    if (!m_fromiOS) {
        CMbdbRecover::OnExecute();
        return;
    }
    RunDeviceFolder([](const std::string& abs, const std::string& fileName, std::string& ext, bool& deleted) {
        const int t = CPhotoResponsibility::Receive(abs.c_str());
        if (t < 0 || t > kImageTypeLast)
            return false;
        ext = CPhotoResponsibility::GetExt(t);
        deleted = fileName.find("DEL_") != std::string::npos;
        return true;
    });
}

// ---- voice memos ----

CVoiceMemoRecover::CVoiceMemoRecover()
{
    m_threadName = "VoiceMemoRecover";
    m_pattern = "Media/Recordings";
    m_prefix = "Sound";
    m_typeLow = kSoundTypeLow;
    m_typeHigh = kSoundTypeHigh;
}

CVoiceMemoRecover::~CVoiceMemoRecover() { Stop(); }

quint64 CVoiceMemoRecover::CalcCount(const char* folder)
{
    return CountFiles(folder, [](const std::string& abs) {
        return CSoundResponsibility::Receive(abs.c_str()) == ST_M4A;
    });
}

void CVoiceMemoRecover::OnExecute()
{
    if (!m_fromiOS) {
        CMbdbRecover::OnExecute();
        return;
    }
    RunDeviceFolder([](const std::string& abs, const std::string& fileName, std::string& ext, bool& deleted) {
        if (CSoundResponsibility::Receive(abs.c_str()) != ST_M4A)
            return false;
        // Fixed here for device files, whereas the manifest run takes the extension from
        // CSoundResponsibility::GetExt.
        ext = ".mp4";
        deleted = fileName.find("DEL_") != std::string::npos;
        return true;
    });
}
