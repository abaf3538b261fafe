#pragma once
// Call history, with names from the address book of the same backup.
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

#include "recover_items.h"

// Content-file names of the databases in a backup folder.
extern const char kCallHistoryFile[];  // WirelessDomain-Library/CallHistory/call_history.db
extern const char kAddressBookFile[];  // HomeDomain-Library/AddressBook/AddressBook.sqlitedb
extern const char kAddressBookDeviceFile[];
extern const char kSmsFile[];       // HomeDomain-Library/SMS/sms.db
extern const char kNotesFile[];     // HomeDomain-Library/Notes/notes.sqlite
extern const char kBookmarksFile[]; // HomeDomain-Library/Safari/Bookmarks.db
extern const char kHistoryFile[];   // HomeDomain-Library/Safari/History.plist
extern const char kCalendarFile[];  // HomeDomain-Library/Calendar/Calendar.sqlitedb

// The folder part of a path, always ending in a separator.
std::string BackupFolderOf(const char* path);

// The address-book lookup shared by the call and message engines: a map from
// a normalised number to the person's name, refilled (not emptied) each run.
class CContactWrapper : public IRecoverBase {
public:
    using ContactMap = std::pmr::map<std::pmr::string, std::pmr::string, std::less<>>;
    const ContactMap& Contacts() const { return m_contacts; }

protected:
    void ParseContact(const char* path);
    static int sqlite3_callback_contacts(void* context, int count, char** values, char** names);
    // The name stored for a normalised number, or empty.
    const std::pmr::string& NameOf(std::string_view number) const;

    // An address book can hold a hundred thousand values: the map's nodes and
    // strings come from a pool of this engine instead of one heap block each.
    // The pool is declared first so it outlives the map.
    std::pmr::unsynchronized_pool_resource m_contactPool;
    ContactMap m_contacts{&m_contactPool};
    // Scratch text of the row being read, kept to reuse its buffers.
    std::string m_rowNumber;
    std::string m_rowName;
};

struct CallHistoryChunk : IDataChunk {
    PoolText name;
    PoolText datetime;
    PoolText phoneNumber;
    PoolText type;
    PoolText duration;
};

class CCallRecover : public TRecoverItems<CallHistoryChunk, CContactWrapper> {
public:
    ~CCallRecover() override;
    RecoverType type() override { return RT_CALL; }
    quint64 CalcCount(const char* path) override;
    using IRecoverBase::CalcCount;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

    static std::string ExplainGenre(const std::string& flags);

protected:
    void OnExecute() override;

private:
    static int sqlite3_callback(void* context, int count, char** values, char** names);
    void FillColumn(CallHistoryChunk& chunk, std::string_view column, const char* text);
};
