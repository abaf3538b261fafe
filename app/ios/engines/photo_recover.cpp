// Implementation notes: a folder run lists files only, by their bytes,
// without sorting, and never descends; an entry that is not a readable plain
// file is told by the listing, not passed over in silence. Each readable file
// costs one open and a read of a few header bytes. Progress counts every
// readable file, recognised or not, and the closing report is left out when a
// stop ended the run.
#include "photo_recover.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base_serial.h"
#include "media_type.h"
#include "path_helpers.h"

namespace {

constexpr int kImageTypeLast = 9;
// Pads the number to six digits: 0 gives Image_000000 and 12 gives Image_000012.
constexpr char kImageNameFormat[] = "Image_%.6d";
constexpr size_t kNameText = 64;

bool isImageType(int t) { return t >= 0 && t <= kImageTypeLast; }

}  // namespace

// Lowers copies of both texts, so the arguments stay as they are. The characters go through
// unsigned char because std::tolower is undefined for negative values, which the bytes of a UTF-8
// path can be. An empty part is found in any text; a null one is not allowed.
bool ContainsNoCase(const std::string& text, const char* part)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string p(part);
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(p) != std::string::npos;
}

CPhotoRecover::~CPhotoRecover()
{
    // A run appends to m_items, so it has to end before they are cleared. CVideoRecover stops in
    // its own destructor as well, because its OnExecute override is already gone when this one
    // runs.
    Stop();
    m_items.clear();
}

void CPhotoRecover::Reset()
{
    IRecoverBase::Reset();
    m_items.clear();
}

quint64 CPhotoRecover::GetItemCount() { return m_items.size(); }

IDataChunk* CPhotoRecover::GetItem(quint64 index)
{
    // Compared as 64 bits before the cast below, which could otherwise cut a large index down to a
    // valid one where size_t is smaller.
    if (index >= m_items.size())
        return nullptr;
    // The chunk still belongs to m_items: Reset or the next run destroys it, so the pointer must
    // not be kept beyond that.
    return &m_items[static_cast<size_t>(index)];
}

void CPhotoRecover::Serial(IBaseSerial* serial)
{
    if (!serial)
        return;
    serial->WriteItemBegin("Photos", -1);
    for (const PhotoChunk& p : m_items) {
        // AddItem leaves chunks unchecked, so nothing is written for an item until it has been
        // ticked.
        if (!p.checked)
            continue;
        serial->WriteItemBegin("Item", -1);
        serial->WriteString_Property("fn", p.fn.c_str());
        serial->WriteString_Property("ext", p.ext.c_str());
        serial->WriteItemEnd();
    }
    serial->WriteItemEnd();
}

void CPhotoRecover::DeSerial(IBaseSerial*) {}

// False means only a blank path. A folder that lists nothing still gives true, which is why the
// runs also test for empty entries.
bool CPhotoRecover::ListFolder(const char* path, std::vector<Entry>& entries)
{
    entries.clear();
    std::string text = trim(path ? path : "");
    if (text.empty())
        return false;
    if (text.back() != '/' && text.back() != '\\')
        text += '/';
    std::vector<BackupFolderEntry> listed;
    ListBackupFolder(text, listed);
    for (BackupFolderEntry& e : listed)
        entries.push_back({std::move(e.name), std::move(e.path), e.plain});
    return true;
}

// Counts by the same candidate flag that the runs use to advance m_process, so total and progress
// are in the same unit. A blank path gives 0.
int CPhotoRecover::GetFilesCount(const char* folder)
{
    std::vector<Entry> entries;
    ListFolder(folder, entries);
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.candidate; }));
}

// Applies the same recogniser and range test as OnExecute; change them together, or the count will
// no longer match the items a run adds.
quint64 CPhotoRecover::CalcCount(const char* folder)
{
    return CountFiles(folder, [](const std::string& abs) {
        return isImageType(CPhotoResponsibility::Receive(abs.c_str()));
    });
}

PhotoChunk* CPhotoRecover::AddItem(std::string fn, std::string ext, std::string name, bool deleted)
{
    PhotoChunk chunk;
    chunk.owner = this;
    chunk.checked = false;
    chunk.deleted = deleted;
    chunk.fn = std::move(fn);
    chunk.ext = std::move(ext);
    chunk.name = std::move(name);
    m_items.push_back(std::move(chunk));
    return &m_items.back();
}

// Without an adapter the run goes on and fills m_items, just unreported. A null chunk marks a
// report of progress alone.
void CPhotoRecover::Report(IDataChunk* chunk, quint64 process, quint64 total)
{
    if (m_adapter)
        m_adapter->DoReceive(type(), chunk, process, total);
}

void CPhotoRecover::OnExecute()
{
    if (!BeginRun("PhotoRecover"))
        return;
    m_items.clear();
    // The folder is listed here for the total and again below for the entries, so a folder that
    // changes in between can make the two differ.
    m_total = static_cast<quint64>(GetFilesCount(m_path.c_str()));
    std::vector<Entry> entries;
    if (ListFolder(m_path.c_str(), entries) && !entries.empty()) {
        Report(nullptr, 0, m_total);
        // Moves only for images, while m_process moves for each candidate. With an image, a text
        // file and an image, the names are Image_000000 and Image_000001, reported at 0 and 2 when
        // progress starts from 0.
        int imageCounter = 0;
        bool stopped = false;
        for (const Entry& e : entries) {
            if (StopTest()) {
                stopped = true;
                break;
            }
            if (!e.candidate)
                continue;
            const int t = CPhotoResponsibility::Receive(e.absolutePath.c_str());
            if (isImageType(t)) {
                char name[kNameText];
                std::snprintf(name, sizeof name, kImageNameFormat, imageCounter);
                PhotoChunk* chunk = AddItem(e.absolutePath, CPhotoResponsibility::GetExt(t), name, false);
                Report(chunk, m_process, m_total);
                ++imageCounter;
            }
            // Moved after the report, so positions count from zero and the last of three files has
            // position 2, the value of the closing report too.
            ++m_process;
        }
        if (!stopped)
            Report(nullptr, m_total - 1, m_total);
    }
    EndRun();
}

// ---- videos ----

CVideoRecover::~CVideoRecover() { Stop(); }

quint64 CVideoRecover::CalcCount(const char* folder)
{
    return CountFiles(folder, [](const std::string& abs) { return ContainsNoCase(abs, ".mov"); });
}

void CVideoRecover::OnExecute()
{
    if (!BeginRun("VideoRecover"))
        return;
    m_items.clear();
    m_total = static_cast<quint64>(GetFilesCount(m_path.c_str()));
    std::vector<Entry> entries;
    if (ListFolder(m_path.c_str(), entries) && !entries.empty()) {
        Report(nullptr, 0, m_total);
        bool stopped = false;
        for (const Entry& e : entries) {
            if (StopTest()) {
                stopped = true;
                break;
            }
            if (!e.candidate)
                continue;
            if (ContainsNoCase(e.absolutePath, ".mov")) {
                // Unlike photos, videos keep their file name, and DEL_ in that name, in any letter
                // case, marks the item as deleted. The extension is stored as .mov however the
                // file spells it.
                PhotoChunk* chunk = AddItem(e.absolutePath, ".mov", e.fileName, ContainsNoCase(e.fileName, "DEL_"));
                Report(chunk, m_process, m_total);
            }
            ++m_process;
        }
        if (!stopped)
            Report(nullptr, m_total - 1, m_total);
    }
    EndRun();
}
