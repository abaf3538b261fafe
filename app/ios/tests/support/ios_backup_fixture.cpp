// Implementation notes: the databases are written with the sqlite3 library
// and plain SQL in the column layouts the engines meet in real backups
// (only the columns they read, plus a few they must ignore). The manifest is
// encoded here field by field in big-endian order; its names are hashed with
// QCryptographicHash so that the engines' own SHA-1 is checked against an
// independent one.
#include "ios_backup_fixture.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <fstream>

namespace kx::iosfix {

// Builds a small iOS backup folder from nothing: SQLite databases, property lists and media stubs,
// each content file stored flat under the SHA-1 of its domain and path. The writers add an entry
// to m_entries for every file or folder the backup should list, and the manifest is encoded from
// that list, so it has to be written after them; makeAll keeps this order. applyVariant then
// damages or replaces single files of a finished backup. Files changed after the manifest was
// written do not update it. Writers report failure through their bool result.
const KnownFile kCallHistory = {"WirelessDomain", "Library/CallHistory/call_history.db"};
const KnownFile kAddressBook = {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"};
const KnownFile kSms = {"HomeDomain", "Library/SMS/sms.db"};
const KnownFile kNotes = {"HomeDomain", "Library/Notes/notes.sqlite"};
const KnownFile kBookmarks = {"HomeDomain", "Library/Safari/Bookmarks.db"};
const KnownFile kHistory = {"HomeDomain", "Library/Safari/History.plist"};
const KnownFile kCalendar = {"HomeDomain", "Library/Calendar/Calendar.sqlitedb"};
// These two belong to the AttachmentsMissing variant: both are listed with a size, but the first
// gets no content file and the second an empty one.
const KnownFile kMissingAttachment = {"MediaDomain", "Library/SMS/Attachments/cd/03/IMG_0102.JPG"};
const KnownFile kEmptyAttachment = {"MediaDomain", "Library/SMS/Attachments/cd/04/IMG_0103.JPG"};

// The explicit size makes an extra entry a compile error, but a missing one would leave a
// value-initialized element at the end.
const VariantName kBackupVariants[11] = {
    {BackupVariant::ManifestEmpty, "manifest-empty"},
    {BackupVariant::ManifestCut, "manifest-cut"},
    {BackupVariant::ManifestLength, "manifest-length"},
    {BackupVariant::ManifestDoubled, "manifest-doubled"},
    {BackupVariant::AttachmentsMissing, "attachments-missing"},
    {BackupVariant::SmsDamagedPage, "sms-damaged-page"},
    {BackupVariant::EncryptedNumber, "encrypted-0"},
    {BackupVariant::EncryptedFalseText, "encrypted-false"},
    {BackupVariant::EncryptedTrueText, "encrypted-true"},
    {BackupVariant::InfoOversized, "info-oversized"},
    {BackupVariant::InfoTooManyNodes, "info-nodes"},
};

namespace {

// Unix mode words: 0x81A4 is octal 100644, a regular file, and 0x41ED is octal 040755, a
// directory. encodeMbdb uses the folder value to decide which fields a record carries.
constexpr uint16_t kFileMode = 0x81A4;
constexpr uint16_t kFolderMode = 0x41ED;
constexpr double kMacEpochOffset = 978307200.0;  // 2001-01-01 in seconds since 1970

// High byte first, so 0x1234 is written as 12 34 on any host.
void putU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    // The shift counter must be signed: it ends the loop by going from 0 to -8, which an unsigned
    // type would turn into a huge positive value.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

void putU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int s = 56; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// Empty strings are written as 0xFFFF, as real manifests write absent fields.
void putString(std::vector<uint8_t>& out, const std::string& s)
{
    // 0xFFFF serves as the marker for an absent field, so a real string has to be shorter than
    // 65535 bytes to be told apart from it.
    if (s.empty()) {
        putU16(out, 0xFFFF);
        return;
    }
    putU16(out, static_cast<uint16_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // An empty vector gives an empty file, which the damaged variants rely on. If the file can't
    // be opened, the stream stays in a failed state and the result is false.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Serializes root without taking it over; the caller still frees it.
bool writePlist(const std::string& path, plist_t root, PlistFormat format)
{
    char* data = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::Binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    // The pointer stays null when serialization fails, so it doubles as the error check.
    if (!data)
        return false;
    // The buffer belongs to the caller after the libplist call, so the bytes are copied out and
    // the buffer is released before writing.
    std::vector<uint8_t> bytes(data, data + length);
    free(data);
    return writeBytes(path, bytes);
}

std::vector<uint8_t> padded(std::vector<uint8_t> head, size_t size)
{
    // Taking the larger size means a long head is never cut. The 13-byte JFIF head, for example,
    // gets 51 filler bytes to reach 64.
    head.resize(std::max(head.size(), size), 0x20);
    return head;
}

}  // namespace

// Domain and path are joined by a hyphen before hashing, as in HomeDomain-Library/SMS/sms.db. The
// result is 40 lowercase hex digits and serves as the file's name in the backup folder.
std::string hashedName(const std::string& domain, const std::string& path)
{
    const QByteArray text = QByteArray::fromStdString(domain + "-" + path);
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().toStdString();
}

std::vector<uint8_t> encodeMbdb(const std::vector<MbdbEntry>& entries)
{
    // The header is six bytes, four letters and two version bytes. writeDamagedManifest relies on
    // that length when it patches or skips it.
    std::vector<uint8_t> out = {'m', 'b', 'd', 'b', 5, 0};
    // Counts up per record, so no two records of one manifest share an inode.
    uint64_t inode = 1000;
    for (const MbdbEntry& e : entries) {
        putString(out, e.domain);
        putString(out, e.path);
        putString(out, {});                                            // link target
        // A folder has no content and so no hash. Files get a one-letter placeholder, so this
        // field can't be used to verify content.
        putString(out, e.mode == kFolderMode ? std::string() : "h");   // data hash
        putString(out, {});                                            // encryption key
        // Fixed block: mode, inode, uid, gid, three times, size, protection, property count.
        putU16(out, e.mode);
        // With the mode before it, the fixed block takes 2 + 8 + 4 + 4 + 12 + 8 + 1 + 1 = 40
        // bytes. The damage cases depend on this total.
        putU64(out, inode++);
        putU32(out, 501);
        putU32(out, 501);
        putU32(out, 1300000000);
        putU32(out, 1300000000);
        putU32(out, 1300000000);
        putU64(out, e.size);
        out.push_back(e.mode == kFolderMode ? 0 : 4);
        // The count is one byte, so an entry can carry at most 255 properties. It must match the
        // number of name and value pairs written next, or the following record would be read from
        // the wrong place.
        out.push_back(static_cast<uint8_t>(e.properties.size()));
        for (const auto& p : e.properties) {
            putString(out, p.first);
            putString(out, p.second);
        }
    }
    return out;
}

bool execSql(const std::string& dbPath, const std::string& sql)
{
    sqlite3* db = nullptr;
    // Opening creates the file when it does not exist, which is how new databases come about.
    // SQLite usually hands back a handle even on failure, so it is closed on this path too.
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    char* err = nullptr;
    // Runs all statements in the text and stops at the first error. Statements before it keep
    // their effect unless the SQL opens a transaction itself.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // Freeing a null pointer is a no-op here, so the success path needs no test.
    sqlite3_free(err);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

BackupGenerator::BackupGenerator(std::string folder) : m_folder(std::move(folder))
{
    // Creates missing parent folders too, and an existing folder is no error.
    QDir().mkpath(QString::fromStdString(m_folder));
}

std::string BackupGenerator::contentPath(const std::string& domain, const std::string& path) const
{
    // The folder is flat: domain and path survive only inside the hash and in the manifest
    // records.
    return m_folder + "/" + hashedName(domain, path);
}

bool BackupGenerator::addFile(const std::string& domain, const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The content is written first, so a failed write leaves no manifest entry behind.
    if (!writeBytes(contentPath(domain, path), bytes))
        return false;
    MbdbEntry e;
    e.domain = domain;
    e.path = path;
    e.size = bytes.size();
    m_entries.push_back(e);
    return true;
}

// Lists an entry without touching the disk. That suits folders, which have no content file, and
// files whose content is meant to be absent or was written separately.
void BackupGenerator::addRecord(const std::string& domain, const std::string& path, uint16_t mode, uint64_t size)
{
    MbdbEntry e;
    e.domain = domain;
    e.path = path;
    e.mode = mode;
    e.size = size;
    m_entries.push_back(e);
}

bool BackupGenerator::placeFile(const KnownFile& file, const std::string& source)
{
    const QString target = QString::fromStdString(contentPath(file));
    // QFile::copy refuses to overwrite, so the generated file must be removed first.
    QFile::remove(target);
    if (!QFile::copy(QString::fromStdString(source), target))
        return false;
    // The copy takes over the source's permissions. Owner write access is restored so that a
    // read-only source can still be changed or replaced later.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Extends m_entries but leaves a manifest already on disk as it was. After makeAll the list
    // then holds this file twice, which shows only if the manifest is encoded again.
    addRecord(file.domain, file.path);
    return true;
}

// Changes the content alone: the size kept in the file's manifest entry is still the one from its
// creation.
bool BackupGenerator::exec(const KnownFile& file, const std::string& sql) const
{
    return execSql(contentPath(file), sql);
}

bool BackupGenerator::createDb(const KnownFile& file, const std::string& sql)
{
    const std::string path = contentPath(file);
    // Starting from no file keeps the create statements from failing on tables left by an earlier
    // call.
    QFile::remove(QString::fromStdString(path));
    if (!execSql(path, sql))
        return false;
    MbdbEntry e;
    e.domain = file.domain;
    e.path = file.path;
    // Measured after execSql has closed the database, so it is the finished file's size.
    e.size = static_cast<uint64_t>(QFileInfo(QString::fromStdString(path)).size());
    m_entries.push_back(e);
    return true;
}

bool BackupGenerator::writeInfoPlist(PlistFormat format)
{
    // The dictionary takes ownership of every node set on it, so freeing the root at the end
    // releases them all.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Build Version", plist_new_string("10B329"));
    plist_dict_set_item(root, "Device Name", plist_new_string("Test iPhone"));
    plist_dict_set_item(root, "Display Name", plist_new_string("Test iPhone"));
    // 2013-03-19 12:00:00 UTC, in seconds since 2001.
    plist_dict_set_item(root, "Last Backup Date", plist_new_date(385387200, 0));
    plist_dict_set_item(root, "Phone Number", plist_new_string("+86 138 1234 5678"));
    plist_dict_set_item(root, "Product Type", plist_new_string("iPhone5,2"));
    plist_dict_set_item(root, "Product Version", plist_new_string("6.1.3"));
    plist_dict_set_item(root, "Serial Number", plist_new_string("F2LKX0000001"));
    plist_dict_set_item(root, "Target Type", plist_new_string("Device"));
    // Property lists keep their plain names in the backup root and get no manifest record, unlike
    // the hashed content files.
    const bool ok = writePlist(m_folder + "/Info.plist", root, format);
    plist_free(root);
    return ok;
}

// Sets the flag alone: the databases are written as plain SQLite files whichever value is given.
// This file is binary, while writeManifestPlistXml replaces it with XML.
bool BackupGenerator::writeManifestPlist(bool encrypted)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(encrypted ? 1 : 0));
    plist_dict_set_item(root, "Version", plist_new_string("9.1"));
    const bool ok = writePlist(m_folder + "/Manifest.plist", root, PlistFormat::Binary);
    plist_free(root);
    return ok;
}

bool BackupGenerator::writeCallHistory()
{
    // Six calls one hour apart, dated in seconds since 1970. They cover punctuated numbers, a NULL
    // address and durations of 0, -5 and 12.5; SQLite keeps 12.5 as a real value even in an
    // INTEGER column because converting would lose the fraction. The duration 3725 is 1 hour, 2
    // minutes and 5 seconds. Tests count these rows, so adding one changes their expected totals.
    return createDb(kCallHistory,
                    "create table call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER,"
                    " duration INTEGER, flags INTEGER, id INTEGER, name TEXT, country_code TEXT);"
                    "insert into call (address,date,duration,flags,id) values"
                    " ('+8613812345678',1300000000,65,4,-1),"
                    " ('+44 7700-900123',1300003600,3725,5,-1),"
                    " ('01088881234',1300007200,0,0,-1),"
                    " ('012-345',1300010800,12.5,4,-1),"
                    " (NULL,1300014400,30,5,-1),"
                    " ('+1 242 555 1234',1300018000,-5,4,-1);");
}

bool BackupGenerator::writeAddressBook()
{
    // The four people cover both names, first only, last only and neither. Value 7 points to
    // person 99, who does not exist, so a join of values and people gives six rows out of seven.
    // Property 3 rows hold phone numbers and the property 4 row a mail address. Several numbers
    // repeat those of the call and message tables with other separators.
    return createDb(kAddressBook,
                    "create table ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT,"
                    " Middle TEXT, Organization TEXT);"
                    "create table ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
                    " identifier INTEGER, label INTEGER, value TEXT);"
                    "insert into ABPerson (ROWID,First,Last) values (1,'Alice','Smith'),(2,'Bob',NULL),"
                    " (3,NULL,'Zhang'),(4,NULL,NULL);"
                    "insert into ABMultiValue (UID,record_id,property,identifier,label,value) values"
                    " (1,1,3,0,1,'+86 138-1234-5678'),"
                    " (2,1,4,1,3,'alice@example.com'),"
                    " (3,2,3,0,2,'+44 7700 900123'),"
                    " (4,3,3,0,4,'010-8888 1234'),"
                    " (5,4,3,0,10,'555 0100'),"
                    " (6,1,3,2,8,'+1 242 555 1234'),"
                    " (7,99,3,0,1,'+33 1 23 45');");
}

bool BackupGenerator::writeSms(SmsLayout layout)
{
    // In this layout the address sits in the message row, dates count from 1970 and the direction
    // has to come from flags. There is no handle table. The group message carries its members as a
    // comma-separated recipients text.
    if (layout == SmsLayout::Old) {
        return createDb(kSms,
                        "create table message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER,"
                        " text TEXT, flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER,"
                        " association_id INTEGER, height INTEGER, UIFlags INTEGER, version INTEGER,"
                        " subject TEXT, country TEXT, headers BLOB, recipients BLOB, read INTEGER);"
                        "insert into message (address,date,text,flags,recipients) values"
                        " ('+86 138 1234 5678',1300000000,'Hello',2,NULL),"
                        " ('+447700900123',1300000100,'Hi Bob',3,NULL),"
                        " ('12345',1300000200,'Code 0000',1,NULL),"
                        " ('+447700900123',1300000300,'Group',0,'+447700900123,+8613812345678'),"
                        " ('555-0100',1300000400,'odd',4,NULL);");
    }
    // This one flag controls the table definition, the insert's column list and the values of each
    // row. All three must agree, or SQLite rejects the insert.
    const bool fromMe = layout != SmsLayout::NewNoFromMe;
    // The factor is appended as SQL text, so SQLite does the multiplication. 300000000 becomes
    // 300000000000000000, which fits its 64-bit integers.
    const char* scale = layout == SmsLayout::NewNanoseconds ? "*1000000000" : "";
    std::string sql =
        "create table handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,"
        " service TEXT NOT NULL, uncanonicalized_id TEXT);"
        "create table message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
        " handle_id INTEGER DEFAULT 0, date INTEGER, is_delivered INTEGER DEFAULT 0";
    sql += fromMe ? ", is_from_me INTEGER DEFAULT 0" : "";
    // The second handle's id carries a p: prefix before the number, and the third is a mail
    // address, so number matching meets both forms.
    sql += ", service TEXT);"
           "insert into handle (ROWID,id,country,service) values (1,'+8613812345678','cn','SMS'),"
           " (2,'p:+447700900123','gb','iMessage'),(3,'carol@example.com','us','iMessage');";
    const std::string cols = fromMe ? "guid,text,handle_id,date,is_delivered,is_from_me"
                                    : "guid,text,handle_id,date,is_delivered";
    // Produces one parenthesized value list. The texts are put between quotes without escaping, so
    // they must not contain a single quote. For g1 in the nanosecond layout the date part reads
    // 300000000*1000000000.
    auto row = [&](const char* guid, const char* text, int handle, long long date, int delivered, int me) {
        std::string r = std::string("('") + guid + "','" + text + "'," + std::to_string(handle) + "," +
                        std::to_string(date) + scale + "," + std::to_string(delivered);
        if (fromMe)
            r += "," + std::to_string(me);
        return r + ")";
    };
    // Dates count from 2001 here: 300000000 is 2010-07-05 05:20:00 UTC, and 99705600 is the leap
    // day of 2004. The last message has handle 0, which has no handle row. Like the old layout
    // this makes five messages, the number that the SmsDamagedPage variant subtracts.
    sql += "insert into message (" + cols + ") values " + row("g1", "Hello", 1, 300000000, 1, 0) + "," +
           row("g2", "Reply", 1, 99705600, 1, 1) + "," + row("g3", "iMsg", 2, 300000200, 0, 0) + "," +
           row("g4", "mail", 3, 300000300, 0, 1) + "," + row("g5", "orphan", 0, 300000400, 1, 0) + ";";
    return createDb(kSms, sql);
}

bool BackupGenerator::writeNotes()
{
    // The dates are the leap day of 2004, a value with half a second, and NULL. The fourth body
    // belongs to note 99, which does not exist, so three notes face four bodies.
    return createDb(kNotes,
                    "create table ZNOTE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZBODY INTEGER,"
                    " ZCREATIONDATE TIMESTAMP, ZMODIFICATIONDATE TIMESTAMP, ZTITLE VARCHAR, ZSUMMARY VARCHAR);"
                    "create table ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,"
                    " ZOWNER INTEGER, ZCONTENT VARCHAR);"
                    "insert into ZNOTE (Z_PK,Z_ENT,Z_OPT,ZBODY,ZCREATIONDATE,ZTITLE) values"
                    " (1,5,1,1,99705600,'Leap note'),(2,5,1,2,410000000.5,'Shopping'),(3,5,1,3,NULL,'No date');"
                    "insert into ZNOTEBODY (Z_PK,Z_ENT,Z_OPT,ZOWNER,ZCONTENT) values"
                    " (1,4,1,1,'<div>leap day</div>'),(2,4,1,2,'milk; eggs'),(3,4,1,3,'x'),(4,4,1,99,'orphan');");
}

bool BackupGenerator::writeBookmarks(SafariLayout layout)
{
    // A valid database without the expected table, to separate that case from a missing or broken
    // file.
    if (layout == SafariLayout::NoTable)
        return createDb(kBookmarks, "create table other (id INTEGER PRIMARY KEY);");
    const bool dav = layout == SafariLayout::DavGeneration;
    // The address is 2123 characters long, 23 before the run of letters and 2100 in it, for
    // engines that might use fixed buffers.
    const std::string longUrl = "http://long.example/?q=" + std::string(2100, 'q');
    std::string sql = "create table bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0,"
                      " parent INTEGER, type INTEGER, title TEXT, url TEXT, num_children INTEGER DEFAULT 0,"
                      " order_index INTEGER NOT NULL DEFAULT 0";
    sql += dav ? ", dav_generation INTEGER DEFAULT 0);" : ");";
    const std::string cols = dav ? "parent,type,title,url,dav_generation" : "parent,type,title,url";
    // The url arrives as finished SQL, quotes included, so that a row can pass a bare NULL. The
    // title is quoted here and must not contain a single quote. The gen argument is dropped when
    // the table has no dav_generation column.
    auto row = [&](const char* title, const std::string& urlSql, int type, int gen) {
        std::string r = std::string("(0,") + std::to_string(type) + ",'" + title + "'," + urlSql;
        if (dav)
            r += "," + std::to_string(gen);
        return r + ")";
    };
    // One row has an empty url and one a NULL url. The others pair the types 0, 1 and 2 with the
    // generations 0, 1 and 2, which reach the table only in the DavGeneration layout.
    sql += "insert into bookmarks (" + cols + ") values " + row("BookmarksBar", "''", 1, 0) + "," +
           row("Example", "'http://example.com/'", 0, 0) + "," + row("Read me", "'http://read.example/'", 1, 1) +
           "," + row("Odd", "'http://odd.example/'", 2, 2) + "," + row("Null url", "NULL", 0, 0) + "," +
           row("Long", "'" + longUrl + "'", 0, 0) + ";";
    return createDb(kBookmarks, sql);
}

bool BackupGenerator::writeCalendar(CalendarLayout layout)
{
    // A valid calendar database that has neither an Event nor a CalendarItem table.
    if (layout == CalendarLayout::NoTable)
        return createDb(kCalendar, "create table Calendar (ROWID INTEGER PRIMARY KEY, title TEXT);");
    // Here the location is text in the event row itself, and no entity_type column separates
    // events from reminders.
    if (layout == CalendarLayout::EventOnly) {
        return createDb(kCalendar,
                        "create table Event (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, location TEXT,"
                        " description TEXT, start_date INTEGER, start_tz TEXT, end_date INTEGER, all_day INTEGER,"
                        " calendar_id INTEGER, status INTEGER, url TEXT);"
                        "insert into Event (summary,location,description,start_date,start_tz,end_date,all_day,"
                        "status,url) values"
                        " ('Old meeting','Room 9','Agenda',500000000,'Asia/Shanghai',500003600,0,0,NULL),"
                        " ('Old holiday',NULL,NULL,69120000,'_float',69206400,1,1,'http://old.example/'),"
                        " ('Old call','Phone',NULL,300000000,'Europe/Paris',300000600,0,2,NULL);");
    }
    // Locations live in their own table and are referenced by number, with NULL for none. Entity
    // type 2 marks the first four rows as events and 3 the last two as reminders. The all-day
    // Holiday runs from 99705600 to 99792000, exactly 86400 seconds, and one event has no dates at
    // all. The start 500000000 is 2016-11-05 00:53:20 UTC, or 08:53:20 in the Shanghai zone given
    // for the meeting.
    return createDb(kCalendar,
                    "create table Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT);"
                    "create table CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT,"
                    " location_id INTEGER, description TEXT, start_date REAL, start_tz TEXT, end_date REAL,"
                    " all_day INTEGER, calendar_id INTEGER, status INTEGER, url TEXT, entity_type INTEGER);"
                    "insert into Location (ROWID,title) values (1,'Room 1'),(2,'High Street');"
                    "insert into CalendarItem (summary,location_id,description,start_date,start_tz,end_date,"
                    "all_day,calendar_id,status,url,entity_type) values"
                    " ('Meeting',1,'Weekly',500000000,'Asia/Shanghai',500003600,0,1,0,'http://cal.example/1',2),"
                    " ('Holiday',NULL,NULL,99705600,'_float',99792000,1,1,1,NULL,2),"
                    " ('Dentist',2,'Check',69120000,'Europe/London',69123600,0,1,2,NULL,2),"
                    " ('No date',NULL,NULL,NULL,NULL,NULL,0,1,0,NULL,2),"
                    " ('Buy milk',NULL,'2l',500000000,'_float',NULL,0,1,0,NULL,3),"
                    " ('Call Bob',2,NULL,500086400,'_float',NULL,0,1,1,NULL,3);");
}

std::vector<HistoryEntry> BackupGenerator::standardHistory()
{
    // The three entries are an ordinary page, one with a very long address, and one for which no
    // title key is written at all, as opposed to an empty title.
    return {
        {"http://history.example/one", "One", true, true},
        {"http://history.example/" + std::string(2100, 'a'), "Long page", true, true},
        {"http://history.example/untitled", "", true, false},
    };
}

bool BackupGenerator::writeHistory(const std::vector<HistoryEntry>& entries, PlistFormat format,
                                   bool selfClosingKey)
{
    plist_t root = plist_new_dict();
    plist_t dates = plist_new_array();
    for (const HistoryEntry& h : entries) {
        plist_t item = plist_new_dict();
        if (h.hasUrl)
            plist_dict_set_item(item, "", plist_new_string(h.url.c_str()));
        if (h.hasTitle)
            plist_dict_set_item(item, "title", plist_new_string(h.title.c_str()));
        // The date is stored as text holding seconds since 2001, the same moment as the Last
        // Backup Date in Info.plist, not as a plist date node.
        plist_dict_set_item(item, "lastVisitedDate", plist_new_string("385387200.0"));
        plist_dict_set_item(item, "visitCount", plist_new_uint(2));
        // The array now owns the item, and the root will own the array, so a single plist_free
        // below covers the whole tree.
        plist_array_append_item(dates, item);
    }
    plist_dict_set_item(root, "WebHistoryDates", dates);
    plist_dict_set_item(root, "WebHistoryFileVersion", plist_new_uint(1));
    const std::string path = contentPath(kHistory);
    bool ok = writePlist(path, root, format);
    plist_free(root);
    // The rewrite works on tag text, so it applies to XML output alone. In XML an empty tag pair
    // and a self-closing tag mean the same, so the content stays equal and just the spelling
    // changes.
    if (ok && selfClosingKey && format == PlistFormat::Xml) {
        QFile f(QString::fromStdString(path));
        ok = f.open(QIODevice::ReadOnly);
        QByteArray text = f.readAll();
        f.close();
        text.replace("<key></key>", "<key/>");
        // When the reopen failed, ok is already false and the short circuit keeps the file from
        // being overwritten with empty text.
        ok = ok && writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Recorded after the last rewrite succeeded, so a failed write leaves no entry in the list.
    if (ok)
        addRecord(kHistory.domain, kHistory.path);
    return ok;
}

bool BackupGenerator::writeMedia()
{
    // Failures are gathered with &= instead of stopping, so the remaining files are still written
    // and listed after one fails.
    bool ok = true;
    addRecord("CameraRollDomain", "Media/DCIM", kFolderMode);
    addRecord("CameraRollDomain", "Media/DCIM/100APPLE", kFolderMode);
    ok &= addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", jpegJfif());
    ok &= addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.PNG", pngImage());
    ok &= addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0003.MOV", mp42Movie());
    addRecord("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0004.JPG");  // content missing
    ok &= addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0005.JPG", jpegExif());
    addRecord("MediaDomain", "Media/Recordings", kFolderMode);
    ok &= addFile("MediaDomain", "Media/Recordings/20130101 120000.m4a", m4aSound());
    // Six bytes of text under a database name, not a database that SQLite could open.
    ok &= addFile("MediaDomain", "Media/Recordings/Recordings.db", {'S', 'Q', 'L', 'i', 't', 'e'});
    addRecord("MediaDomain", "Library/SMS/Attachments", kFolderMode);
    ok &= addFile("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0100.GIF", gifImage());
    ok &= addFile("MediaDomain", "Library/SMS/Attachments/ab/02/IMG_0101.jpeg", jpegExif());
    return ok;
}

bool BackupGenerator::writeManifestMbdb()
{
    // Works on a copy so that the property added to the first record stays out of m_entries. It
    // gives a reader at least one record whose property count is not zero, provided there is any
    // record.
    std::vector<MbdbEntry> entries = m_entries;
    if (!entries.empty())
        entries.front().properties = {{"com.apple.backup", "1"}};
    return writeBytes(mbdbPath(), encodeMbdb(entries));
}

bool BackupGenerator::writeDamagedManifest(MbdbDamage damage)
{
    // Stays empty for MbdbDamage::Empty, and the common write at the end then produces a zero-byte
    // manifest.
    std::vector<uint8_t> bytes;
    switch (damage) {
    case MbdbDamage::Empty:
        break;
    case MbdbDamage::HeaderOnly:
        bytes = encodeMbdb({});
        break;
    case MbdbDamage::CutShort: {
        bytes = encodeMbdb(m_entries);
        // Into the fixed block of the last record.
        const size_t cut = 20;
        // A record without properties ends in its 40-byte fixed block, so cutting 20 bytes stops
        // in the middle of that block. The test for the size avoids unsigned wraparound on short
        // input.
        bytes.resize(bytes.size() > cut ? bytes.size() - cut : 0);
        break;
    }
    case MbdbDamage::CutInHalf:
        bytes = encodeMbdb(m_entries);
        bytes.resize(bytes.size() / 2);
        break;
    case MbdbDamage::FirstLengthFFFE:
        bytes = encodeMbdb(m_entries);
        // Without records there are just the six header bytes and no length to patch.
        if (bytes.size() > 7) {
            bytes[6] = 0xFF;  // the first record's domain length, after the 6-byte header
            // 0xFFFE is one below the absent marker, so it counts as a real length of 65534 bytes.
            bytes[7] = 0xFE;
        }
        break;
    case MbdbDamage::LengthFFFF: {
        // Inserts one extra record in front of the normal ones: five absent strings, 10 bytes, and
        // a zeroed fixed block of 40 bytes whose last byte is a property count of 0. The record is
        // complete, so a reader should reach the ones after it.
        bytes = encodeMbdb({});
        for (int i = 0; i < 5; ++i)
            putU16(bytes, 0xFFFF);
        bytes.resize(bytes.size() + 40, 0);
        const std::vector<uint8_t> rest = encodeMbdb(m_entries);
        // Skips the second header, since the first encodeMbdb call already supplied one.
        bytes.insert(bytes.end(), rest.begin() + 6, rest.end());
        break;
    }
    }
    return writeBytes(mbdbPath(), bytes);
}

bool BackupGenerator::writeManifestPlistXml(const std::string& value)
{
    // The value is inserted as raw XML, so the caller chooses the node type as well as its
    // content: an integer 0, or the words false and true as strings instead of a boolean.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>IsEncrypted</key>" + value + "<key>Version</key><string>9.1</string></dict></plist>\n";
    return writeBytes(m_folder + "/Manifest.plist", std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {

// Facts of the SQLite file format: a 100-byte header starts the file, with the page size at offset
// 16, and the first byte of a later b-tree page tells its type.
constexpr size_t kSqlitePageSizeOffset = 16;
constexpr size_t kSqliteFileHeader = 100;
constexpr uint8_t kTableLeafPage = 0x0D;
constexpr uint8_t kIndexLeafPage = 0x0A;
// This is 9437184 bytes of padding, so the whole file is larger still.
constexpr size_t kOversizedInfoBytes = 9u * 1024 * 1024;
constexpr size_t kInfoNodes = 1000001;

// Sets the type byte of the second table leaf page holding `marker` to an
// index leaf's: SQLite meets a page of the wrong type in the table's middle.
bool damageLeafPage(const std::string& path, const std::string& marker)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = f.readAll();
    f.close();
    // Guards the reads of the page size bytes below.
    if (bytes.size() < int(kSqliteFileHeader))
        return false;
    // The size is stored high byte first, so 10 00 means 4096. The casts to uint8_t matter where
    // char is signed: a byte of 0x80 or more would otherwise spread its sign bits.
    size_t pageSize = (uint8_t(bytes[int(kSqlitePageSizeOffset)]) << 8) | uint8_t(bytes[int(kSqlitePageSizeOffset) + 1]);
    // A page of 65536 bytes does not fit in the two-byte field, so the format stores 1 for it.
    if (pageSize == 1)
        pageSize = 65536;
    int found = 0;
    // Starts at the second page, because the first begins with the file header and has its type
    // byte at offset 100.
    for (size_t at = pageSize; at + pageSize <= size_t(bytes.size()); at += pageSize) {
        const QByteArray page = bytes.mid(int(at), int(pageSize));
        // The order of the conditions matters: found goes up only for a leaf page that holds the
        // marker. The first such page is passed over, which leaves readable rows before the
        // damaged one.
        if (uint8_t(page[0]) != kTableLeafPage || !page.contains(marker.c_str()) || ++found < 2)
            continue;
        // One byte changes and the file keeps its length, so the header and the other pages still
        // look normal.
        bytes[int(at)] = char(kIndexLeafPage);
        return writeBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // Reached when fewer than two pages match, so a table that is too small fails the setup
    // instead of passing as undamaged.
    return false;
}

}  // namespace

// Meant for a backup that has been built already: the manifest cases encode m_entries again, and
// the message case edits the existing database. The result is false when a file could not be
// written or the damage could not be placed.
bool BackupGenerator::applyVariant(BackupVariant variant)
{
    switch (variant) {
    case BackupVariant::ManifestEmpty: return writeDamagedManifest(MbdbDamage::Empty);
    case BackupVariant::ManifestCut: return writeDamagedManifest(MbdbDamage::CutInHalf);
    case BackupVariant::ManifestLength: return writeDamagedManifest(MbdbDamage::FirstLengthFFFE);
    case BackupVariant::ManifestDoubled: {
        // Each entry is listed twice while the content files stay single, so a reader that does
        // not remove duplicates would count everything double.
        std::vector<MbdbEntry> twice = m_entries;
        twice.insert(twice.end(), m_entries.begin(), m_entries.end());
        return writeBytes(mbdbPath(), encodeMbdb(twice));
    }
    case BackupVariant::AttachmentsMissing: {
        // The manifest gives both a size; one content file is gone, one empty.
        const uint64_t listedSize = 4096;
        addRecord(kMissingAttachment.domain, kMissingAttachment.path, kFileMode, listedSize);
        if (!writeBytes(contentPath(kEmptyAttachment), {}))
            return false;
        addRecord(kEmptyAttachment.domain, kEmptyAttachment.path, kFileMode, listedSize);
        // The manifest on disk predates the two new records, so it has to be written again.
        return writeManifestMbdb();
    }
    case BackupVariant::SmsDamagedPage: {
        const int have = 5;  // the messages every layout is written with
        const std::string filler(300, 'w');
        // Adds kDamagedSmsRows - 5 rows, bringing the table to kDamagedSmsRows in total. The
        // insert names the address and flags columns, so the backup must have been made with
        // SmsLayout::Old; with another layout the SQL fails and the variant returns false. The 300
        // letters in each row spread the table over many leaf pages, and the word filler is the
        // marker that damageLeafPage looks for.
        const std::string sql = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                std::to_string(kDamagedSmsRows - have) +
                                ") insert into message (address,date,text,flags) select '+8613800000000', "
                                "1300000000 + i, 'filler ' || i || ' " + filler + "', 2 from n;";
        return exec(kSms, sql) && damageLeafPage(contentPath(kSms), "filler ");
    }
    case BackupVariant::EncryptedNumber: return writeManifestPlistXml("<integer>0</integer>");
    case BackupVariant::EncryptedFalseText: return writeManifestPlistXml("<string>false</string>");
    case BackupVariant::EncryptedTrueText: return writeManifestPlistXml("<string>true</string>");
    case BackupVariant::InfoOversized: {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>Device Name</key><string>Test iPhone</string><key>Padding</key><string>";
        // The document stays well-formed with the device name ahead of the padding, so its size is
        // the one unusual thing about it.
        text.append(kOversizedInfoBytes, 'p');
        text += "</string></dict></plist>\n";
        return writeBytes(m_folder + "/Info.plist", std::vector<uint8_t>(text.begin(), text.end()));
    }
    case BackupVariant::InfoTooManyNodes: {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>Device Name</key><string>Test iPhone</string><key>Padding</key><array>";
        // Each element takes 7 characters, so the list alone is 7000007 bytes. Reserving that at
        // once avoids repeated copying. The file stays smaller than the InfoOversized one, so a
        // plain size limit above that would not catch it, while the node count would.
        text.reserve(text.size() + kInfoNodes * 7 + 64);
        for (size_t i = 0; i < kInfoNodes; ++i)
            text += "<true/>";
        text += "</array></dict></plist>\n";
        return writeBytes(m_folder + "/Info.plist", std::vector<uint8_t>(text.begin(), text.end()));
    }
    }
    // Reached just for a value that matches none of the cases, since each of them returns.
    return false;
}

bool BackupGenerator::makeAll(const BackupOptions& options)
{
    // The && chain stops at the first failure, so later files are then not created and the result
    // is false.
    bool ok = writeInfoPlist(options.info) && writeManifestPlist(options.encrypted);
    ok = ok && writeCallHistory() && writeAddressBook() && writeSms(options.sms) && writeNotes();
    ok = ok && writeBookmarks(options.safari) && writeCalendar(options.calendar);
    ok = ok && writeHistory(standardHistory(), options.history);
    // Without media the manifest lists the databases and the history alone, which keeps the backup
    // small for tests that read no pictures.
    if (options.media)
        ok = ok && writeMedia();
    // Has to be last: it encodes the entries that the writers above have collected.
    return ok && writeManifestMbdb();
}

std::vector<uint8_t> jpegJfif()
{
    // Like the other media samples, this is a recognizable file start padded to 64 bytes, enough
    // for type detection but not a picture that can be decoded. The fourth byte, E0, and the JFIF
    // text set it apart from the Exif form.
    return padded({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01}, 64);
}

std::vector<uint8_t> jpegExif()
{
    return padded({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'E', 'x', 'i', 'f', 0x00, 0x00}, 64);
}

std::vector<uint8_t> pngImage()
{
    // The eight signature bytes are followed by the start of the IHDR chunk with its length of 13.
    return padded({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'}, 64);
}

std::vector<uint8_t> gifImage()
{
    return padded({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, 64);
}

std::vector<uint8_t> bmpImage()
{
    // Numbers are little-endian: the file size field says 0x3A, or 58, and the pixel data offset
    // 0x36, or 54. The padded sample is 64 bytes, so the size field does not match its real
    // length.
    return padded({'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}, 64);
}

std::vector<uint8_t> tiffImage(bool bigEndian)
{
    // The two letters declare the byte order, and the number 42 and the first directory's offset 8
    // follow in that order. A reader that knows just one order misses the other form.
    if (bigEndian)
        return padded({'M', 'M', 0x00, 0x2A, 0, 0, 0, 8}, 64);
    return padded({'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, 64);
}

std::vector<uint8_t> m4aSound()
{
    // In this container the type name comes after a 4-byte box length, so detection has to look at
    // offset 4 and then at the brand at offset 8. The brand is what separates sound from the movie
    // sample.
    return padded({0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' '}, 64);
}

std::vector<uint8_t> mp42Movie()
{
    // The box length 0x14 is 20, exactly the bytes given here. The main brand is mp42, with qt
    // listed as compatible.
    return padded({0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'q', 't', ' ', ' '}, 64);
}

std::string folderDigest(const std::string& folder)
{
    QStringList lines;
    // Hidden entries and subfolders are included, so a stray file anywhere below the folder
    // changes the result.
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        QByteArray digest;
        // Folders, and files that can't be opened, keep an empty digest but still contribute their
        // path and size.
        if (QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        lines << path + " " + QString::number(QFileInfo(path).size()) + " " + QString::fromLatin1(digest);
    }
    // The iterator gives no fixed order, so without sorting two digests of an unchanged folder
    // could differ. Times and permissions are not part of the text, so a change to them alone goes
    // unnoticed.
    lines.sort();
    return lines.join('\n').toStdString();
}

}  // namespace kx::iosfix
