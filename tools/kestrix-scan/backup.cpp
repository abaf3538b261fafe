// kestrix-scan backup: the iPhone backup engines without the pages, for
// checking them against peers. The engines report through queued calls to the
// thread that started them, so this thread runs an event loop until each run's
// end. Every file the engines skipped (a link, a FIFO, a property list that
// expands too far, a database past its step budget) is named and makes the
// command fail; a media copy still copies the files it could read. Paths are
// the bytes given, never converted to text.
// The driver's header comes before Qt's, whose "emit" macro would eat a
// method of that name.
#include "driver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup_files.h"
#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "device_mgr.h"
#include "mbdb_recover.h"
#include "mbdb_size_recover.h"
#include "message_recover.h"
#include "path_helpers.h"
#include "photo_recover.h"
#include "photo_serial.h"
#include "record_export.h"
#include "safari_recover.h"

namespace kx::scan {
namespace {

// The categories in the order of page 10's tree, with a short name each.
struct Category {
    RecoverType type;
    const char* key;
};
constexpr Category kCategories[12] = {
    {RT_CALL, "calls"},         {RT_CONTACT, "contacts"},        {RT_MESSAGE, "messages"},
    {RT_MESSAGE_ATTACHMENT, "attachments"}, {RT_NOTE, "notes"}, {RT_SAFARI, "safari"},
    {RT_CALENDAR, "calendar"},  {RT_REMINDER, "reminders"},      {RT_VOICE_MEMO, "voice-memos"},
    {RT_CAMERA_ROLL, "camera-roll"}, {RT_PHOTO, "photos"},       {RT_VIDEO, "videos"},
};

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "kestrix-scan";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

void runEventsUntil(const bool& ended)
{
    application();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class RunSink : public IRecoverCallback, public IPhotoSerialCallback {
public:
    quint64 sizes[RT_COUNTING + 1] = {};
    bool ended = false;
    bool copyEnded = false;
    bool skipped = false;  // the read passed over files it could not read safely
    std::vector<std::string> copyErrors;

    void OnBegin() override {}
    void OnEnd() override
    {
        ended = true;
        copyEnded = true;
    }
    void OnSize(RecoverType type, quint64 count) override
    {
        if (type >= RT_CALL && type <= RT_COUNTING)
            sizes[type] = count;
    }
    void OnReceive(RecoverType, IDataChunk*, quint64, quint64) override {}
    void OnError(const char* msg) override
    {
        if (msg)
            copyErrors.push_back(msg);
    }
    TNotifyResult OnNotify(TNotifyMode, const char*) override { return NR_NONE; }
    void OnProgress(quint64, quint64) override {}
};

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The backup folder must be a real folder holding the older file index.
bool checkBackup(const std::string& dir)
{
    if (!IsRealBackupFolder(dir)) {
        std::fprintf(stderr, "backup: %s is not a folder (a link to one is not followed)\n", dir.c_str());
        return false;
    }
    const std::string folder = withSlash(dir);
    if (FileExist((folder + "Manifest.db").c_str()) && !FileExist((folder + "Manifest.mbdb").c_str())) {
        std::fprintf(stderr, "backup: %s: %s\n", dir.c_str(), kNewerBackupLayout);
        return false;
    }
    std::string why;
    if (!IsPlainBackupFile(folder + "Manifest.mbdb", &why)) {
        std::fprintf(stderr, "backup: %s: cannot read Manifest.mbdb: %s\n", dir.c_str(), why.c_str());
        return false;
    }
    return true;
}

// Tells every file a run skipped; false when there was one.
bool tellProblems(const IRecoverBase& engine)
{
    for (const std::string& text : engine.Problems())
        std::fprintf(stderr, "backup: %s\n", text.c_str());
    if (!engine.Problems().empty()) {
        std::fprintf(stderr, "backup: the backup has files that cannot be read safely; results are incomplete\n");
        return false;
    }
    return true;
}

const Category* findCategory(const std::string& name)
{
    for (int row = 0; row < 12; ++row)
        if (name == kCategories[row].key || CompareNoCase(name, g_Genres[row][1]))
            return &kCategories[row];
    return nullptr;
}

const char* labelOf(RecoverType type)
{
    for (int row = 0; row < 12; ++row)
        if (kCategories[row].type == type)
            return g_Genres[row][1];
    return "";
}

// The engine of a category and the path it reads, as page 10 binds them.
std::unique_ptr<IRecoverBase> engineFor(RecoverType type, const std::string& folder, std::string& source)
{
    const std::string mbdb = folder + "Manifest.mbdb";
    const std::string calendar = folder + "2041457d5fe04d39d0ab481178355df6781e6858";
    switch (type) {
    case RT_CALL: source = folder + "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"; return std::make_unique<CCallRecover>();
    case RT_CONTACT: source = folder + "31bb7ba8914766d4ba40d6dfb6113c8b614be442"; return std::make_unique<CContactRecover>();
    case RT_MESSAGE: source = folder + "3d0d7e5fb2ce288813306e4d4636395e047a3d28"; return std::make_unique<CMessageRecover>();
    case RT_NOTE: source = folder + "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"; return std::make_unique<CNoteRecover>();
    case RT_SAFARI: source = folder + "d1f062e2da26192a6625d968274bfda8d07821e4"; return std::make_unique<CSafariRecover>();
    case RT_CALENDAR: source = calendar; return std::make_unique<CCalendarRecover>();
    case RT_REMINDER: source = calendar; return std::make_unique<CReminderRecover>();
    case RT_PHOTO: source = folder; return std::make_unique<CPhotoRecover>();
    case RT_MESSAGE_ATTACHMENT: source = mbdb; return std::make_unique<CMessageAttachmentRecover>();
    case RT_CAMERA_ROLL: source = mbdb; return std::make_unique<CCameraRollRecover>();
    case RT_VOICE_MEMO: source = mbdb; return std::make_unique<CVoiceMemoRecover>();
    case RT_VIDEO: source = mbdb; return std::make_unique<CVideoRecover>();
    default: return nullptr;
    }
}

bool isMedia(RecoverType type)
{
    return type == RT_PHOTO || type == RT_MESSAGE_ATTACHMENT || type == RT_CAMERA_ROLL || type == RT_VOICE_MEMO ||
           type == RT_VIDEO;
}

// Reads one category completely with every record ticked. The files a media
// read skipped are told and the others still copied; a list read with a
// skipped file is refused.
bool readCategory(IRecoverBase& engine, const std::string& source, RunSink& sink)
{
    engine.Parse(source.c_str(), &sink);
    runEventsUntil(sink.ended);
    engine.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sink.skipped = !tellProblems(engine);
    if (sink.skipped && !isMedia(engine.type()))
        return false;
    engine.ResetRef();
    for (quint64 i = 0; i < engine.GetItemCount(); ++i) {
        if (IDataChunk* record = engine.GetItem(i)) {
            record->checked = true;
            engine.InitRef(record->checked);
        }
    }
    return true;
}

// The checked backup's category read whole, with the output folder made;
// null (told on stderr) otherwise.
std::unique_ptr<IRecoverBase> openCategory(const std::string& dir, const Category& category,
                                           const std::string& outFolder, RunSink& sink)
{
    if (!checkBackup(dir))
        return nullptr;
    if (!outFolder.empty() && !makeDirs(outFolder)) {
        std::fprintf(stderr, "backup: cannot make %s\n", outFolder.c_str());
        return nullptr;
    }
    application();
    std::string source;
    std::unique_ptr<IRecoverBase> engine = engineFor(category.type, withSlash(dir), source);
    if (!readCategory(*engine, source, sink))
        return nullptr;
    return engine;
}

// Length of the well-formed UTF-8 sequence of a printable character at `at`
// (no C0 or C1 control, no DEL), or 0.
size_t printableSequence(const std::string& s, size_t at)
{
    constexpr unsigned char kDelete = 0x7F, kSpace = 0x20, kAsciiEnd = 0x80;
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    if (lead < kAsciiEnd)
        return lead >= kSpace && lead != kDelete ? 1 : 0;
    // Lead byte ranges and the allowed range of the byte after it (RFC 3629).
    struct Form {
        unsigned char leadLow, leadHigh, nextLow, nextHigh;
        size_t length;
    };
    static constexpr Form kForms[] = {
        {0xC2, 0xC2, 0xA0, 0xBF, 2},  // U+00A0..U+00BF: past the C1 controls
        {0xC3, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    constexpr unsigned char kContinuationLow = 0x80, kContinuationHigh = 0xBF;
    for (const Form& f : kForms) {
        if (lead < f.leadLow || lead > f.leadHigh)
            continue;
        if (s.size() - at < f.length)
            return 0;
        const unsigned char next = static_cast<unsigned char>(s[at + 1]);
        if (next < f.nextLow || next > f.nextHigh)
            return 0;
        for (size_t i = 2; i < f.length; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[at + i]);
            if (c < kContinuationLow || c > kContinuationHigh)
                return 0;
        }
        return f.length;
    }
    return 0;
}

// A name as one field of a list line: a backslash, a control character and a
// byte that is not part of printable UTF-8 are escaped ("\\", "\n", "\t",
// "\xHH"), so a folder named with a newline or in another encoding is listed
// on one line and can be told apart.
std::string printable(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    constexpr unsigned kNibbleBits = 4, kNibbleMask = 0xF;
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = bytes[i] == '\\' ? 0 : printableSequence(bytes, i);
        if (n != 0) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i++]);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += {'\\', 'x', kHex[c >> kNibbleBits], kHex[c & kNibbleMask]};
    }
    return out;
}

int runList(const Args& args)
{
    std::string root = GetAppDataPath();
    if (args.size() == 2 && args[0] == "--root")
        root = args[1];
    else if (!args.empty())
        return 2;
    application();
    QDeviceMgr mgr;
    mgr.Search(root.c_str());
    int status = 0;
    for (int i = 0; i < mgr.GetDeviceCount(); ++i) {
        QDeviceInfo* info = mgr.GetDevice(i);
        const std::string folder = info->GetPath();
        // Listed with its reason, not left out: the user must learn of it.
        if (info->IsRefused()) {
            std::printf("%s\t\t\trefused\n", printable(folder).c_str());
            std::fprintf(stderr, "backup: %s cannot be opened: %s\n", printable(folder).c_str(),
                         info->GetRefusal().c_str());
            status = 1;
            continue;
        }
        const bool older = FileExist((folder + "Manifest.mbdb").c_str());
        const bool newer = FileExist((folder + "Manifest.db").c_str());
        std::printf("%s\t%s\t%s\t%s\n", printable(folder).c_str(), printable(info->GetName()).c_str(),
                    printable(info->GetDate()).c_str(), older ? "mbdb" : newer ? "db" : "none");
    }
    return status;
}

int runCount(const Args& args)
{
    if (args.size() != 1)
        return 2;
    if (!checkBackup(args[0]))
        return 1;
    application();
    const std::string mbdb = withSlash(args[0]) + "Manifest.mbdb";
    CMbdbSizeRecover pass;
    RunSink sink;
    pass.Parse(mbdb.c_str(), &sink);
    runEventsUntil(sink.ended);
    pass.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A database that could not be read is not a count of 0; one read in
    // part shows what was counted.
    for (const Category& c : kCategories) {
        const IRecoverBase::ReadOutcome outcome = pass.OutcomeOf(c.type);
        if (outcome == IRecoverBase::ReadOutcome::Unreadable)
            std::printf("%s\tunreadable\n", labelOf(c.type));
        else
            std::printf("%s\t%d%s\n", labelOf(c.type), int(quint32(sink.sizes[c.type])),
                        outcome == IRecoverBase::ReadOutcome::Partial ? " partial" : "");
    }
    return tellProblems(pass) ? 0 : 1;
}

int runExport(const Args& args)
{
    if (args.size() != 3)
        return 2;
    const Category* category = findCategory(args[1]);
    if (!category) {
        std::fprintf(stderr, "backup: unknown category %s\n", args[1].c_str());
        return 2;
    }
    if (isMedia(category->type)) {
        std::fprintf(stderr, "backup: %s holds files; use backup media\n", args[1].c_str());
        return 2;
    }
    // The file's name stays the bytes it was given.
    const std::string& path = args[2];
    std::string suffix = ExtractFileExtA(path.c_str());
    for (char& c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (suffix != ".xls" && suffix != ".xml" && suffix != ".txt") {
        std::fprintf(stderr, "backup: %s: the file must end in .xls, .xml or .txt\n", path.c_str());
        return 2;
    }
    RunSink sink;
    std::unique_ptr<IRecoverBase> engine = openCategory(args[0], *category, ExtractFilePathA(path.c_str()), sink);
    if (!engine)
        return 1;
    std::string reason;
    if (!SaveRecordsReplacing(engine.get(), path, &reason)) {
        std::fprintf(stderr, "%s %s\n", ExportFailedText(path).c_str(), reason.c_str());
        return 1;
    }
    std::printf("exported %llu records to %s\n", static_cast<unsigned long long>(engine->GetItemCount()),
                args[2].c_str());
    return 0;
}

int runMedia(const Args& args)
{
    if (args.size() != 3)
        return 2;
    const Category* category = findCategory(args[1]);
    if (!category || !isMedia(category->type)) {
        std::fprintf(stderr, "backup: %s is not a category of files\n", args[1].c_str());
        return 2;
    }
    RunSink sink;
    std::unique_ptr<IRecoverBase> engine = openCategory(args[0], *category, args[2], sink);
    if (!engine)
        return 1;
    if (engine->GetItemCount() == 0) {
        std::printf("copied 0 files to %s\n", args[2].c_str());
        return sink.skipped ? 1 : 0;
    }
    sink.copyEnded = false;
    sink.copyErrors.clear();
    engine->Save(args[2].c_str(), static_cast<void*>(static_cast<IPhotoSerialCallback*>(&sink)));
    if (!engine->LastSaveSucceeded()) {
        std::fprintf(stderr, "backup: the copy to %s could not start\n", args[2].c_str());
        return 1;
    }
    runEventsUntil(sink.copyEnded);
    engine->Unsave();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const std::string& text : sink.copyErrors)
        std::fprintf(stderr, "backup: %s\n", text.c_str());
    if (!sink.copyErrors.empty())
        return 1;
    std::printf("copied %llu files to %s\n", static_cast<unsigned long long>(engine->GetItemCount()),
                args[2].c_str());
    return sink.skipped ? 1 : 0;
}

int run(const Args& args)
{
    if (args.empty())
        return 2;
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "list")
        return runList(rest);
    if (args[0] == "count")
        return runCount(rest);
    if (args[0] == "export")
        return runExport(rest);
    if (args[0] == "media")
        return runMedia(rest);
    return 2;
}

const CommandRegistrar kBackup({"backup", kBackupUsage, run, kBackupHelp});

}  // namespace
}  // namespace kx::scan
