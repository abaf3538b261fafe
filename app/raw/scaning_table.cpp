// Implementation notes: the file table lists the finds of one type node; the
// thumbnails and the preview copy finds into this process's private preview
// folder and show the copies. Those copies run on the GUI thread, so a find
// of kPreviewLimit bytes or more is not read for them, and nothing is read
// while the scan still runs (the engine is busy with it).
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTableWidget>
#include <QTreeWidget>

#include <cstring>
#include <memory>
#include <new>

#include "Marlowen/Marlowen.h"
#include "data_util.h"
#include "lost_file_scan_dlg.h"
#include "preview_widgets.h"
#include "raw_helpers.h"
#include "scaning_dlg.h"
#include "thumb_viewer.h"

namespace {

const char* const kFillTime = "...............";
const char* const kSearchTime = "--------";

// Text without the character comes back whole. For jpg(12) both helpers give jpg; they differ only
// when the character occurs more than once, as a(b)(3) gives a(b) here and a in upToFirst.
QString upToLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.left(at);
}

QString upToFirst(const QString& text, QChar c)
{
    const int at = text.indexOf(c);
    return at < 0 ? text : text.left(at);
}

QString corruptThumbnail()
{
    // A FileCorrupt.png beside the program takes precedence for the thumbnails; previewRow goes
    // straight to the one from raw::res.
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/FileCorrupt.png");
    return QFile::exists(own) ? own : raw::res("/image/FileCorrupt.png");
}

}  // namespace

void QScaningDlg::addRow(int index, const QString& type, void* find, bool searched)
{
    auto it = m_icons.find(type);
    if (it == m_icons.end())
        it = m_icons.insert(type, raw::iconForType(type));
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    // The number is the engine's index, not the row: after a search 7.jpg may stand in row 0.
    // previewRow takes the type from this text and the preview copies take their file name from
    // it, so it must not become editable.
    auto* name = new QTableWidgetItem(it.value(), QStringLiteral("%1.%2").arg(index).arg(type));
    // The row keeps only the pointer. buildThumbnails and previewRow take it back to read the
    // find, so it has to stay valid as long as the row does.
    name->setData(Qt::UserRole, QVariant::fromValue(find));
    name->setCheckState(Qt::Unchecked);
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    m_table->setItem(row, 0, name);
    m_table->setItem(row, 1, new QTableWidgetItem(raw::sizeText(Get_File_Size(find))));
    m_table->setItem(row, 2, new QTableWidgetItem(type));
    m_table->setItem(row, 3, new QTableWidgetItem(QLatin1String(searched ? kSearchTime : kFillTime)));
}

void QScaningDlg::fillTable(const QString& type, const QString& filter, bool searched)
{
    // Without the blocker, filling the cells would emit cellChanged as if the user had changed
    // them.
    const QSignalBlocker quiet(m_table);
    const QByteArray key = type.toLatin1();
    // The listing ends at the first null find or at kMaxFindsPerType, so a type with more finds is
    // shown only up to that number.
    for (int n = 0; n < raw::kMaxFindsPerType; ++n) {
        void* find = Get_File_pr(key.constData(), n);
        if (!find)
            break;
        // The filter is matched against the shown name and minds case: 1 keeps 1.jpg, 10.jpg and
        // 21.jpg but drops 2.jpg. Skipped finds still use up their n, so a find has the same name
        // in a full and in a filtered listing.
        if (!filter.isEmpty() && !QStringLiteral("%1.%2").arg(n).arg(type).contains(filter))
            continue;
        addRow(n, type, find, searched);
    }
}

