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

// Reads a found file piece by piece through the library that browsed its
// partition, by the file-system name's first letter. Each file starts at its
// first byte, also when the same record was read just before.
class PieceReader {
public:
    PieceReader(char letter, void* record, uint32_t blockSize) : m_letter(letter), m_record(record), m_block(blockSize)
    {
        switch (letter) {
        case 'F': m_size = static_cast<tagStFatInfo*>(record)->size; break;
        case 'N':
            m_size = static_cast<NTFS_DEL_FILEINFO_t*>(record)->size;
            Ntfs_RWfile_Set(1);
            break;
        case 'H':
            m_size = static_cast<hfsp_file_list_Journal*>(record)->size;
            restartHfsReader();
            break;
        case 'E':
            m_size = static_cast<EXT2_FILE_INFO*>(record)->size;
            m_blocks = ext2_get_fileblocklist(record);
            break;
        default: break;
        }
    }
    uint64_t size() const { return m_size; }
    // False for a file system this window cannot read, or an ext file without its block list.
    bool usable() const
    {
        if (m_letter == 'E')
            return m_blocks || m_size == 0;
        return m_letter == 'F' || m_letter == 'N' || m_letter == 'H';
    }
    // Piece `index` (length bytes, the last one shorter) into buf; false when it could not be read.
    bool read(uint64_t index, char* buf, uint32_t length)
    {
        switch (m_letter) {
        case 'F': return fat_readfile(static_cast<tagStFatInfo*>(m_record), buf, length, &m_fatPosition);
        case 'N':
            return Ntfs_Get_Data(static_cast<NTFS_DEL_FILEINFO_t*>(m_record)->mft_reference,
                                 reinterpret_cast<uint8_t*>(buf), length) == 0;
        case 'H':
            // Whole blocks are asked for; the last piece keeps only its length.
            return hfsxx_readwirtelogfile(static_cast<hfsp_file_list_Journal*>(m_record), buf,
                                          static_cast<int>(m_block)) >= static_cast<int>(length);
        case 'E': {
            if (!m_blocks)
                return false;
            // A block number of 0 is a hole: it reads as zeros.
            uint64_t count = 0;
            return m_blocks[index] == 0 || ext2_readfile(m_record, m_block, &count, m_blocks[index], buf) == 1;
        }
        default: return false;
        }
    }

private:
    char m_letter;
    void* m_record;
    uint32_t m_block;
    uint64_t m_size = 0;
    uint64_t m_fatPosition = 0;  // sectors, advanced by the library
    const uint32_t* m_blocks = nullptr;
};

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
    PieceReader reader(fs.isEmpty() ? '\0' : fs.at(0).toLatin1(), record, static_cast<uint32_t>(blockSize));
    QFile out(path);
    // NewOnly: the caller picked a free name; never replace what appeared since.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    auto* buf = static_cast<char*>(buffer);
    const uint32_t b = static_cast<uint32_t>(blockSize);
    const uint64_t pieces = reader.size() / b;
    const uint32_t rest = static_cast<uint32_t>(reader.size() % b);
    // A piece that cannot be read is written as zeros so the file keeps its
    // size; the copy then counts as failed. A failed write ends it.
    bool readsOk = reader.usable();
    bool writesOk = true;
    for (uint64_t i = 0; i <= pieces && writesOk; ++i) {
        const uint32_t length = i < pieces ? b : rest;
        if (length == 0)
            break;
        std::memset(buf, 0, b);
        if (!reader.read(i, buf, length)) {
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
