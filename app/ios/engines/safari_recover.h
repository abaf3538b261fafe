#pragma once
// Safari bookmarks (Bookmarks.db) and history (History.plist, XML or binary).
#include <plist/plist.h>

#include <string>

#include "recover_items.h"

// Owns a parsed property list and frees it on every way out.
class CPlistHandleKeeper {
public:
    explicit CPlistHandleKeeper(plist_t object) : m_object(object) {}
    virtual ~CPlistHandleKeeper();
    CPlistHandleKeeper(const CPlistHandleKeeper&) = delete;
    CPlistHandleKeeper& operator=(const CPlistHandleKeeper&) = delete;
    plist_t get() const { return m_object; }

private:
    plist_t m_object;
};

// The property list in the file at the UTF-8 path (XML or binary), or null.
// The caller frees it (plist_free), best through a CPlistHandleKeeper.
plist_t ParsePList(const char* path);

struct SafariChunk : IDataChunk {
    std::string title;
    std::string type;
    std::string url;
};

class CSafariRecover : public TRecoverItems<SafariChunk> {
public:
    ~CSafariRecover() override;
    RecoverType type() override { return RT_SAFARI; }
    quint64 CalcCount(const char* path) override;
    using IRecoverBase::CalcCount;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

    int Mode() const { return m_mode; }
    static std::string ExplainGenre(const std::string& value);
    // History.plist beside the bookmarks database at `path`.
    static std::string HistoryPathOf(const char* path);

protected:
    void OnExecute() override;

private:
    static int sqlite3_callback(void* context, int count, char** values, char** names);
    void FillColumn(SafariChunk& chunk, std::string_view column, const char* text);
    void ReadHistory(plist_t dates, quint64 count);
    // Unreadable bookmarks beside a readable history leave the category in part.
    void KeepHistoryInOutcome(quint64 entries);
};