void QScaningDlg::OnitemSelectionChanged()
{
    m_search->clearLine();
    QTreeWidgetItem* current = m_tree->currentItem();
    QTreeWidgetItem* root = rootNode();
    // A class node lists nothing. The separate test of parent() keeps a top node from matching
    // when rootNode() gives null.
    if (!current || (current->parent() && current->parent() == root)) {
        DeleteTableNode();
        return;
    }
    QString t1;
    if (current->childCount() > 0) {
        m_table->clearContents();
        DeleteTableNode();
    } else {
        const QString text = current->text(0);
        m_currentNodeText = text;
        t1 = upToLast(text, QLatin1Char('('));
        if (QDataUtilXXXXX::IsPhoto(t1)) {
            m_btnLeft->setEnabled(true);
        } else {
            m_btnLeft->setEnabled(false);
            m_preview->hide();
        }
        m_table->clearContents();
        DeleteTableNode();
        fillTable(upToFirst(text, QLatin1Char('(')), QString(), false);
    }
    if ((current == root || !QDataUtilXXXXX::IsPhoto(t1)) && m_viewMode != 2) {
        m_thumbs->hide();
        m_table->show();
        m_preview->show();
    }
    emit Raw_Recovery_TableWidgetItem_Changed();
}

// The rows are built anew from the engine rather than hidden, so ticks in the old listing are
// lost. An empty text filters nothing and brings the full list back.
void QScaningDlg::AAAA(QString text)
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* node = selected.first();
    if (node->parent() && node->parent() == rootNode())
        return;
    const QString type = upToLast(node->text(0), QLatin1Char('('));
    DeleteTableNode();
    fillTable(type, text, true);
    if (m_viewMode == 1)
        OnBtnleft();
}

void QScaningDlg::OnBtnRight()
{
    if (!m_table)
        return;
    m_btnLeft->setEnabled(true);
    m_btnMid->setEnabled(true);
    m_btnRight->setEnabled(false);
    m_btnLeft->setBtnImage(raw::res("/image/btn_left.png"));
    m_btnMid->setBtnImage(raw::res("/image/btn_mid.png"));
    m_btnRight->setBtnImage(raw::res("/image/btn_right_deep.png"));
    m_preview->show();
    m_thumbs->hide();
    m_table->show();
    m_selectAll->show();
    // The lower edge is 290 + 135 = 425 here and 76 + 350 = 426 in OnBtnMid, so between the two
    // views it is nearly only the top of the table that moves, as the preview is shown or hidden.
    m_table->setGeometry(238, 290, 562, 135);
    m_viewMode = 3;
}

void QScaningDlg::OnBtnMid()
{
    m_btnLeft->setEnabled(true);
    m_btnRight->setEnabled(true);
    m_btnMid->setEnabled(false);
    m_btnLeft->setBtnImage(raw::res("/image/btn_left.png"));
    m_btnMid->setBtnImage(raw::res("/image/btn_mid_deep.png"));
    m_btnRight->setBtnImage(raw::res("/image/btn_right.png"));
    m_preview->hide();
    m_thumbs->hide();
    m_table->show();
    m_selectAll->show();
    m_table->setGeometry(238, 76, 562, 350);
    m_viewMode = 2;
}

void QScaningDlg::OnBtnleft()
{
    m_btnLeft->setEnabled(false);
    m_btnMid->setEnabled(true);
    m_btnRight->setEnabled(true);
    m_btnLeft->setBtnImage(raw::res("/image/btn_left_deep.png"));
    m_btnMid->setBtnImage(raw::res("/image/btn_mid.png"));
    m_btnRight->setBtnImage(raw::res("/image/btn_right.png"));
    m_viewMode = 1;
    // The hidden table stays the source: buildThumbnails reads the names, finds and ticks from its
    // rows.
    m_table->hide();
    m_preview->hide();
    m_selectAll->hide();
    m_thumbs->show();
    m_thumbs->ClearItems();
    if (m_table->rowCount() == 0) {
        m_thumbs->SetCheckAll(Qt::Checked);
        return;
    }
    buildThumbnails(true);
}

void QScaningDlg::On_Raw_Recovery_TableWidgetItem_Changed()
{
    if (!m_scanFinished || m_viewMode != 1)
        return;
    m_table->hide();
    m_preview->hide();
    m_thumbs->show();
    m_thumbs->ClearItems();
    // Rows made by fillTable start unticked, so after a change of type there are no ticks to
    // carry.
    buildThumbnails(false);
}

// The upper bound matters because the callers allocate a buffer of this size. The sign is tested
// before the cast, since a negative int would turn into a huge unsigned value.
quint64 QScaningDlg::copyBlockSize() const
{
    const int block = get_blocksize(m_partition);
    // A partition without a block size of its own is still read in blocks.
    if (block <= 0 || static_cast<quint64>(block) > raw::kMaxBlock)
        return raw::kDefaultBlock;
    return static_cast<quint64>(block);
}

