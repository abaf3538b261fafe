#pragma once
// The one copy-out road of the recovery windows: where a copy may go, the
// names it gets, the block-wise copy that a stop ends at the next block, the
// count of what failed and why, and the one message set that tells it.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "kx/found_files.h"
#include "scan_types.h"

class QWidget;

namespace copyout {

// Previews and thumbnails are copied on the GUI thread: larger finds are not.
constexpr uint64_t kPreviewLimit = 30ull * 1024 * 1024;
// Bounds on a folder walk of a browsed partition.
constexpr int kMaxWalkDepth = 64;
constexpr int kMaxWalkFiles = 1000000;

// True when the folder (or its nearest existing ancestor) lies on a file
// system whose bytes overlap the partition's on the same disk: the disk's own
// device or one of its partitions (from sysfs, or the mount table's source
// when sysfs does not know the device), a mapping stacked over them, or a
// loop device over the disk image. When sysfs gives no size, only a file
// system starting where the partition starts counts. sysRoot is "/sys"
// outside tests.
bool destinationOnPartition(const QString& folder, const Partiton_Struct* part,
                            const QString& sysRoot = QStringLiteral("/sys"));
// The same for bytes [start, start + size) of the disk at diskPath (a block
// device or an image file); size 0 stands for one byte at start.
bool destinationOnDiskRange(const QString& folder, const QString& diskPath, uint64_t start, uint64_t size,
                            const QString& sysRoot = QStringLiteral("/sys"));

// A folder of this process only (mode 0700), removed at exit; emptied first
// when asked. Empty when it cannot be made.
QString previewFolder(bool emptied = false);
// Removes every entry of a folder, hidden ones and sub-folders included; the
// folder stays, and so does what cannot be removed. False when it is missing.
bool emptyFolder(const QString& path);

// What one Recover did: copies done and failed, the first reason of each
// kind of failure, and the path of every file not recovered whole. Shared by
// the worker and the GUI thread.
class Tally {
public:
    enum Kind { Read, Create, Write, Taken, KindCount };
    void done();
    // path: the file that is not whole (a read failure keeps it with zeros
    // where the disk gave nothing) or the one that could not be written.
    void failed(Kind kind, const QString& reason, const QString& path = QString());
    // A ticked folder that was not entered (it is a folder above it again, or
    // lies past the walk's bounds): why, and the folder as the user sees it.
    void folderSkipped(const QString& reason, const QString& folder);
    void setStopped() { m_stopped = true; }
    int doneCount() const;
    int failedCount() const;
    int skippedFolderCount() const;
    bool stopped() const { return m_stopped; }
    QStringList reasons() const;
    QStringList notWhole() const;
    QStringList skippedFolders() const;
    QStringList skippedReasons() const;
    void reset();

private:
    mutable std::mutex m_lock;
    int m_done = 0;
    int m_failed = 0;
    QString m_first[KindCount];
    QStringList m_notWhole;
    QStringList m_skippedFolders;
    QStringList m_skippedReasons;
    bool m_stopped = false;
};

// Reads `length` bytes at `offset` of a find into buf; false when the disk
// did not deliver them.
using ReadBlock = std::function<bool(uint8_t* buf, uint32_t length, uint64_t offset)>;
struct Control {
    std::function<void()> waitIfPaused;   // held here while paused
    std::function<bool()> stopRequested;  // looked at before every block
};

enum class Outcome { Done, Failed, Stopped };

// One Recover's names and what it has written.
class Run {
public:
    explicit Run(const QString& destination);
    ~Run();
    const QString& destination() const { return m_destination; }

    // The folder for these disk-derived components below the destination
    // (each made one safe component), made when missing; empty on failure,
    // which is counted with its reason.
    QString folder(const QStringList& components);
    // A free path in folder for a file of that disk-derived name.
    QString freeFile(const QString& folder, const QString& name);
    // True the first time a find is met in this Recover: a find ticked in
    // two places is written once.
    bool firstTime(const void* find);

    // Copies size bytes in blocks of blockSize to a free file of that name in
    // folder. A block that cannot be read is written as zeros and the copy
    // counts as failed; a failed write ends it and removes the part; a stop
    // ends it at the next block and removes the part.
    Outcome copy(const QString& folder, const QString& name, uint64_t size, uint32_t blockSize,
                 const ReadBlock& read, const Control& control);
    // The same for a find of the found-file facade: a copy written whole that
    // may hold another file's data (its clusters taken since) is kept and
    // counted as not recovered whole, with that reason.
    Outcome copy(const QString& folder, const QString& name, const kx::found::RecordReader& reader,
                 const Control& control);

    Tally tally;

private:
    QString m_destination;
    QString m_folderError;   // why the last folder could not be made
    QString m_folderWanted;  // the last folder asked for, as the user would look for it
    struct Names;
    std::unique_ptr<Names> m_names;
    std::unordered_set<const void*> m_seen;
    std::vector<uint8_t> m_buffer;
};

// The same block copy for one path (previews): false when it did not complete.
bool copyToPath(const QString& path, uint64_t size, uint32_t blockSize, const ReadBlock& read,
                const Control& control = {}, Tally* tally = nullptr);
// The same for a find of the found-file facade: false too when the copy is
// written whole but its check says it is not the file whole (the copy stays).
bool copyToPath(const QString& path, const kx::found::RecordReader& reader, const Control& control = {},
                Tally* tally = nullptr);

// Files not recovered whole that the failure text names; the message box's
// details name every one.
constexpr int kNamedInText = 5;

// The end of a Recover as the user sees it: failures with their count, the
// first reason of each kind and the files not recovered whole, folders not
// entered with why, and then no success offer; a Recover that copied nothing
// says so; else the offer to open the destination.
void tellOutcome(QWidget* parent, const Tally& tally, const QString& destination);
// The failure text alone (shared with the windows' tests).
QString failureText(const Tally& tally);
// What a Recover that copied nothing and failed nothing says instead of success.
QString nothingCopiedText();
// Every file not recovered whole, one a line: the message box's details.
QString failureDetails(const Tally& tally);

}  // namespace copyout
