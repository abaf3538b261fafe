// Implementation notes: history texts are taken whole from the property list
// (no fixed conversion buffer that would empty a long title or URL). The
// history is read even when neither bookmark layout matches, unless the run
// was stopped. libplist's XML reader refuses a self-closing empty key, which
// real history files use for the URL key, so that one form is rewritten
// before parsing. The file size and the expansion are bounded before parsing.
#include "safari_recover.h"

#include <sqlite3.h>

#include <QByteArray>

#include "backup_files.h"
#include "base_serial.h"
#include "call_recover.h"
#include "path_helpers.h"

namespace {

const char kCount[] = "select count(id) from bookmarks where url <>''";
const char kQuery[] = "select dav_generation,title,url from bookmarks where url <>''";
const char kFallback[] = "select type,title,url from bookmarks where url <>''";
const char kHistoryKey[] = "WebHistoryDates";
const char kUrlKey[] = "";
const char kTitleKey[] = "title";
const char kBinaryMagic[] = "bplist00";
constexpr size_t kMaxPlistBytes = 256ULL * 1024 * 1024;

// The "WebHistoryDates" array of a history list, or null.
plist_t historyArray(plist_t root)
{
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return nullptr;
    plist_t dates = plist_dict_get_item(root, kHistoryKey);
    return (dates && plist_get_node_type(dates) == PLIST_ARRAY) ? dates : nullptr;
}

// The entries of a history array: the dictionaries in it, the only elements
// that become records, so the count is what the run lists.
quint64 historyEntries(plist_t dates)
{
    if (!dates)
        return 0;
    const uint32_t size = plist_array_get_size(dates);
    quint64 n = 0;
    for (uint32_t i = 0; i < size; ++i) {
        plist_t element = plist_array_get_item(dates, i);
        if (element && plist_get_node_type(element) == PLIST_DICT)
            ++n;
    }
    return n;
}

std::string stringItem(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    free(value);
    return out;
}

}  // namespace

CPlistHandleKeeper::~CPlistHandleKeeper()
{
    if (m_object)
        plist_free(m_object);
}

plist_t ParsePList(const char* path)
{
    if (!path || !*path || !FileExist(path))
        return nullptr;
    std::string bytes;
    std::string why;
    if (!ReadPlainBackupFile(path, kMaxPlistBytes, bytes, &why) || bytes.empty() ||
        !PlistWithinBounds(bytes.data(), bytes.size(), &why)) {
        if (!why.empty())
            ReportBackupProblem(std::string("Skipped ") + path + ": " + why + ".");
        return nullptr;
    }
    QByteArray data(bytes.data(), int(bytes.size()));
    plist_t root = nullptr;
    if (data.startsWith(kBinaryMagic)) {
        plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &root);
    } else {
        data.replace("<key/>", "<key></key>");
        data.replace("<key />", "<key></key>");
        plist_from_xml(data.constData(), static_cast<uint32_t>(data.size()), &root);
    }
    return root;
}

CSafariRecover::~CSafariRecover()
{
    Stop();
}

std::string CSafariRecover::ExplainGenre(const std::string& value)
{
    if (value == "0")
        return "Bookmark";
    if (value == "1")
        return "Readlist";
    return "Undefined";
}

std::string CSafariRecover::HistoryPathOf(const char* path)
{
    return BackupFolderOf(path) + kHistoryFile;
}

quint64 CSafariRecover::CalcCount(const char* path)
{
    const std::string file = path ? path : "";
    sqlite3* db = OpenCategoryDatabase(file);
    if (!db)
        return 0;
    quint64 n = CountOrTell(db, file, kCount);
    CPlistHandleKeeper history(ParsePList(HistoryPathOf(path).c_str()));
    const quint64 entries = historyEntries(historyArray(history.get()));
    n += entries;
    KeepHistoryInOutcome(entries);
    sqlite3_close(db);
    return n;
}

void CSafariRecover::KeepHistoryInOutcome(quint64 entries)
{
    if (entries > 0 && LastReadOutcome() == ReadOutcome::Unreadable)
        SetReadOutcome(ReadOutcome::Partial);
}

void CSafariRecover::OnExecute()
{
    if (!BeginRun("SafariRecover"))
        return;
    m_items.clear();
    sqlite3* db = OpenCategoryDatabase(m_path);
    if (!db) {
        EndRun();
        return;
    }
    m_total = CalcCount(db, kCount, nullptr);
    CPlistHandleKeeper history(ParsePList(HistoryPathOf(m_path.c_str()).c_str()));
    plist_t dates = historyArray(history.get());
    const quint64 historyCount = historyEntries(dates);
    m_total += historyCount;
    if (m_adapter)
        m_adapter->DoReceive(RT_SAFARI, nullptr, 0, m_total);

    m_mode = 1;
    const int rc = ExecRows(db, kQuery, &CSafariRecover::sqlite3_callback);
    if (MayTryOtherLayout(rc)) {
        m_mode = 0;
        RunQuery(db, kFallback, &CSafariRecover::sqlite3_callback);
    } else if (rc != SQLITE_OK) {
        TellReadFailure(db, m_path, LastQueryRows(), true);
    }
    sqlite3_close(db);

    // Without bookmarks the history still counts; a stop ends the run here.
    if (!StopTest()) {
        if (dates && historyCount > 0) {
            ReadHistory(dates, plist_array_get_size(dates));
            KeepHistoryInOutcome(historyCount);
        }
        if (m_adapter)
            m_adapter->DoReceive(RT_SAFARI, nullptr, m_total - 1, m_total);
    }
    EndRun();
}

void CSafariRecover::ReadHistory(plist_t dates, quint64 count)
{
    for (quint64 i = 0; i < count; ++i) {
        plist_t element = plist_array_get_item(dates, static_cast<uint32_t>(i));
        if (!element || plist_get_node_type(element) != PLIST_DICT)
            continue;
        auto chunk = NewChunk();
        chunk->type = "History";
        chunk->url = stringItem(element, kUrlKey);
        chunk->title = stringItem(element, kTitleKey);
        AddChunk(chunk);
    }
}

int CSafariRecover::sqlite3_callback(void* context, int count, char** values, char** names)
{
    return TakeRow(context, count, values, names, &CSafariRecover::FillColumn);
}

void CSafariRecover::FillColumn(SafariChunk& chunk, std::string_view column, const char* text)
{
    if (column == "dav_generation" || column == "type")
        chunk.type = ExplainGenre(text);
    else if (column == "title")
        chunk.title = text;
    else if (column == "url")
        chunk.url = text;
}

void CSafariRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "Safaris",
                 {
                     {"Title", &SafariChunk::title},
                     {"Type", &SafariChunk::type},
                     {"Url", &SafariChunk::url}});
}

void CSafariRecover::DeSerial(IBaseSerial*) {}
