// Implementation notes: the counting pass and the views' engines report
// through their adapters in batches, and stopping one waits while GUI events
// run, so reports still arrive during Back and destruction; m_counting makes
// the size reports harmless once destruction has begun. Only the call view
// and the counting pass start with the page; other engines start lazily.
#include "details.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStandardPaths>

#include <stdlib.h>

#include "backup_files.h"
#include "data_util.h"
#include "device_mgr.h"
#include "list_views.h"
#include "page_host.h"
#include "mbdb_size_recover.h"
#include "path_helpers.h"
#include "photo_views.h"

namespace {

const char* const kProductTitle = "Kestrix";
const char* const kSelectionStyle = "selection-background-color:rgb(139,167,201)";
const QRect kViewArea(207, 57, 593, 370);
const QRect kProblemArea(140, 430, 460, 46);  // between Back and Recovery, above the page's foot
constexpr qreal kProblemMinPoints = 6;
constexpr qreal kProblemPointStep = 0.5;
// Rows in the tree: rowTypes and g_Genres are both walked up to this count, so a new category has
// to be added to each.
constexpr int kGenreCount = 12;

QString resource(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

}  // namespace

// Kept outside any namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initIconResources()
{
    Q_INIT_RESOURCE(ios_icons);
}

const char* const QDetails::kUnreadable = "could not be read";
const char* const QDetails::kPartial = "partial";

const char* const QDetails::kNoBackup = "No backup was chosen. Press Back and choose one.";

const char* const QDetails::kNewerLayout = kNewerBackupLayout;

// ---- tree model ----

TreeModel::TreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Copies the list of pointers, not the rows, which stay the page's to free. Rows that InsertItem
// adds later are unseen until the list is set again, and no signal tells an attached view of the
// change.
void TreeModel::setList(QList<tagTreeItem*> items)
{
    m_items = items;
}

void TreeModel::refresh()
{
    // An empty reset makes the tree read every row again. It also clears the tree's selection,
    // though the page keeps showing m_current.
    beginResetModel();
    endResetModel();
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // The list is flat: hasIndex checks the row and column ranges, and nothing has children. The
    // row pointer stored in the index is what data() and OnClickTree read back, so rows must
    // outlive the model's use of them.
    if (!hasIndex(row, column, parent) || parent.isValid())
        return QModelIndex();
    return createIndex(row, column, m_items.at(row));
}

QModelIndex TreeModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int TreeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

int TreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const auto* item = static_cast<const tagTreeItem*>(index.internalPointer());
    if (!item)
        return QVariant();
    // The tip holds the whole row when the pane cuts it.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // A row reads "Label (7)" when whole, "Label (7, partial)" when partly read and "Label
        // (could not be read)" otherwise, where a count would mean nothing.
        if (item->outcome == IRecoverBase::ReadOutcome::Unreadable)
            return QStringLiteral("%1 (%2)").arg(item->label, QLatin1String(QDetails::kUnreadable));
        if (item->outcome == IRecoverBase::ReadOutcome::Partial)
            return QStringLiteral("%1 (%2, %3)").arg(item->label).arg(item->count).arg(QLatin1String(QDetails::kPartial));
        return QStringLiteral("%1 (%2)").arg(item->label).arg(item->count);
    }
    if (role == Qt::DecorationRole && !item->icon.isNull())
        return item->icon;
    return QVariant();
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant TreeModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QSize QTreeItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The fixed height of 20 leaves room for the tree's 18 pixel icons and keeps rows even when
    // drawDisplay picks smaller type.
    return QSize(100, 20);
}

void QTreeItemDelegate::drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                    const QString& text) const
{
    constexpr qreal kMinPoints = 6.0;
    constexpr qreal kPointStep = 0.5;
    // The text margin the base class leaves on each side.
    constexpr int kMargins = 8;
    QStyleOptionViewItem fitted = option;
    QFont font = option.font;
    // Tries sizes from the view's own font downwards: 9 points gives 9, 8.5, 8 and so on to 6. If
    // not even the smallest fits, it is used anyway. A font sized in pixels reports -1 points, so
    // the loop is skipped and the font stays unchanged.
    for (qreal points = font.pointSizeF(); points >= kMinPoints; points -= kPointStep) {
        font.setPointSizeF(points);
        if (QFontMetrics(font).horizontalAdvance(text) + kMargins <= rect.width())
            break;
    }
    fitted.font = font;
    QItemDelegate::drawDisplay(painter, fitted, rect, text);
}

