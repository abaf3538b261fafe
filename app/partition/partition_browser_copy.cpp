// Implementation notes: the copy runs on the browser's worker and reads
// through the same library that browsed the partition. The worker touches no
// widget: what it needs of the tree and the table is gathered on the GUI
// thread through a blocking queued call, and every change (busy bar, file
// name, unticking) goes back the same way, so the order of the steps holds.
// Outputs never replace an existing file: each name is made one safe path
// component and gets " (2)", " (3)"... when taken. The buffer is cleared
// before every piece, so a hole or a failed read writes zeros, never bytes
// of the previous piece. Files that could not be written or read whole are
// counted and told before the open-folder offer.
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <cstring>

#include "copy_target.h"
#include "data_util.h"
#include "message_dialogs.h"
#include "partition_browser.h"
#include "partition_texts.h"
#include "partition_types.h"

namespace {

const char* const kRowsFolder = "Kestrix";
const char* const kTitle = "Kestrix";

// A name beginning with "." gets an "a" before it, so the copy is not hidden.
QString rowOutputName(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) ? QStringLiteral("a") + name : name;
}

// Reading an HFS+ record restarts only when another record was read last;
// a read of an empty stand-in makes the next read of any record start at 0.
void restartHfsReader()
{
    static hfsp_file_list_Journal standIn{};
    char byte = 0;
    hfsxx_readwirtelogfile(&standIn, &byte, 1);
}

bool writeAll(QFile& out, const char* data, qint64 length)
{
    return out.write(data, length) == length;
}

}  // namespace

void PartitionRecoveryPage::start()
{
    Start();
}

