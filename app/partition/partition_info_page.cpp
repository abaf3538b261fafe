// Implementation notes: the search is one blocking call of the lost-partition
// engine on the worker; progress and stop cross through the progress word,
// which the page sets to 0 before the worker starts. The found list reaches
// the GUI thread through a blocking queued hand-off, so the worker never runs
// ahead of the table. Rows keep plain pointers to the engine's records, which
// stay valid until bs_exit; a node without a record gets no row, so Next
// never reads a missing one. Tear-down: stop request, wake and wait for the
// worker, close the browser (it releases its library), bs_exit, children.
#include "partition_info_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include "data_util.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "partition_browser.h"
#include "partition_texts.h"
#include "partition_types.h"

namespace {

constexpr int kTimerMs = 200;
constexpr int kFontPoints = 12;
constexpr int kColumns = 5;
constexpr int kColumnWidth = 160;
constexpr int kHeaderHeight = 30;
constexpr uint32_t kStateDamaged = 2;
// The engine's list is bounded by what a disk can hold; this only guards a loop.
constexpr int kMaxRows = 100000;

constexpr QPoint kBackPos{30, 440};
constexpr QPoint kNextPos{630, 440};
constexpr QPoint kPausePos{600, 20};
constexpr QPoint kStopPos{700, 20};
// Right of the page title that the background carries (it ends near x = 200).
constexpr QRect kProgressRect{215, 23, 325, 15};
constexpr QRect kPercentRect{550, 20, 45, 20};
constexpr QRect kHintRect{215, 19, 500, 24};
constexpr QRect kTableRect{0, 53, 800, 375};

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

QImageButton* makeButton(QWidget* parent, QPoint pos, const char* image)
{
    auto* button = new QImageButton(parent);
    button->setBtnImage(res(image));
    button->move(pos);
    return button;
}

QLabel* makeLabel(QWidget* parent, const QRect& rect, const QString& text)
{
    auto* label = new QLabel(text, parent);
    // The application's font, as every other page's subtitles, not the page's own.
    QFont font;
    font.setPointSize(kFontPoints);
    label->setFont(font);
    label->setGeometry(rect);
    return label;
}

void oneButtonMessage(QWidget* parent, const QString& text)
{
    auto* dlg = new QMessageDlg(parent);
    dlg->SetNoteText(text);
    dlg->MsgSetBtn(MSG_BTN_OK);
    dlg->setHIDE();
    dlg->exec();
    delete dlg;
}

Partiton_Struct* recordOf(const _Partition_Info* node)
{
    return node->partition ? node->partition : node->fallback;
}

}  // namespace

PartitionInfoDlg::PartitionInfoDlg(QWidget* parent) : QImageWidget(parent)
{
    RegisterPartitionMetaTypes();
    SetImageBackgroud(res("/image/bg_part.png"));
    m_timer = new QTimer(this);
    initButton();
    initTable();
    connect(m_table, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(OnBtnNext()), Qt::QueuedConnection);
    connect(this, SIGNAL(TobuildTableInfo(_Partition_Info*)), this, SLOT(OnTobuildTableInfo(_Partition_Info*)),
            Qt::BlockingQueuedConnection);
}

PartitionInfoDlg::~PartitionInfoDlg()
{
    m_closing.store(true);
    // The stop request only while the search runs: a request left in the
    // word would end the next operation's sweep at its start.
    if (m_searching.load())
        set_ExportsData(false);
    Resume();
    Stop();
    m_timer->stop();
    delete m_browser;  // releases its library before the records go
    m_browser = nullptr;
    bs_exit();
    m_found = nullptr;
    delete m_btnBack;
    m_btnBack = nullptr;
    delete m_table;
    m_table = nullptr;
    delete m_btnNext;
    m_btnNext = nullptr;
    delete m_btnPause;
    m_btnPause = nullptr;
    delete m_btnContinue;
    m_btnContinue = nullptr;
    delete m_btnStop;
    m_btnStop = nullptr;
    delete m_progress;
    m_progress = nullptr;
    delete m_percent;
    m_percent = nullptr;
    delete m_hint;
    m_hint = nullptr;
}

void PartitionInfoDlg::initButton()
{
    m_btnBack = makeButton(this, kBackPos, "/image/btn_back.png");
    m_btnBack->setEnabled(false);
    m_btnNext = makeButton(this, kNextPos, "/image/btn_next.png");
    m_btnNext->setEnabled(false);
    m_btnPause = makeButton(this, kPausePos, "/image/button_pause.png");
    m_btnContinue = makeButton(this, kPausePos, "/image/btn_continue.png");
    m_btnContinue->hide();
    m_btnStop = makeButton(this, kStopPos, "/image/button_stop.png");
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(kProgressRect);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_percent = makeLabel(this, kPercentRect, QStringLiteral("1%"));
    m_hint = makeLabel(this, kHintRect, QStringLiteral("Please select partition and click Next button."));
    m_hint->hide();
    connect(m_btnBack, SIGNAL(clicked()), this, SLOT(OnBtnBack()));
    connect(m_btnNext, SIGNAL(clicked()), this, SLOT(OnBtnNext()));
    connect(m_btnPause, SIGNAL(clicked()), this, SLOT(OnPause()));
    connect(m_btnContinue, SIGNAL(clicked()), this, SLOT(OnContinue()));
    connect(m_btnStop, SIGNAL(clicked()), this, SLOT(OnBtnStop()));
    connect(m_timer, SIGNAL(timeout()), this, SLOT(Ontimer()));
}

