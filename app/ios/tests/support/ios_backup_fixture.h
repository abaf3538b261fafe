#pragma once
// Generates iTunes-style backup folders for the iPhone engine tests: the
// description plists, the Manifest.mbdb file index, the category databases in
// each of their layouts, the Safari history list and media content files, all
// under the hashed names that the backup uses. Names are computed here with
// QCryptographicHash, independently of the engines' own SHA-1.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::iosfix {

// SHA-1 of domain + "-" + path, 40 lower-case hexadecimal digits.
std::string hashedName(const std::string& domain, const std::string& path);

struct KnownFile {
    const char* domain;
    const char* path;
};
extern const KnownFile kCallHistory;  // WirelessDomain, Library/CallHistory/call_history.db
extern const KnownFile kAddressBook;
extern const KnownFile kSms;
extern const KnownFile kNotes;
extern const KnownFile kBookmarks;
extern const KnownFile kHistory;
extern const KnownFile kCalendar;

enum class SmsLayout {
    Old,           // message.address, flags, recipients; dates in seconds since 1970
    New,           // handle table, is_from_me; dates in seconds since 2001
    NewNoFromMe,   // handle table without is_from_me
    NewNanoseconds // handle table, is_from_me; dates in nanoseconds since 2001
};
enum class SafariLayout { DavGeneration, TypeOnly, NoTable };
enum class CalendarLayout { CalendarItem, EventOnly, NoTable };
enum class PlistFormat { Xml, Binary };
// Damaged manifests: no byte at all, the header alone, the last record cut in
// its middle, and a record whose strings have the length 0xFFFF.
enum class MbdbDamage { Empty, HeaderOnly, CutShort, LengthFFFF, CutInHalf, FirstLengthFFFE };

// Damaged and odd backups, each made from a whole one (makeAll) by
// BackupGenerator::applyVariant; the sample backup maker names them.
enum class BackupVariant {
    ManifestEmpty,       // Manifest.mbdb of no byte
    ManifestCut,         // Manifest.mbdb cut in half
    ManifestLength,      // the first record's domain length is 0xFFFE
    ManifestDoubled,     // every record written twice
    AttachmentsMissing,  // one attachment's content file missing, one empty
    SmsDamagedPage,      // 50 messages over several pages, one leaf page of the wrong type
    EncryptedNumber,     // IsEncrypted is the integer 0
    EncryptedFalseText,  // IsEncrypted is the string "false"
    EncryptedTrueText,   // IsEncrypted is the string "true"
    InfoOversized,       // Info.plist over 8 MiB
    InfoTooManyNodes,    // Info.plist of over a million nodes, under 8 MiB
};
struct VariantName {
    BackupVariant variant;
    const char* name;
};
// Every variant with the name the sample backup maker takes.
extern const VariantName kBackupVariants[11];

// The two attachments the AttachmentsMissing variant adds to the manifest.
extern const KnownFile kMissingAttachment;
extern const KnownFile kEmptyAttachment;
// Messages of the SmsDamagedPage variant before its page is damaged.
constexpr int kDamagedSmsRows = 50;

struct BackupOptions {
    PlistFormat info = PlistFormat::Xml;
    PlistFormat history = PlistFormat::Binary;
    SmsLayout sms = SmsLayout::Old;
    SafariLayout safari = SafariLayout::DavGeneration;
    CalendarLayout calendar = CalendarLayout::CalendarItem;
    bool encrypted = false;
    bool media = true;
};

// One record of the manifest, written in order.
struct MbdbEntry {
    std::string domain;
    std::string path;
    uint16_t mode = 0x81A4;  // regular file; 0x41ED for a folder
    uint64_t size = 0;
    std::vector<std::pair<std::string, std::string>> properties;
};

// Serialises a manifest: the 6-byte header "mbdb" 5 0, then the records.
std::vector<uint8_t> encodeMbdb(const std::vector<MbdbEntry>& entries);

// Standard data of the generated databases, so tests know what to expect.
struct HistoryEntry {
    std::string url;
    std::string title;
    bool hasUrl = true;
    bool hasTitle = true;
};

// The media files writeMedia adds, by the category that shows them.
struct MediaCounts {
    int cameraRoll = 3;   // two JPEG and a PNG (the movie and the missing file are not pictures)
    int voiceMemos = 1;   // the .m4a recording
    int attachments = 2;  // a GIF and a JPEG
    int photos = 5;       // every picture among the backup's files
};

class BackupGenerator {
public:
    explicit BackupGenerator(std::string folder);

    const std::string& folder() const { return m_folder; }
    // Full path of a content file (folder + "/" + hashed name).
    std::string contentPath(const std::string& domain, const std::string& path) const;
    std::string contentPath(const KnownFile& file) const { return contentPath(file.domain, file.path); }
    std::string mbdbPath() const { return m_folder + "/Manifest.mbdb"; }

    // Everything: plists, every database, History.plist, media, Manifest.mbdb.
    bool makeAll(const BackupOptions& options = {});

    bool writeInfoPlist(PlistFormat format);
    bool writeManifestPlist(bool encrypted);
    bool writeCallHistory();
    bool writeAddressBook();
    bool writeSms(SmsLayout layout);
    bool writeNotes();
    bool writeBookmarks(SafariLayout layout);
    bool writeCalendar(CalendarLayout layout);
    bool writeHistory(const std::vector<HistoryEntry>& entries, PlistFormat format, bool selfClosingKey = false);
    static std::vector<HistoryEntry> standardHistory();
    bool writeMedia();
    // Writes the manifest of every file and folder added so far.
    bool writeManifestMbdb();
    // Replaces the manifest by a damaged one (the other files stay).
    bool writeDamagedManifest(MbdbDamage damage);
    // Turns the whole backup made by makeAll into the variant.
    bool applyVariant(BackupVariant variant);
    // Writes Manifest.plist as XML with `value` (an XML element) for IsEncrypted.
    bool writeManifestPlistXml(const std::string& value);

    // A content file and its manifest record.
    bool addFile(const std::string& domain, const std::string& path, const std::vector<uint8_t>& bytes);
    // A manifest record alone: a folder, or a file whose content is missing.
    void addRecord(const std::string& domain, const std::string& path, uint16_t mode = 0x81A4, uint64_t size = 0);
    // Copies an existing file in as the content of (domain, path).
    bool placeFile(const KnownFile& file, const std::string& source);
    // Runs SQL against a content database (edge rows of a test).
    bool exec(const KnownFile& file, const std::string& sql) const;

    const std::vector<MbdbEntry>& entries() const { return m_entries; }

private:
    bool createDb(const KnownFile& file, const std::string& sql);

    std::string m_folder;
    std::vector<MbdbEntry> m_entries;
};

// Runs SQL on a database file with the sqlite3 library; false on any error.
bool execSql(const std::string& dbPath, const std::string& sql);

// Media headers the recognisers know.
std::vector<uint8_t> jpegJfif();
std::vector<uint8_t> jpegExif();
std::vector<uint8_t> pngImage();
std::vector<uint8_t> gifImage();
std::vector<uint8_t> bmpImage();
std::vector<uint8_t> tiffImage(bool bigEndian);
std::vector<uint8_t> m4aSound();
std::vector<uint8_t> mp42Movie();

// Checksum of every file in a folder (name and SHA-256 of its bytes), to show
// that opening a backup leaves it byte for byte as it was.
std::string folderDigest(const std::string& folder);

}  // namespace kx::iosfix
