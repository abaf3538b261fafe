// Implementation notes: the listing helper never enters symlinked folders, so
// a link loop below the root ends; only a file named exactly "Info.plist" in a
// real folder describes a backup. The list is kept in folder name order. A
// folder whose description cannot be taken is listed with its refusal rather
// than left out, so the user learns why it cannot be opened.
#include "device_mgr.h"

#include <string>
#include <vector>

#include "backup_files.h"
#include "path_helpers.h"

const char* const g_Genres[12][2] = {
    {":/Resource/icon/call", "Call History"},
    {":/Resource/icon/contacts", "Contacts"},
    {":/Resource/icon/message", "Message"},
    {":/Resource/icon/message_attachment", "SMS Attachments"},
    {":/Resource/icon/note", "Notes"},
    {":/Resource/icon/safari", "Safari"},
    {":/Resource/icon/date", "Calendar"},
    {":/Resource/icon/reminder", "Reminders"},
    {":/Resource/icon/recording", "Voice Memos"},
    {":/Resource/icon/camera", "Camera Roll"},
    {":/Resource/icon/photo", "Photos"},
    {":/Resource/icon/video", "Videos"},
};

const char kNewerBackupLayout[] =
    "This backup was made in the newer backup layout (Manifest.db instead of Manifest.mbdb), "
    "which is not supported. Its categories cannot be read.";

QDeviceMgr::~QDeviceMgr() = default;

bool QDeviceMgr::Search(const char* root)
{
    std::vector<std::string> paths;
    OverReadFiles(root, paths, "*.plist", false);
    for (const std::string& path : paths) {
        if (ExtractFileNameA(path.c_str()) != "Info.plist")
            continue;
        if (!IsRealBackupFolder(ExtractFilePathA(path.c_str())))
            continue;
        QDeviceInfo scratch;
        // A backup refused with its reason stays in the list, to be told.
        if (!scratch.Parse(ExtractFilePathA(path.c_str()).c_str()) && !scratch.IsRefused())
            continue;
        bool known = false;
        for (const QDeviceInfo& listed : m_devices) {
            if (listed.Equal(&scratch)) {
                known = true;
                break;
            }
        }
        if (!known)
            m_devices.push_back(scratch);
    }
    m_devices.sort([](const QDeviceInfo& a, const QDeviceInfo& b) { return a.GetPath() < b.GetPath(); });
    return true;
}

int QDeviceMgr::GetDeviceCount() const
{
    return int(m_devices.size());
}

QDeviceInfo* QDeviceMgr::GetDevice(int index)
{
    if (m_devices.empty())
        return nullptr;
    if (index < 0)
        return &m_devices.front();
    if (index >= GetDeviceCount())
        return nullptr;
    auto it = m_devices.begin();
    std::advance(it, index);
    return &*it;
}