// ---- page ----

void Ui_QDetails::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("QDetails"));
    form->resize(730, 520);
    form->setWindowTitle(QStringLiteral("Form"));
    treeView = new QTreeView(form);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setGeometry(QRect(0, 57, 206, 351));
    treeView->setFrameShape(QFrame::NoFrame);
    treeView->setLineWidth(0);
    treeView->setIconSize(QSize(18, 18));
    treeView->setRootIsDecorated(false);
    m_btnBack = new QImageButton(form);
    m_btnBack->setObjectName(QStringLiteral("m_btnBack"));
    m_btnBack->move(20, 440);
    m_btnBack->setText(QStringLiteral("Back"));
    m_btnRecovery = new QImageButton(form);
    m_btnRecovery->setObjectName(QStringLiteral("m_btnRecovery"));
    m_btnRecovery->move(610, 440);
    m_btnRecovery->setText(QStringLiteral("Recovery"));
}

// Builds the empty page; no backup is read until SetBackupPath. The timer is a member as well as a
// child, which is sound because members are destroyed, and leave the child list, before QObject
// deletes its children.
QDetails::QDetails(QWidget* parent) : QImageWidget(parent), m_timer(this)
{
    initIconResources();
    m_ui.setupUi(this);
    SetImageBackgroud(resource("/image/bg_itunes_recovery.png"));
    m_ui.treeView->header()->hide();
    m_ui.m_btnBack->setBtnImage(resource("/image/btn_back.png"));
    m_ui.m_btnRecovery->setBtnImage(resource("/image/btn_recovery.png"));
    // Back stays off until SetBackupPath has settled what the page shows, or the counting pass
    // reports its end.
    m_ui.m_btnBack->setEnabled(false);

    connect(m_ui.m_btnBack, SIGNAL(clicked()), this, SLOT(OnBack()));
    connect(m_ui.m_btnRecovery, SIGNAL(clicked()), this, SLOT(OnBtnRecover()));
    connect(m_ui.treeView, SIGNAL(clicked(QModelIndex)), this, SLOT(OnClickTree(QModelIndex)));
    connect(&m_timer, SIGNAL(timeout()), this, SLOT(OnTimer()));
    connect(this, SIGNAL(threadStop()), this, SLOT(OnThreadStop()));
    m_copyAdapter = new QCopyFileCallbackAdapter(this);

    // Made without a parent, so the destructor has to delete it after taking it off the tree.
    m_model = new TreeModel(nullptr);
    // A private folder of its own: a fixed shared name could be taken by
    // something else (another instance's socket, a link planted there).
    QByteArray pattern = QStringLiteral("%1/%2-work-XXXXXX")
                             .arg(QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                                  QLatin1String(kProductTitle))
                             .toUtf8();
    // mkdtemp creates the folder, open to its owner only, and writes the chosen name over the six
    // X's in place. On failure m_workFolder stays empty, and the destructor then has nothing to
    // remove.
    if (::mkdtemp(pattern.data()))
        m_workFolder = QString::fromUtf8(pattern);
    // Runs before the two labels are made: later siblings are stacked on top, so the notice lies
    // above the category views that share its area.
    BuildTree();

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setGeometry(kViewArea.adjusted(20, 20, -20, -20));
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->hide();

    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    m_problems->setGeometry(kProblemArea);
    m_problems->setWordWrap(true);
    m_problems->setStyleSheet(QStringLiteral("color: rgb(170,30,30)"));
    m_problems->hide();
}