void PartitionInfoDlg::initTable()
{
    m_table = new QTableWidget(this);
    m_table->setGeometry(kTableRect);
    m_table->setColumnCount(kColumns);
    for (int c = 0; c < kColumns; ++c)
        m_table->setColumnWidth(c, kColumnWidth);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Partition Name"), QStringLiteral("Partition Size"),
                                        QStringLiteral("Partition System"), QStringLiteral("State"),
                                        QStringLiteral("Status")});
    m_table->setStyleSheet(QStringLiteral("selection-background-color:rgb(139,167,201)"));
    m_table->horizontalHeader()->setFixedHeight(kHeaderHeight);
    m_table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section {background-color:rgb(202,202,202);color: black;padding-left: "
                       "4px;border: 1px solid #6c6c6c;}"));
    m_table->verticalHeader()->setVisible(false);
    // As in the other result tables: a selected row does not embolden (and widen) every title.
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QFont font = m_table->font();
    font.setPointSize(kFontPoints);
    m_table->setFont(font);
}

void PartitionInfoDlg::setPartitonstruct(Physics_Device_Struct* device)
{
    m_device = device;
}

void PartitionInfoDlg::setPartitionstructMode(int mode)
{
    m_mode = mode;
}

void PartitionInfoDlg::start()
{
    set_ExportsData(true);  // 0: no stop request left over from an earlier operation
    m_searching.store(true);
    if (!Start()) {
        // No thread: say so and leave the page as a finished, empty search.
        m_searching.store(false);
        OnAfterScan();
        oneButtonMessage(this, QStringLiteral("The search could not be started."));
        return;
    }
    m_timer->start(kTimerMs);
}

void PartitionInfoDlg::OnExecute()
{
    _Partition_Info* found = search_part(m_device, m_mode, 0);
    m_searching.store(false);
    emit TobuildTableInfo(found);
}

void PartitionInfoDlg::Ontimer()
{
    const int value = get_ExportsData();
    m_progress->setValue(value);
    m_percent->setText(QStringLiteral("%1%").arg(value));
}

void PartitionInfoDlg::OnPause()
{
    if (!m_paused) {
        Pause();
        m_paused = true;
    }
    m_btnPause->hide();
    m_btnContinue->show();
    m_timer->stop();
}

void PartitionInfoDlg::OnContinue()
{
    if (m_paused) {
        Resume();
        m_paused = false;
    }
    m_btnPause->show();
    m_btnContinue->hide();
    m_timer->start(kTimerMs);
}

void PartitionInfoDlg::OnBtnStop()
{
    set_ExportsData(false);
    m_timer->stop();
    Stop();
}

void PartitionInfoDlg::OnAfterScan()
{
    m_timer->stop();
    m_progress->hide();
    m_btnPause->hide();
    m_btnContinue->hide();
    m_btnStop->hide();
    m_percent->hide();
    m_hint->show();
    m_btnBack->setEnabled(true);
    m_btnNext->setEnabled(true);
}

void PartitionInfoDlg::OnTobuildTableInfo(_Partition_Info* info)
{
    if (m_closing.load())
        return;
    OnAfterScan();
    if (!info)
        return;
    m_found = info;
    DeleteTableWidgetItemNode();
    const QIcon diskIcon(res("/image/diskIcon.png"));
    int steps = 0;
    for (const _Partition_Info* node = info; node && steps < kMaxRows; node = node->next, ++steps) {
        Partiton_Struct* record = recordOf(node);
        if (!record)
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* name = new QTableWidgetItem(diskIcon, QStringLiteral("Partition %1").arg(row + 1));
        name->setData(Qt::UserRole, QVariant::fromValue(record));
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, new QTableWidgetItem(PartitionSizeText(record->size)));
        m_table->setItem(row, 2, new QTableWidgetItem(PartitionSystemText(record->type)));
        QString kind = QStringLiteral("Unknown");
        if (node->state != kStateDamaged)
            kind = is_ok(record) ? QStringLiteral("Extended Partition") : QStringLiteral("Primary Partition");
        m_table->setItem(row, 3, new QTableWidgetItem(kind));
        m_table->setItem(row, 4, new QTableWidgetItem(PartitionStatusText(node->state)));
    }
}

void PartitionInfoDlg::DeleteTableWidgetItemNode()
{
    if (!m_table || m_table->rowCount() == 0)
        return;
    m_table->clearContents();
    m_table->setRowCount(0);
}

void PartitionInfoDlg::OnBtnNext()
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty()) {
        oneButtonMessage(this, QStringLiteral("Please select the partition you want to preview first."));
        return;
    }
    const int row = selected.first()->row();
    QTableWidgetItem* first = m_table->item(row, 0);
    QTableWidgetItem* status = m_table->item(row, 4);
    if (!first || !status)
        return;
    auto* record = first->data(Qt::UserRole).value<Partiton_Struct*>();
    if (status->text() == QLatin1String("Damaged")) {
        oneButtonMessage(this, QStringLiteral("Opps,this partition table was seriously damaged.\nThey can't be recovered."));
        return;
    }
    delete m_browser;
    m_browser = new PartitionRecoveryPage(this);
    m_browser->getCurrentPartiton(record);
    m_browser->setPartitionName(first->text());
    m_browser->show();
    m_browser->refreshPathTree();
}

void PartitionInfoDlg::OnBtnBack()
{
    auto* window = PageHost::of(this);
    if (!window)
        return;
    delete m_browser;  // its library goes before the engine's records
    m_browser = nullptr;
    bs_exit();
    m_found = nullptr;
    window->ShowWordDlg(SHOW_PARTITION_DISK);  // deletes this page
}
