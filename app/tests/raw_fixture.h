#pragma once
// Shared by the raw-scan window tests: a disk image with planted files, the
// way to reach a finished raw-scan window through the real pages, and a
// helper that answers the window's dialogs as a user would.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kx/test_support.h"

class MainWindow;
class QScaningDlg;
class QDiskTreeDlg;
class QImageButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTableWidget;
class QWidget;

namespace rawtest {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPartStart = 1024 * 1024;     // bytes
constexpr uint64_t kPartSize = 150 * 1024 * 1024;
constexpr uint64_t kDiskSize = 160 * 1024 * 1024;
constexpr const char* kLabel = "LOSTF32";
constexpr int kJpegCount = 12;

struct Planted {
    uint64_t offset;  // from the partition's start
    std::string type;
    Bytes bytes;
};

struct RawDisk {
    std::string path;
    std::vector<Planted> files;
    std::map<std::string, int> countByType() const;
    // Contents of a type's finds, in offset order.
    std::vector<Bytes> contentsOf(const std::string& type) const;
};

// MBR disk with one FAT32 partition (label LOSTF32) at 1 MiB holding, in
// offset order, 12 JPEG files, two of every other carved type, a real PNG
// picture, a 32 MiB BMP and a 40 MiB WAV. Empty path when a tool failed.
RawDisk buildRawDisk(const std::string& dir);
// A 3 GiB sparse disk whose FAT32 partition holds a WAV announcing 2.5 GiB.
std::string buildHugeFindDisk(const std::string& dir, uint64_t* findSize);

// The main window frees the device list but leaves the partition list, whose
// records still point at the freed devices: drop it after each window so the
// next window lists the disks afresh.
void forgetPartitions();

// Widgets of a page by position or kind.
QImageButton* buttonAt(QWidget* parent, int x, int y);
QTreeWidgetItem* findNode(QTreeWidget* tree, const QString& textStart);
// Clicks an item's check box (tree) or a row's (table), as the mouse would.
void clickTreeCheck(QTreeWidget* tree, QTreeWidgetItem* item);
void clickTreeText(QTreeWidget* tree, QTreeWidgetItem* item);
void clickRowCheck(QTableWidget* table, int row);

// Home -> raw button -> page 1; picks the fixture partition and the class
// (combo index) and presses Scan. Gives the raw-scan window (scanning).
QScaningDlg* startScan(MainWindow& w, int classIndex = 0);
// Waits for the finished state with its final tree.
bool waitFinished(QScaningDlg* page, int timeoutMs = 120000);

// The finds as the engine holds them: type -> count.
std::map<std::string, int> engineCounts();

// Answers every dialog the window raises, from a timer, and keeps a log of
// what it saw ("scanover", "save", "file", "volume", "message:<text>",
// "note:<text>", "openfolder", "stopquestion").
class DialogAnswerer : public QObject {
    Q_OBJECT
public:
    DialogAnswerer();

    int saveAnswer = 1;            // savedlg: 0 cancel, 1 no, 2 yes
    QStringList paths;             // file dialogs, in order; "" cancels
    bool volumeAccept = true;      // the same-volume notice: its button, or closed
    bool stopCopyOnce = false;     // press the copy dialog's Stop once
    bool confirmStop = true;       // answer to the stop question
    QStringList log;
    QStringList details;  // each message box's details, in order
    std::function<void(QWidget*)> onProgress;  // once, when the copy dialog shows

    int count(const QString& entry) const { return log.count(entry); }

private slots:
    void poll();

private:
    QTimer m_timer;
    QSet<QWidget*> m_handled;
    bool m_stopPressed = false;
};

// Registered before the window's own callback, so it sees every find first:
// counts them and, at find number `closeAt`, holds the engine until open().
class FindGate {
public:
    explicit FindGate(int closeAt = 0);
    ~FindGate();
    FindGate(const FindGate&) = delete;
    FindGate& operator=(const FindGate&) = delete;

    void open();
    bool waitHeld(int timeoutMs = 60000);  // the engine stands at the gate
    int finds() const { return m_finds.load(); }
    // The scanning thread's kernel id, known from the first find on.
    long scannerThread() const { return m_tid.load(); }

private:
    static void onFind(void* record, int kind, void* context);

    std::atomic<int> m_finds{0};
    std::atomic<long> m_tid{0};
    std::atomic<bool> m_held{false};
    int m_closeAt;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

}  // namespace rawtest