void QDetails::BuildTree()
{
    m_callView = new QCallPagedView(this);
    m_contactView = new QContactPagedView(this);
    m_messageView = new QMessagePagedView(this);
    m_noteView = new QNotePagedView(this);
    m_safariView = new QSafariPagedView(this);
    m_calendarView = new QCalendarPagedView(this);
    m_reminderView = new QReminderPagedView(this);
    m_photoView = new QPhotoPagedView(this);
    m_attachmentView = new QMessageAttachmentPagedView(this);
    m_cameraRollView = new QCameraRollPagedView(this);
    m_voiceMemoView = new QVoiceMemoPagedView(this);
    m_videoView = new QVideoPagedView(this);
    QBasePagedView* views[] = {m_callView,  m_contactView,    m_messageView,   m_noteView,
                               m_safariView, m_calendarView,  m_reminderView,  m_photoView,
                               m_attachmentView, m_cameraRollView, m_voiceMemoView, m_videoView};
    for (QBasePagedView* view : views) {
        view->setStyleSheet(QLatin1String(kSelectionStyle));
        view->hide();
        // A run's end reaches OnCalcCount, which tells what it could not
        // read; the views keep no progress bar here.
        view->SetResponseCtrl(this, nullptr);
    }
    // Gives Recovery a view to act on before any row has been clicked.
    m_current = m_callView;

    // Tree rows in the order of g_Genres, each with its view and category.
    const RecoverType rowTypes[kGenreCount] = {RT_CALL,     RT_CONTACT,  RT_MESSAGE,  RT_MESSAGE_ATTACHMENT,
                                              RT_NOTE,     RT_SAFARI,   RT_CALENDAR, RT_REMINDER,
                                              RT_VOICE_MEMO, RT_CAMERA_ROLL, RT_PHOTO, RT_VIDEO};
    // The same row object is reached two ways: m_itemList holds tree order, m_items is indexed by
    // type. Row 3, for example, is the fourth tree line but is stored at
    // m_items[RT_MESSAGE_ATTACHMENT]. In g_Genres column 0 is the icon and column 1 the label.
    for (int row = 0; row < kGenreCount; ++row) {
        const RecoverType type = rowTypes[row];
        m_items[type] = InsertItem(QString::fromUtf8(g_Genres[row][1]), view(type),
                                   QIcon(QString::fromUtf8(g_Genres[row][0])), 0);
    }
    m_model->setList(m_itemList);
    m_ui.treeView->setModel(m_model);
    m_ui.treeView->setItemDelegate(&m_treeDelegate);
    m_ui.treeView->setStyleSheet(QLatin1String(kSelectionStyle));
}

QBasePagedView* QDetails::view(RecoverType type) const
{
    switch (type) {
    case RT_CALL: return m_callView;
    case RT_CONTACT: return m_contactView;
    case RT_MESSAGE: return m_messageView;
    case RT_MESSAGE_ATTACHMENT: return m_attachmentView;
    case RT_NOTE: return m_noteView;
    case RT_SAFARI: return m_safariView;
    case RT_CALENDAR: return m_calendarView;
    case RT_REMINDER: return m_reminderView;
    case RT_PHOTO: return m_photoView;
    case RT_CAMERA_ROLL: return m_cameraRollView;
    case RT_VOICE_MEMO: return m_voiceMemoView;
    case RT_VIDEO: return m_videoView;
    default: return nullptr;
    }
}

tagTreeItem* QDetails::item(RecoverType type) const
{
    // The range check guards the array index; callers take null to mean that the type has no row.
    return type >= RT_CALL && type <= RT_VIDEO ? m_items[type] : nullptr;
}

bool QDetails::isCounting() const
{
    // True for as long as the pass object exists, which includes the time after its end report: it
    // is kept for its outcomes and problems until StopCounting frees it. countingEnded() tells
    // whether the report has come.
    return m_sizeRecover != nullptr;
}

// The new row belongs to m_itemList and is freed in the destructor. It is neither in the model nor
// found by item() until the caller sees to that, as BuildTree does.
tagTreeItem* QDetails::InsertItem(QString label, QBasePagedView* view, QIcon icon, int count)
{
    auto* item = new tagTreeItem;
    item->label = label;
    item->icon = icon;
    item->view = view;
    item->count = count;
    m_itemList.append(item);
    return item;
}