void QScaningDlg::buildThumbnails(bool carryTicks)
{
    // The engine is busy with the scan: nothing is read for pictures until it ends.
    if (!m_scanFinished)
        return;
    const QString folder = copyout::previewFolder();
    const quint64 block = copyBlockSize();
    // With nothrow a failed allocation gives null, which the next test turns into a quiet return
    // instead of an exception in a GUI slot.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
    if (folder.isEmpty() || !buffer)
        return;
    const QString corrupt = corruptThumbnail();
    int added = 0;
    int ticked = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (!cell)
            continue;
        void* find = cell->data(Qt::UserRole).value<void*>();
        const QString copy = folder + QLatin1Char('/') + raw::safeName(cell->text());
        const bool copied = HeadRecovery(find, copy, block, buffer.get());
        // When ticks are carried, a copy that failed or is no picture is shown as the corrupt
        // image; the find still gets its thumbnail and can be ticked.
        const QString image = (carryTicks && !(copied && raw::isPicture(copy))) ? corrupt : copy;
        m_thumbs->AddItem(image.toUtf8().constData(), cell->text().toUtf8().constData(), false, find, added);
        ++added;
        if (carryTicks && cell->checkState() == Qt::Checked) {
            m_thumbs->SetItemCheck(r, true);
            ++ticked;
        }
    }
    // Without added > 0 an empty list would match as 0 == 0 and set the viewer's tick for all.
    if (carryTicks && added > 0 && ticked == added)
        m_thumbs->SetCheckAll(Qt::Checked);
}

void QScaningDlg::OnTableWidgetItemPageUpOrPageDown()
{
    previewRow(m_table->currentRow());
}

void QScaningDlg::OnTableItemClicked(QTableWidgetItem* item)
{
    previewRow(item ? m_table->row(item) : -1);
}

void QScaningDlg::previewRow(int row)
{
    if (m_viewMode == 2 || row < 0 || row >= m_table->rowCount())
        return;
    {
        // selectRow would otherwise signal a new selection while its preview is still being made.
        // The inner scope lifts the block before setFocus.
        const QSignalBlocker quiet(m_table);
        m_table->selectRow(row);
    }
    m_table->setFocus();
    QTableWidgetItem* cell = m_table->item(row, 0);
    if (!cell)
        return;
    const QString name = cell->text();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return;
    // For 12.jpg the type tested is jpg. Until the scan has finished even a picture type gets
    // nopreview.png, and the find is not read.
    if (!QDataUtilXXXXX::IsPhoto(name.mid(dot + 1)) || !m_scanFinished) {
        m_preview->SetImage(raw::res("/image/nopreview.png"));
        return;
    }
    const QString folder = copyout::previewFolder();
    LostFileScanDlg::removeFolderContent(folder);
    const quint64 block = copyBlockSize();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
    if (folder.isEmpty() || !buffer)
        return;
    const QString copy = folder + QLatin1Char('/') + raw::safeName(name);
    const bool copied = HeadRecovery(cell->data(Qt::UserRole).value<void*>(), copy, block, buffer.get());
    m_preview->SetImage(copied && raw::isPicture(copy) ? copy : raw::res("/image/FileCorrupt.png"));
    update();
}

// The scan state is not checked here: buildThumbnails and previewRow test m_scanFinished before
// they call, and a new caller has to do the same.
bool QScaningDlg::HeadRecovery(void* find, QString path, unsigned long long block, void* buffer)
{
    const quint64 size = Get_File_Size(find);
    if (size >= copyout::kPreviewLimit || block == 0 || !buffer)
        return false;
    QFile::remove(path);  // a thumbnail of an earlier listing
    Set_fileRW_Head();
    // A find its own format tells as not whole is not shown as the picture.
    const bool copied = copyout::copyToPath(path, findReader(find, block));
    // The result is held in copied so that this second call runs whether or not the copy worked.
    Set_fileRW_Head();
    return copied;
}
