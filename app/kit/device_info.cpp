// Implementation notes: the plists come from a backup folder and are
// untrusted: only a plain file no larger than any real description is read, its
// expansion is bounded before parsing, and every
// value is taken only when it has the expected node type. Dates are seconds
// since 2001-01-01 UTC, shown in local time.
#include "device_info.h"

#include <QDateTime>

#include <sys/stat.h>

#include <plist/plist.h>

#include "backup_files.h"

#include <cstdlib>

namespace {

// Fills a QDeviceInfo from the two property lists of a device backup folder and tells whether the
// folder can be used. Parse drives it: it resets the object, takes the device's texts from
// Info.plist and the encryption flag from Manifest.plist, and stores them once the last check has
// passed. loadDictionary supplies each tree, a PlistHolder frees it on every way out, and the
// value helpers copy typed values from it in between.
constexpr size_t kMaxPlistBytes = 8 * 1024 * 1024;
constexpr qint64 kSecondsFrom1970To2001 = 978307200;

// Owns one parsed property list.
class PlistHolder {
public:
    // Takes over the node, null included. Copying is deleted below because two holders would free
    // the same tree twice.
    explicit PlistHolder(plist_t node) : m_node(node) {}
    ~PlistHolder()
    {
        if (m_node)
            plist_free(m_node);
    }
    PlistHolder(const PlistHolder&) = delete;
    PlistHolder& operator=(const PlistHolder&) = delete;
    plist_t get() const { return m_node; }

private:
    plist_t m_node;
};

// The file's top-level dictionary, or null (missing, unreadable, too large,
// not a property list, or not a dictionary at the top) with the reason.
plist_t loadDictionary(const std::string& path, std::string& why)
{
    plist_t root = LoadBackupPlist(path, kMaxPlistBytes, &why);
    if (root && plist_get_node_type(root) != PLIST_DICT) {
        // The caller gets null and could not free the tree, so it is released here.
        plist_free(root);
        root = nullptr;
        why = "it is not a dictionary at the top";
    } else if (!root && why.empty()) {
        // Fills in a reason where the loader gave none, so a null result comes with a text for
        // refusal.
        why = "it is not a property list";
    }
    return root;
}

bool stringValue(plist_t dict, const char* key, std::string& out)
{
    // The item still belongs to dict and is not freed here. A missing key or another node type
    // leaves out untouched.
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return false;
    char* text = nullptr;
    // The library hands over an allocated copy, which has to be freed once out holds the text.
    plist_get_string_val(node, &text);
    out = text ? text : "";
    if (text)
        std::free(text);
    return true;
}

bool dateValue(plist_t dict, const char* key, std::string& out)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return false;
    int32_t sec = 0;
    int32_t usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // Widened to 64 bits first: a sec above 1169176447 plus the offset would overflow 32 bits. A
    // sec of 0 is 2001-01-01 00:00:00 UTC, shown as 01:00:00 in a zone one hour ahead.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(sec) + kSecondsFrom1970To2001, Qt::UTC).toLocalTime();
    out = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8().toStdString();
    return true;
}

bool fileExists(const std::string& path)
{
    // The folder's bytes as they are: a name that is not UTF-8 still names it.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The return value says whether the node can be read as true or false at all; the answer goes to
// value, which stays unchanged for null or a type such as a dictionary.
bool PlistTruthValue(void* node, bool& value)
{
    auto* plist = static_cast<plist_t>(node);
    switch (plist ? plist_get_node_type(plist) : PLIST_NONE) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(plist, &flag);
        value = flag != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(plist, &number);
        value = number != 0;
        return true;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(plist, &number);
        value = number != 0;
        return true;
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(plist, &text);
        // White space, a sign and leading zeros are passed over; the next
        // character decides.
        const char* c = text ? text : "";
        while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r')
            ++c;
        if (*c == '+' || *c == '-')
            ++c;
        while (*c == '0')
            ++c;
        // "+007" stops at 7 and "yes" at y, so both are true; "No", "000" and an empty text are
        // false.
        value = *c == 'Y' || *c == 'y' || *c == 'T' || *c == 't' || (*c >= '1' && *c <= '9');
        std::free(text);
        return true;
    }
    default:
        return false;
    }
}

QDeviceInfo::QDeviceInfo() : locked(false) {}

QDeviceInfo::~QDeviceInfo() = default;

void QDeviceInfo::Reset()
{
    *this = QDeviceInfo();
}

bool QDeviceInfo::Equal(const QDeviceInfo* other) const
{
    if (!other)
        return false;
    // locked and refusal are left out, so two objects that differ just in these are equal.
    // lastBackupDate is compared as local-time text.
    return backupPath == other->backupPath && buildVersion == other->buildVersion &&
           deviceName == other->deviceName && displayName == other->displayName &&
           lastBackupDate == other->lastBackupDate && phoneNumber == other->phoneNumber &&
           productType == other->productType && productVersion == other->productVersion &&
           serialNumber == other->serialNumber && targetType == other->targetType;
}

bool QDeviceInfo::Parse(const char* folder)
{
    // Returns before Reset, so the object keeps what an earlier Parse stored.
    if (!folder || !folder[0])
        return false;
    // folder must not point into this object's own backupPath, which Reset clears before the next
    // line reads folder.
    Reset();
    backupPath = folder;
    const char last = backupPath.back();
    if (last != '/' && last != '\\')
        backupPath += '/';

    const std::string infoPath = backupPath + "Info.plist";
    // This failure leaves refusal empty, unlike the ones below, which each give a reason.
    if (!fileExists(infoPath))
        return false;
    std::string why;
    const PlistHolder info(loadDictionary(infoPath, why));
    if (!info.get()) {
        refusal = "Info.plist cannot be read: " + why;
        return false;
    }
    // Read into locals, so a later failure leaves the members empty instead of half filled.
    std::string build, name, display, date, phone, product, productVer, serial, target;
    const bool hasBuild = stringValue(info.get(), "Build Version", build);
    const bool hasName = stringValue(info.get(), "Device Name", name);
    stringValue(info.get(), "Display Name", display);
    const bool hasDate = dateValue(info.get(), "Last Backup Date", date);
    stringValue(info.get(), "Phone Number", phone);
    stringValue(info.get(), "Product Type", product);
    stringValue(info.get(), "Product Version", productVer);
    const bool hasSerial = stringValue(info.get(), "Serial Number", serial);
    stringValue(info.get(), "Target Type", target);
    // One of these four is enough. A list with just a phone number is refused; other absent texts
    // stay empty.
    if (!hasBuild && !hasName && !hasDate && !hasSerial) {
        refusal = "Info.plist names no device (no build version, device name, backup date or serial number)";
        return false;
    }

    const std::string manifestPath = backupPath + "Manifest.plist";
    if (!fileExists(manifestPath)) {
        refusal = "there is no Manifest.plist";
        return false;
    }
    const PlistHolder manifest(loadDictionary(manifestPath, why));
    if (!manifest.get()) {
        refusal = "Manifest.plist cannot be read: " + why;
        return false;
    }
    bool flag = false;
    // A missing flag is refused and not taken as unencrypted: the null item makes PlistTruthValue
    // return false.
    if (!PlistTruthValue(plist_dict_get_item(manifest.get(), "IsEncrypted"), flag)) {
        refusal = "Manifest.plist does not say whether the backup is encrypted (no IsEncrypted value)";
        return false;
    }
    locked = flag;

    buildVersion = build;
    deviceName = name;
    displayName = display;
    lastBackupDate = date;
    phoneNumber = phone;
    productType = product;
    productVersion = productVer;
    serialNumber = serial;
    targetType = target;
    return true;
}