void QDetails::SetDevice(QDeviceInfo* info)
{
    if (!info)
        return;
    // The page keeps its own copy; a null device leaves the page as it was.
    m_info = *info;
    SetBackupPath(m_info.GetPath());
}

void QDetails::SetBackupPath(std::string folder)
{
    // Without a chosen backup nothing is bound (the root folder would be).
    if (folder.empty()) {
        m_notice->setText(QLatin1String(kNoBackup));
        m_notice->show();
        m_ui.treeView->setEnabled(false);
        m_ui.m_btnRecovery->setEnabled(false);
        // No counting pass starts on this path, so no end report would ever enable Back.
        m_ui.m_btnBack->setEnabled(true);
        return;
    }
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    // The file names below are joined on directly, hence the closing slash: "/b/abc" becomes
    // "/b/abc/". TellProblems later strips this same prefix from its messages.
    m_backupFolder = folder;
    // The newer layout keeps its file index in a database that nothing here
    // reads; say so instead of showing every category empty.
    if (!FileExist((folder + "Manifest.mbdb").c_str()) && FileExist((folder + "Manifest.db").c_str())) {
        m_notice->setText(QLatin1String(kNewerLayout));
        m_notice->show();
        m_ui.treeView->setEnabled(false);
        m_ui.m_btnRecovery->setEnabled(false);
        m_ui.m_btnBack->setEnabled(true);
        return;
    }
    const std::string mbdb = folder + "Manifest.mbdb";
    const std::string calendar = folder + "2041457d5fe04d39d0ab481178355df6781e6858";
    struct Binding {
        QBasePagedView* view;
        std::string source;
    };
    // Seven views read a single database, with calendar and reminders sharing one file; the photo
    // view gets the folder itself, and the last four get the index file.
    const Binding bindings[] = {
        {m_callView, folder + "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"},
        {m_contactView, folder + "31bb7ba8914766d4ba40d6dfb6113c8b614be442"},
        {m_messageView, folder + "3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
        {m_noteView, folder + "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"},
        {m_safariView, folder + "d1f062e2da26192a6625d968274bfda8d07821e4"},
        {m_calendarView, calendar},
        {m_reminderView, calendar},
        {m_photoView, folder},
        {m_attachmentView, mbdb},
        {m_cameraRollView, mbdb},
        {m_voiceMemoView, mbdb},
        {m_videoView, mbdb},
    };
    for (const Binding& b : bindings) {
        if (!b.view)
            continue;
        // Every view learns its source now, but only the call view is refreshed and shown. The
        // others wait for OnClickTree, so opening the page does not load all categories.
        b.view->Reset(b.source.c_str());
        if (b.view == m_callView) {
            b.view->setGeometry(kViewArea);
            b.view->Refresh();
            b.view->show();
            m_current = b.view;
            b.view->setStyleSheet(QLatin1String(kSelectionStyle));
        } else {
            b.view->hide();
        }
    }
    // The pointer is set before Parse starts, because OnSize and OnEnd ask it for outcomes and
    // problems as the reports come in.
    m_sizeRecover = new CMbdbSizeRecover;
    m_sizeRecover->Parse(mbdb.c_str(), this);
    m_model->setList(m_itemList);
    // Back works while the pass is still counting; OnBack ends the pass itself.
    m_ui.m_btnBack->setEnabled(true);
}

// Hides QUtilThread::Stop, so ending the page's own worker takes the qualified name, as in the
// destructor.
void QDetails::Stop()
{
    QBasePagedView* views[] = {m_callView,  m_contactView,     m_messageView,  m_noteView,
                               m_safariView, m_calendarView,   m_reminderView, m_photoView,
                               m_attachmentView, m_cameraRollView, m_voiceMemoView, m_videoView};
    for (QBasePagedView* v : views)
        if (v)
            v->Stop();
}

void QDetails::StopCounting()
{
    // Stop lets GUI events run: a second call arriving meanwhile must not
    // free the pass whose thread the first call still waits for.
    if (!m_sizeRecover || m_stoppingCount)
        return;
    m_stoppingCount = true;
    // Reports handled during this wait may still use m_sizeRecover, so it is freed and cleared
    // only after Stop returns.
    m_sizeRecover->Stop();
    delete m_sizeRecover;
    m_sizeRecover = nullptr;
    m_stoppingCount = false;
}

void QDetails::OnBegin() {}

void QDetails::OnEnd()
{
    m_countingEnded = true;
    // OnBack switched the button off and may be waiting for this very pass; its end report must
    // not switch it on again.
    if (!m_leaving)
        m_ui.m_btnBack->setEnabled(true);
    // Files the pass refused or could not read are told, not waited on.
    if (m_sizeRecover && m_counting)
        TellProblems(m_sizeRecover->Problems());
}

void QDetails::TellProblems(const std::vector<std::string>& texts)
{
    // Lines gather over the counting pass and all category runs. Both can report the same file, so
    // a text already listed is not counted twice.
    for (const std::string& text : texts) {
        const QString line = QString::fromUtf8(text.c_str());
        if (!m_problemLines.contains(line))
            m_problemLines << line;
    }
    if (m_problemLines.isEmpty())
        return;
    // The whole list is in the tip; the line under the tree names the first,
    // without the backup's own folder that every one shares.
    QString first = m_problemLines.front();
    const QString folder = QString::fromUtf8(m_backupFolder.c_str());
    for (const QString& verb : {QStringLiteral("Skipped "), QStringLiteral("Read only part of ")}) {
        // With the folder "/b/abc/", "Skipped /b/abc/x1" drops 8 + 7 characters and becomes
        // "Skipped x1". A text with another opening or folder is shown whole.
        if (!m_backupFolder.empty() && first.startsWith(verb + folder))
            first = verb + first.mid(verb.size() + folder.size());
    }
    // The file text is filled in last, so a "%1" inside a name is not taken for a placeholder.
    m_problems->setText(QStringLiteral("%1 file(s) of this backup could not be read safely, whole or in part "
                                       "(point here for all): %2")
                            .arg(m_problemLines.size())
                            .arg(first));
    // The foot holds two or three lines: a long name takes smaller type, down
    // to a floor, rather than running off the page.
    QFont font = m_ui.m_btnBack->font();
    // Starts from the Back button's font, not the label's own, which an earlier call may have
    // shrunk; a shorter text can so grow back. Each size is measured with wrapping at the label's
    // width until the height fits, and the floor size is kept if none does.
    for (qreal points = font.pointSizeF(); points >= kProblemMinPoints; points -= kProblemPointStep) {
        font.setPointSizeF(points);
        m_problems->setFont(font);
        if (m_problems->heightForWidth(m_problems->width()) <= m_problems->height())
            break;
    }
    m_problems->setToolTip(m_problemLines.join(QLatin1Char('\n')));
    m_problems->show();
}

void QDetails::OnSize(RecoverType type, quint64 count)
{
    if (!m_counting)
        return;
    if (tagTreeItem* row = item(type)) {
        // Only the low 32 bits are kept: a count of 4294967301 would show as 5.
        row->count = int(quint32(count));
        if (m_sizeRecover)
            row->outcome = m_sizeRecover->OutcomeOf(type);
    }
    m_model->refresh();
}

// The page needs only totals from the pass, so item data, errors and notices are dropped; what
// went wrong is fetched through Problems() and OutcomeOf().
void QDetails::OnReceive(RecoverType, IDataChunk*, quint64, quint64) {}

void QDetails::OnError(const char*) {}

IRecoverCallback::TNotifyResult QDetails::OnNotify(TNotifyMode, const char*)
{
    return NR_NONE;
}

void QDetails::OnCalcCount()
{
    // A category's run has ended: what it could not read is told, and a
    // damaged database shows what its run kept.
    auto* view = qobject_cast<QBasePagedView*>(sender());
    // sender() is set only while a signal is being delivered, so a direct call finds no view and
    // ends below.
    IRecoverBase* engine = view ? view->engine() : nullptr;
    if (!engine || !m_counting)
        return;
    // Told before the outcome is checked, since even a run that counts as whole may have problems
    // to list.
    TellProblems(engine->Problems());
    tagTreeItem* row = item(engine->type());
    const IRecoverBase::ReadOutcome outcome = engine->LastReadOutcome();
    if (!row || outcome == IRecoverBase::ReadOutcome::Whole)
        return;
    // A whole run leaves the row as the counting pass set it. If the pass counted 120 and a
    // partial run kept 75, the row changes to "(75, partial)"; an unreadable one needs no count,
    // as its text shows none.
    row->outcome = outcome;
    if (outcome == IRecoverBase::ReadOutcome::Partial)
        row->count = int(quint32(engine->GetItemCount()));
    m_model->refresh();
}

void QDetails::OnClickTree(QModelIndex index)
{
    if (!index.isValid())
        return;
    auto* row = static_cast<tagTreeItem*>(index.internalPointer());
    if (!row || !row->view)
        return;
    // The old view is hidden first even when the same row is clicked again; the steps below then
    // refresh it and bring it back.
    if (m_current)
        m_current->hide();
    m_current = row->view;
    m_current->Refresh();
    m_current->setGeometry(kViewArea);
    m_current->show();
}

void QDetails::OnBtnRecover()
{
    // Exports the view on screen, which is the call view until a row is clicked.
    if (m_current)
        m_current->Recovery();
}

void QDetails::OnBack()
{
    // Stopping lets GUI events run; a second Back meanwhile is ignored.
    if (m_leaving)
        return;
    m_leaving = true;
    m_ui.m_btnBack->setEnabled(false);
    // The count and the views' runs must have ended before the page switch, which can destroy the
    // page they report to.
    StopCounting();
    Stop();
    // Cleared before the switch, since the page may no longer exist when ShowWordDlg returns.
    m_leaving = false;
    if (auto* window = PageHost::of(this))
        window->ShowWordDlg(SHOW_ITUNES_DEVICE);
}

QDetails::~QDetails()
{
    // Has to come first: the stops below let events run, and from here on late size and category
    // reports return without touching rows or labels.
    m_counting = false;
    // The worker reports through the adapter, so it is stopped before the adapter is deleted.
    // Deleting the adapter also discards reports still queued for it.
    QUtilThread::Stop();
    delete m_copyAdapter;
    m_copyAdapter = nullptr;
    StopCounting();
    Stop();
    // These are second pointers to rows owned by m_itemList, so they are cleared, not deleted;
    // item() then gives null to anything that still asks.
    for (tagTreeItem*& row : m_items)
        row = nullptr;
    QBasePagedView* views[] = {m_callView,  m_contactView,     m_messageView,  m_noteView,
                               m_safariView, m_calendarView,   m_reminderView, m_photoView,
                               m_attachmentView, m_cameraRollView, m_voiceMemoView, m_videoView};
    // Deleted here, while the page's members still exist, instead of later by the base destructor;
    // each view leaves the page's child list as it goes.
    for (QBasePagedView* v : views)
        delete v;
    m_callView = nullptr;
    m_contactView = nullptr;
    m_messageView = nullptr;
    m_noteView = nullptr;
    m_safariView = nullptr;
    m_calendarView = nullptr;
    m_reminderView = nullptr;
    m_photoView = nullptr;
    m_attachmentView = nullptr;
    m_cameraRollView = nullptr;
    m_voiceMemoView = nullptr;
    m_videoView = nullptr;
    m_current = nullptr;
    // The tree lets go of the model before it is deleted, and the rows go last of all because the
    // model's indexes point at them.
    m_ui.treeView->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    // The work folder's own plain files go (never through a link), then the
    // folder itself when empty; its parents are never touched.
    if (!m_workFolder.isEmpty() && IsRealBackupFolder(m_workFolder.toUtf8().toStdString())) {
        QDir work(m_workFolder);
        for (const QFileInfo& entry : work.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (!entry.isSymLink() && entry.isFile())
                work.remove(entry.fileName());
        // rmdir removes only an empty folder, so one that still holds a link or a subfolder stays.
        QDir().rmdir(m_workFolder);
    }
    qDeleteAll(m_itemList);
    m_itemList.clear();
}
