// Implementation notes: progress here is not a record count. The total is the
// manifest's size + 7 + the files of the folder; process moves by one per
// database count, by the manifest's size for the walk (media finds report
// 7 + their byte position) and by one per image of the folder. A stop seen at
// any test ends the run with only the closing report. The manifest is
// measured without opening it for writing, so counting never adds a file to
// the backup.
#include "mbdb_size_recover.h"

#include <cstring>
#include <optional>

#include "backup_files.h"
#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "mbdb_codec.h"
#include "mbdb_recover.h"
#include "media_type.h"
#include "message_recover.h"
#include "path_helpers.h"
#include "safari_recover.h"

namespace {

constexpr quint64 kDatabaseSteps = 7;
constexpr int kImageTypeLast = 9;

constexpr char kCallDb[] = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
constexpr char kContactDb[] = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
constexpr char kMessageDb[] = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
constexpr char kNoteDb[] = "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c";
constexpr char kSafariDb[] = "d1f062e2da26192a6625d968274bfda8d07821e4";
constexpr char kCalendarDb[] = "2041457d5fe04d39d0ab481178355df6781e6858";

constexpr char kAttachmentPath[] = "Library/SMS";
constexpr char kCameraRollPath[] = "Media/DCIM/100APPLE";
constexpr char kVoiceMemoPath[] = "Media/Recordings";

bool isImage(const std::string& path)
{
    const int t = CPhotoResponsibility::Receive(path.c_str());
    return t >= 0 && t <= kImageTypeLast;
}

std::string backupFolder(const std::string& manifest)
{
    std::string folder = ExtractFilePathA(manifest.c_str());
    if (folder.empty())
        return "./";  // a bare file name: the current folder, not the root
    if (folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

}  // namespace

CMbdbSizeRecover::~CMbdbSizeRecover() { Stop(); }

IRecoverBase::ReadOutcome CMbdbSizeRecover::OutcomeOf(RecoverType type) const
{
    if (type < RT_CALL || type >= RT_COUNTING)
        return ReadOutcome::Whole;
    return m_outcomes[type].load();
}

void CMbdbSizeRecover::Progress(quint64 process)
{
    if (m_adapter)
        m_adapter->DoReceive(RT_COUNTING, nullptr, process, m_total);
}

bool CMbdbSizeRecover::CountDatabases(const std::string& folder)
{
    // Built right before each count, destroyed at the end in reverse order.
    std::optional<CCallRecover> calls;
    std::optional<CContactRecover> contacts;
    std::optional<CMessageRecover> messages;
    std::optional<CNoteRecover> notes;
    std::optional<CSafariRecover> safari;
    std::optional<CCalendarRecover> calendar;
    std::optional<CReminderRecover> reminders;

    auto step = [&](IRecoverBase& engine, RecoverType type, const char* name) {
        const quint64 count = engine.CalcCount((folder + name).c_str());
        m_outcomes[type].store(StopTest() ? ReadOutcome::Whole : engine.LastReadOutcome());
        if (m_adapter)
            m_adapter->DoSize(type, count);
        Progress(m_process);
        ++m_process;
        return !StopTest();
    };
    return step(calls.emplace(), RT_CALL, kCallDb) && step(contacts.emplace(), RT_CONTACT, kContactDb) &&
           step(messages.emplace(), RT_MESSAGE, kMessageDb) && step(notes.emplace(), RT_NOTE, kNoteDb) &&
           step(safari.emplace(), RT_SAFARI, kSafariDb) && step(calendar.emplace(), RT_CALENDAR, kCalendarDb) &&
           step(reminders.emplace(), RT_REMINDER, kCalendarDb);
}

void CMbdbSizeRecover::OnExecute()
{
    if (!BeginRun("MbdbSizeRecover"))
        return;
    for (auto& outcome : m_outcomes)
        outcome.store(ReadOutcome::Whole);
    const std::string folder = backupFolder(m_path);
    const quint64 manifestSize = ManifestSize(m_path);
    m_total = manifestSize + kDatabaseSteps + static_cast<quint64>(GetFilesCount(folder.c_str()));
    Progress(0);

    bool closing = true;
    if (CountDatabases(folder)) {
        m_attachmentCount = m_cameraRollCount = m_voiceMemoCount = 0;
        const MbdbWalkResult walk =
            mbdbcodec().WalkMbdb(m_path.c_str(), &CMbdbSizeRecover::record_callback, this, true);
        m_process += manifestSize;
        if (!StopTest()) {
            // The categories the manifest feeds show how much of it was read.
            for (RecoverType fed : {RT_MESSAGE_ATTACHMENT, RT_CAMERA_ROLL, RT_VOICE_MEMO})
                m_outcomes[fed].store(OutcomeOfWalk(walk));
            TellMbdbWalk(m_path, walk);
            m_adapter->DoSize(RT_MESSAGE_ATTACHMENT, m_attachmentCount);
            m_adapter->DoSize(RT_CAMERA_ROLL, m_cameraRollCount);
            m_adapter->DoSize(RT_VOICE_MEMO, m_voiceMemoCount);

            // The listing tells every entry that is not a plain readable file.
            std::vector<Entry> entries;
            ListFolder(folder.c_str(), entries);
            if (entries.empty()) {
                closing = false;
            } else {
                quint64 images = 0;
                bool stopped = false;
                for (const Entry& e : entries) {
                    if (StopTest()) {
                        stopped = true;
                        break;
                    }
                    if (!e.candidate)
                        continue;
                    if (isImage(e.absolutePath)) {
                        Progress(m_process);
                        ++m_process;
                        ++images;
                    }
                }
                if (!stopped)
                    m_adapter->DoSize(RT_PHOTO, images);
            }
        }
    }
    if (closing)
        Progress(m_total - 1);
    EndRun();
}

int CMbdbSizeRecover::mbdb_callback(quint64 position, quint64 size, const char* domain, const char* path, void* user)
{
    auto* self = static_cast<CMbdbSizeRecover*>(user);
    if (!self)
        return 0;
    if (!path || !domain)
        return self->StopTest() ? 1 : 0;
    return self->TakeRecord(MbdbRecordOf(position, size, domain, path));
}

int CMbdbSizeRecover::record_callback(const MbdbRecord& record, void* user)
{
    auto* self = static_cast<CMbdbSizeRecover*>(user);
    return self ? self->TakeRecord(record) : 0;
}

int CMbdbSizeRecover::TakeRecord(const MbdbRecord& record)
{
    if (StopTest())
        return 1;
    const bool attachment = record.path.find(kAttachmentPath) != std::string::npos;
    const bool cameraRoll = record.path.find(kCameraRollPath) != std::string::npos;
    const bool voiceMemo = record.path.find(kVoiceMemoPath) != std::string::npos;
    if (!attachment && !cameraRoll && !voiceMemo)
        return 0;
    const std::string content = MbdbContentPath(m_path.c_str(), record.domain, record.path);
    // Attachments tell a missing or empty content file, as their view does.
    if (!RecordContentOrTell(content, record, attachment))
        return 0;
    if (attachment && isImage(content)) {
        ++m_attachmentCount;
        Progress(m_process + record.position);
    }
    if (cameraRoll && isImage(content)) {
        ++m_cameraRollCount;
        Progress(m_process + record.position);
    }
    if (voiceMemo && CSoundResponsibility::Receive(content.c_str()) == ST_M4A) {
        ++m_voiceMemoCount;
        Progress(m_process + record.position);
    }
    return 0;
}