void PartitionRecoveryPage::onGui(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

bool PartitionRecoveryPage::stopSeen()
{
    WaitIfPaused();
    if (IsStopRequested())
        m_stopSeen = true;
    return m_stopSeen;
}

unsigned long long PartitionRecoveryPage::copyBlockSize() const
{
    if (!m_partition)
        return 0;
    const QString fs = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    if (fs.startsWith(QLatin1Char('E')))
        return ext2_get_blocksize();
    const int b = get_blocksize(m_partition);
    return b > 0 ? static_cast<unsigned long long>(b) : 0;
}

bool PartitionRecoveryPage::FatorNtfsorHfsRecovery(void* record, QString path, unsigned long long blockSize,
                                                   void* buffer)
{
    if (!m_partition || !record || !buffer || blockSize == 0 || blockSize > INT32_MAX)
        return false;
    const QString fs = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    const char letter = fs.isEmpty() ? '\0' : fs.at(0).toLatin1();
    QFile out(path);
    // NewOnly: the caller picked a free name; never replace what appeared since.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    auto* buf = static_cast<char*>(buffer);
    const uint32_t b = static_cast<uint32_t>(blockSize);
    uint64_t size = 0;
    switch (letter) {
    case 'F': size = static_cast<tagStFatInfo*>(record)->size; break;
    case 'N': size = static_cast<NTFS_DEL_FILEINFO_t*>(record)->size; break;
    case 'H': size = static_cast<hfsp_file_list_Journal*>(record)->size; break;
    case 'E': size = static_cast<EXT2_FILE_INFO*>(record)->size; break;
    default: break;
    }
    const uint64_t pieces = size / b;
    const uint32_t rest = static_cast<uint32_t>(size % b);
    // A piece that cannot be read is written as zeros so the file keeps its
    // size; the copy then counts as failed. A failed write ends it.
    bool readsOk = letter == 'F' || letter == 'N' || letter == 'H' || letter == 'E';
    bool writesOk = true;
    uint64_t fatPosition = 0;
    const uint32_t* blocks = nullptr;
    if (letter == 'N')
        Ntfs_RWfile_Set(1);
    if (letter == 'H')
        restartHfsReader();
    if (letter == 'E') {
        blocks = ext2_get_fileblocklist(record);
        if (!blocks && size > 0)
            readsOk = false;
    }
    for (uint64_t i = 0; i <= pieces && writesOk; ++i) {
        const uint32_t length = i < pieces ? b : rest;
        if (length == 0)
            break;
        std::memset(buf, 0, b);
        bool got = true;
        switch (letter) {
        case 'F':
            got = fat_readfile(static_cast<tagStFatInfo*>(record), buf, length, &fatPosition);
            break;
        case 'N':
            got = Ntfs_Get_Data(static_cast<NTFS_DEL_FILEINFO_t*>(record)->mft_reference,
                                reinterpret_cast<uint8_t*>(buf), length) == 0;
            break;
        case 'H':
            got = hfsxx_readwirtelogfile(static_cast<hfsp_file_list_Journal*>(record), buf, static_cast<int>(b)) >=
                  static_cast<int>(length);
            break;
        case 'E': {
            uint64_t count = 0;
            // A block number of 0 is a hole: it reads as zeros.
            if (blocks && blocks[i] != 0)
                got = ext2_readfile(record, b, &count, blocks[i], buf) == 1;
            break;
        }
        default:
            break;
        }
        if (!got) {
            std::memset(buf, 0, b);  // never a half-read piece
            readsOk = false;
        }
        writesOk = writeAll(out, buf, length);
    }
    if (!out.flush())
        writesOk = false;
    out.close();
    return readsOk && writesOk && out.error() == QFileDevice::NoError;
}

bool PartitionRecoveryPage::copyOne(void* record, const QString& folder, const QString& name,
                                    std::vector<char>& buffer)
{
    const QString path = UniqueOutputFile(folder, name);
    if (path.isEmpty())
        return false;
    return FatorNtfsorHfsRecovery(record, path, buffer.size(), buffer.data());
}

void PartitionRecoveryPage::OnExecute()
{
    m_stopSeen = false;
    m_failedCopies = 0;
    m_copiedFiles = 0;
    Recovery_Tree();
    Recovery_table();
    emit Close_ProgressBar();
}

void PartitionRecoveryPage::Recovery_Tree()
{
    std::vector<FolderJob> jobs;
    onGui([this, &jobs] {
        if (!m_partition)
            return;
        m_nameText = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
        QList<QTreeWidgetItem*> ticked;
        for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
            if ((*it)->checkState(0) == Qt::Checked)
                ticked.append(*it);
        // A sub-folder ticked with its parent may never have been listed (its
        // parent was not expanded): list it now rather than copy nothing.
        for (QTreeWidgetItem* item : ticked)
            if (item->parent() && !m_expanded.contains(item->parent()))
                OnItemExpanded(item->parent());
        for (QTreeWidgetItem* item : ticked) {
            FolderJob job;
            job.item = item;
            job.folder = m_destination + QLatin1Char('/') + SafeComponent(item->text(0));
            job.files = filesOf(item);
            jobs.push_back(std::move(job));
        }
    });
    for (const FolderJob& job : jobs) {
        if (m_stopSeen)
            break;
        for (const FileRef& file : job.files) {
            if (stopSeen())
                break;
            const unsigned long long b = copyBlockSize();
            if (b == 0)
                break;
            std::vector<char> buffer(b);
            if (!QDir().mkpath(job.folder)) {
                ++m_failedCopies;
                continue;
            }
            onGui([this, &file] { showCopyProgress(file.name); });
            if (copyOne(file.record, job.folder, file.name, buffer))
                ++m_copiedFiles;
            else
                ++m_failedCopies;
        }
        QTreeWidgetItem* item = job.item;
        onGui([this, item] { setTick(item, false); });
    }
}

void PartitionRecoveryPage::Recovery_table()
{
    const unsigned long long b = copyBlockSize();
    if (b == 0)
        return;
    std::vector<char> buffer(b);
    struct Row {
        bool ticked = false;
        void* record = nullptr;
        QString name;
    };
    std::vector<Row> rows;
    onGui([this, &rows] {
        for (int r = 0; r < m_table->rowCount(); ++r) {
            const QTableWidgetItem* cell = m_table->item(r, 0);
            Row row;
            if (cell) {
                row.ticked = cell->checkState() == Qt::Checked;
                row.record = cell->data(Qt::UserRole).value<void*>();
                row.name = cell->text();
            }
            rows.push_back(row);
        }
    });
    const bool anyTicked = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.ticked; });
    if (anyTicked) {
        const QString folder = m_destination + QLatin1Char('/') + QLatin1String(kRowsFolder);
        const bool made = QDir().mkpath(folder);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (stopSeen())
                break;
            if (!rows[i].ticked)
                continue;
            onGui([this, &rows, i] { showCopyProgress(rows[i].name); });
            if (made && copyOne(rows[i].record, folder, rowOutputName(rows[i].name), buffer))
                ++m_copiedFiles;
            else
                ++m_failedCopies;
            const int row = static_cast<int>(i);
            onGui([this, row] {
                if (QTableWidgetItem* cell = m_table->item(row, 0))
                    cell->setCheckState(Qt::Unchecked);
            });
        }
        onGui([this] {
            if (m_selectAll->isChecked())
                m_selectAll->setChecked(false);
        });
    }
}
