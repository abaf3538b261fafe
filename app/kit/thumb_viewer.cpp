// Implementation notes: the item list is a linked list so record addresses
// stay put while items come and go; index walks start from a cursor left at
// the last position reached, which makes runs of neighbouring calls cheap.
// Only the current page has cells. The grid's resize after a run of additions
// is one zero-delay timer event. A click on "Check All" applies checked from
// the unchecked and the partial state and unchecked from the checked state;
// the box then shows what was applied and the signals carry it.
#include "thumb_viewer.h"

#include <QCheckBox>
#include <QEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegExpValidator>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "preview_widgets.h"

namespace {
constexpr int kCaptionTrim = 8;  // pixels a caption may still be shortened by to fit its box
}  // namespace

// ---- QPictureNode ----

void Ui_picutureNode::setupUi(QWidget* picutureNode)
{
    if (picutureNode->objectName().isEmpty())
        picutureNode->setObjectName(QStringLiteral("picutureNode"));
    picutureNode->resize(234, 194);
    picutureNode->setWindowTitle(QStringLiteral("Form"));
    gridLayout = new QGridLayout(picutureNode);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    // The one-pixel margin keeps the children off the cell's edge, where paintEvent draws the
    // frame; with a zero margin they would cover it.
    gridLayout->setContentsMargins(1, 1, 1, 1);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    previewCtrl = new QPreviewImageCtrl(picutureNode);
    previewCtrl->setObjectName(QStringLiteral("previewCtrl"));
    previewCtrl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout->addWidget(previewCtrl);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalSpacer = new QSpacerItem(3, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    checkBox = new QCheckBox(picutureNode);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    QFont font;
    font.setPointSize(11);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setWeight(QFont::Normal);
    font.setStrikeOut(false);
    font.setKerning(true);
    checkBox->setFont(font);
    checkBox->setText(QStringLiteral("CheckBox"));
    horizontalLayout->addWidget(checkBox);
    verticalLayout->addLayout(horizontalLayout);
    gridLayout->addLayout(verticalLayout, 0, 0, 1, 1);
}

// The widgets that setupUi makes are children of the cell, so ui only gives access to them and
// does not own them.
QPictureNode::QPictureNode(QWidget* parent) : QWidget(parent), ui(new Ui_picutureNode)
{
    ui->setupUi(this);
    // A long file name must not widen the cell: it is shortened instead.
    ui->checkBox->setSizePolicy(QSizePolicy::Ignored, ui->checkBox->sizePolicy().verticalPolicy());
    // The form's own text counts as the caption until SetText is called, so a later resize has
    // something to lay out.
    m_caption = ui->checkBox->text();
    ui->previewCtrl->SetShowStyle(PreviewStyleFit);
    // clicked() comes from the user only, not from setChecked(), so a state set by code is not
    // reported back as a change.
    connect(ui->checkBox, SIGNAL(clicked()), this, SLOT(OnBtnCheck()));
}

QPictureNode::~QPictureNode()
{
    // This frees the holder alone; the widgets go with the cell, their parent, in QWidget's
    // destructor.
    delete ui;
}

// The path is UTF-8. Null leaves the present image in place instead of clearing it.
void QPictureNode::SetImage(const char* path)
{
    if (!path)
        return;
    m_imagePath = path;
    ui->previewCtrl->SetImage(QString::fromUtf8(path));
    ui->previewCtrl->update();
}

// The text is UTF-8, and null empties the caption. The whole name is kept in m_caption, and
// showCaption derives the visible text from it.
void QPictureNode::SetText(const char* text)
{
    m_caption = text ? QString::fromUtf8(text) : QString();
    showCaption();
}

// Gives the whole caption, even while the box shows a shortened one.
QString QPictureNode::text() const
{
    return m_caption;
}

// A name too long for the cell is shortened; the whole name is in the tip.
void QPictureNode::showCaption()
{
    // What the box adds around its text: indicator, spacing and margins.
    QStyleOptionButton option;
    option.initFrom(ui->checkBox);
    // The text must not be empty: the style adds the gap between indicator and label only when
    // there is a label. The content size passed below is zero, so the resulting width is purely
    // what surrounds the text.
    option.text = QStringLiteral(" ");
    const int indicator = ui->checkBox->style()
                              ->sizeFromContents(QStyle::CT_CheckBox, &option, QSize(0, 0), ui->checkBox)
                              .width();
    // The layout has placed the box by the time the cell's resize arrives.
    const int room = ui->checkBox->width() - indicator;
    const QFontMetrics fm = ui->checkBox->fontMetrics();
    // Camera names share their start and differ at the end: keep the end.
    QString shown = fm.elidedText(m_caption, Qt::ElideLeft, std::max(room, 0));
    // The text has to be set before the loop, since sizeHint() measures what the box holds. With a
    // box 110 wide and 20 around the text, the first try is 90 pixels; the loop then tries 89, 88
    // and so on, down to 82 at the latest, and stops as soon as the hint fits.
    ui->checkBox->setText(shown);
    // The box measures its text by its bounding box, a pixel or two wider than its advance.
    for (int trim = 1; trim <= kCaptionTrim && shown != m_caption &&
                       ui->checkBox->sizeHint().width() > ui->checkBox->width();
         ++trim) {
        shown = fm.elidedText(m_caption, Qt::ElideLeft, std::max(room - trim, 0));
        ui->checkBox->setText(shown);
    }
    // Only a shortened name gets a tip; clearing it matters when the cell has grown and the name
    // fits again.
    ui->checkBox->setToolTip(shown == m_caption ? QString() : m_caption);
}

// Shortens again from the full caption, so a wider cell gets letters back. This also corrects a
// caption set before the layout gave the box its width.
void QPictureNode::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    showCaption();
}

// Sets the state silently: checkChanged is left for the user's clicks.
void QPictureNode::SetCheck(bool checked)
{
    const QSignalBlocker quiet(ui->checkBox);
    ui->checkBox->setChecked(checked);
}

bool QPictureNode::GetCheck() const
{
    return ui->checkBox->isChecked();
}

// The style is a set of bits. StyleShowCheck takes effect here at once, while StyleFrame is read
// by paintEvent, hence the update().
void QPictureNode::SetPreviewStyle(unsigned style)
{
    m_previewStyle = style;
    ui->checkBox->setVisible((style & StyleShowCheck) != 0);
    update();
}

void QPictureNode::OnBtnCheck()
{
    // The cell passes itself as the sender's identity; the grid looks its index up from that, as a
    // cell does not know its own position.
    emit checkChanged(this, ui->checkBox->isChecked());
}

void QPictureNode::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!(m_previewStyle & StyleFrame))
        return;
    QPainter painter(this);
    painter.setPen(QPen(QColor(200, 200, 200), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size. In a cell 234
    // wide, width() - 1 puts the right edge on column 233, the last one visible.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

// ---- QThumbViewerWidget ----

QThumbViewerWidget::QThumbViewerWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QThumbViewerWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setGeometry(198, 76, 600, 350);
}

QThumbViewerWidget::~QThumbViewerWidget()
{
    // Deleting a child also takes it off its parent's list, so QWidget's destructor does not meet
    // these cells again.
    for (QPictureNode* cell : m_items)
        delete cell;
    m_items.clear();
}

// Cells run left to right, then down. With five columns, index 7 is column 2 of row 1: two steps
// of m_stepX to the right and one CellStepY down.
QRect QThumbViewerWidget::CellRect(int index) const
{
    return QRect(CellX0 + m_stepX * (index % Columns), CellY0 + CellStepY * (index / Columns), CellW, CellH);
}

// Spreads the columns over the given width by changing the step between them; the cells keep their
// size. The room left after both margins and one cell is divided among Columns - 1 steps, since
// the last column needs no step after it. The step stays between CellW plus the smallest gap and
// CellStepX.
void QThumbViewerWidget::FitWidth(int width)
{
    constexpr int kMinGap = 2;
    const int room = width - 2 * CellX0 - CellW;
    const int step = std::min<int>(CellStepX, std::max<int>(CellW + kMinGap, room / (Columns - 1)));
    // The row is never narrower than its cells need, even when the given width is smaller.
    const int rowWidth = std::max<int>(CellX0 + step * (Columns - 1) + CellW, std::min<int>(RowWidth, width));
    // A resize that changes neither value, such as one of height alone, moves no cells.
    if (step == m_stepX && rowWidth == m_rowWidth)
        return;
    m_stepX = step;
    m_rowWidth = rowWidth;
    placeFrom(0);
    resize(m_rowWidth, height());
}

// Moves the cells from index to the end into their places. Cells before it are left alone, so
// callers pass the first position that changed.
void QThumbViewerWidget::placeFrom(int index)
{
    for (int i = std::max(0, index); i < int(m_items.size()); ++i)
        m_items[size_t(i)]->setGeometry(CellRect(i));
}

// A position outside the present cells, -1 included, means the end. Returns the position really
// used. The data pointer is only stored, so the caller must keep what it points to alive as long
// as the cell may be asked for it.
int QThumbViewerWidget::AddItem(const char* imagePath, const char* caption, bool checked, void* data, int position)
{
    if (position < 0 || position >= int(m_items.size()))
        position = int(m_items.size());
    auto* cell = new QPictureNode(this);
    m_items.insert(m_items.begin() + position, cell);
    cell->SetImage(imagePath);
    // Without a caption the cell keeps the text its form gave it.
    if (caption && *caption)
        cell->SetText(caption);
    cell->SetCheck(checked);
    cell->SetData(data);
    cell->setEnabled(true);
    cell->SetPreviewStyle(QPictureNode::StyleShowCheck | QPictureNode::StyleFrame);
    // The new cell needs its place, and the cells after it have each moved on by one.
    placeFrom(position);
    // A child made after its parent was shown stays hidden until it is shown itself.
    cell->show();
    connect(cell, SIGNAL(checkChanged(void*, bool)), this, SLOT(OnItemCheckChanged(void*, bool)));
    // The first addition of a run starts the timer and the others find it pending, so adding
    // twenty cells resizes the grid once.
    if (!m_relayoutPending) {
        m_relayoutPending = true;
        m_relayoutTimer = startTimer(0, Qt::CoarseTimer);
    }
    return position;
}

void QThumbViewerWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_relayoutTimer || m_relayoutTimer == 0) {
        QWidget::timerEvent(event);
        return;
    }
    const int count = int(m_items.size());
    // Rounds up to whole rows: 11 cells in five columns give 2 full rows and one more for the last
    // cell.
    const int rows = count / Columns + (count % Columns ? 1 : 0);
    resize(m_rowWidth, CellStepY * rows);
    // A timer from startTimer() repeats until it is killed. Clearing the flag as well lets the
    // next addition start a new one.
    killTimer(m_relayoutTimer);
    m_relayoutTimer = 0;
    m_relayoutPending = false;
}

// An index out of range means the last cell, unlike in GetItem, where it means none.
void QThumbViewerWidget::DeleteItem(int index)
{
    if (m_items.empty())
        return;
    if (index < 0 || index >= int(m_items.size()))
        index = int(m_items.size()) - 1;
    QPictureNode* cell = m_items[size_t(index)];
    // The cell leaves the list before it is closed and deleted, so nothing run by close() can find
    // it there.
    m_items.erase(m_items.begin() + index);
    cell->close();
    delete cell;
    placeFrom(index);
    update();
}

void QThumbViewerWidget::ClearItems()
{
    for (QPictureNode* cell : m_items)
        delete cell;
    m_items.clear();
    update();
}

QPictureNode* QThumbViewerWidget::GetItem(int index) const
{
    if (index < 0 || index >= int(m_items.size()))
        return nullptr;
    return m_items[size_t(index)];
}

// Null means either no such cell or a cell that holds no data.
void* QThumbViewerWidget::GetItemData(int index) const
{
    QPictureNode* cell = GetItem(index);
    return cell ? cell->GetData() : nullptr;
}

void QThumbViewerWidget::SetItemCheck(int index, bool checked)
{
    if (QPictureNode* cell = GetItem(index))
        cell->SetCheck(checked);
}

void QThumbViewerWidget::OnItemCheckChanged(void* object, bool state)
{
    // Indexes shift with insertions and deletions, so the cell is found by its address. The cast
    // must go back to QPictureNode, the type that was turned into void* when the signal was sent.
    // A cell not in the list is reported as -1, which the viewer's slot ignores.
    const auto it = std::find(m_items.begin(), m_items.end(), static_cast<QPictureNode*>(object));
    const int index = it == m_items.end() ? -1 : int(it - m_items.begin());
    emit itemCheckChanged(index, state);
}

// ---- QPagedThumbViewer ----

void Ui_QPagedThumbViewer::setupUi(QWidget* QPagedThumbViewer)
{
    if (QPagedThumbViewer->objectName().isEmpty())
        QPagedThumbViewer->setObjectName(QStringLiteral("QPagedThumbViewer"));
    QPagedThumbViewer->resize(593, 423);
    QPagedThumbViewer->setWindowTitle(QStringLiteral("Form"));
    gridLayout = new QGridLayout(QPagedThumbViewer);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addItem(new QSpacerItem(13, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_checkAll = new QCheckBox(QPagedThumbViewer);
    m_checkAll->setObjectName(QStringLiteral("m_checkAll"));
    m_checkAll->setText(QStringLiteral("Check All"));
    horizontalLayout->addWidget(m_checkAll);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnPrevious = new QPushButton(QPagedThumbViewer);
    m_btnPrevious->setObjectName(QStringLiteral("m_btnPrevious"));
    m_btnPrevious->setText(QStringLiteral("<<"));
    horizontalLayout->addWidget(m_btnPrevious);
    label = new QLabel(QPagedThumbViewer);
    label->setObjectName(QStringLiteral("label"));
    label->setText(QStringLiteral("1000/2000"));
    horizontalLayout->addWidget(label);
    m_btnNext = new QPushButton(QPagedThumbViewer);
    m_btnNext->setObjectName(QStringLiteral("m_btnNext"));
    m_btnNext->setText(QStringLiteral(">>"));
    horizontalLayout->addWidget(m_btnNext);
    horizontalLayout->addItem(new QSpacerItem(13, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_edtPage = new QLineEdit(QPagedThumbViewer);
    m_edtPage->setObjectName(QStringLiteral("m_edtPage"));
    horizontalLayout->addWidget(m_edtPage);
    horizontalLayout->addItem(new QSpacerItem(13, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnGo = new QPushButton(QPagedThumbViewer);
    m_btnGo->setObjectName(QStringLiteral("m_btnGo"));
    m_btnGo->setText(QStringLiteral("go"));
    horizontalLayout->addWidget(m_btnGo);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);
    gridLayout->addLayout(verticalLayout, 0, 0, 1, 1);
}

QPagedThumbViewer::QPagedThumbViewer(QWidget* parent) : QWidget(parent, Qt::WindowFlags()), ui(new Ui_QPagedThumbViewer)
{
    ui->setupUi(this);
    // The cursor starts as end(), a valid iterator that stands for no item. iteratorAt uses it
    // only when m_cursorIndex lies within the list.
    m_cursor = m_items.end();

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background-color:rgb(255,255,255);}"));
    m_grid = new QThumbViewerWidget();
    m_grid->setStyleSheet(QStringLiteral("background-color:rgb(255,255,255);"));
    // The grid sets its own width in FitWidth and its height in timerEvent; a resizable scroll
    // area would override both.
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_grid);
    // Five columns fit the viewport's width, whatever the vertical bar takes.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched rather than this widget, because a vertical bar that appears or goes
    // changes the viewport's width while the viewer keeps its size.
    m_scroll->viewport()->installEventFilter(this);
    // Index 0 puts the scroll area above the row of page controls that setupUi added.
    ui->verticalLayout->insertWidget(0, m_scroll);

    // Page numbers 1 to 999.
    ui->m_edtPage->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[1-9][0-9]{0,2}"), Qt::CaseSensitive), ui->m_edtPage));

    connect(m_grid, SIGNAL(itemCheckChanged(int, bool)), this, SLOT(OnCheckChange(int, bool)));
    connect(ui->m_btnPrevious, SIGNAL(clicked()), this, SLOT(OnBtnPrevious()));
    connect(ui->m_btnNext, SIGNAL(clicked()), this, SLOT(OnBtnNext()));
    connect(ui->m_btnGo, SIGNAL(clicked()), this, SLOT(OnBtnGo()));
    // clicked() again, so that SetCheckAll and Reset can change the box without running over the
    // whole list.
    connect(ui->m_checkAll, SIGNAL(clicked()), this, SLOT(OnCheckAllChange()));
}

bool QPagedThumbViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scroll && m_grid && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        m_grid->FitWidth(m_scroll->viewport()->width());
    // The event is only observed here and goes on to the viewport.
    return QWidget::eventFilter(watched, event);
}

QPagedThumbViewer::~QPagedThumbViewer()
{
    delete m_grid;  // the scroll area would delete it too; taking it first keeps one owner
    m_grid = nullptr;
    delete m_scroll;
    m_scroll = nullptr;
    // The grid's cells hold pointers to these records, so the list is emptied only after the grid
    // has gone.
    m_items.clear();
    delete ui;
}

// Finds an item by walking from the nearest known position, and leaves the cursor there. With 1000
// items, the cursor at 500 and index 502 wanted, the front is 502 steps away, the back 497 and the
// cursor 2. An index out of range gives end() and leaves the cursor as it was. Whatever changes
// the list must reset or move the cursor and its index together.
QPagedThumbViewer::ItemList::iterator QPagedThumbViewer::iteratorAt(int index)
{
    const int count = int(m_items.size());
    if (index < 0 || index >= count)
        return m_items.end();
    // Start from whichever of the front, the back and the cursor is nearest.
    int from = 0;
    auto it = m_items.begin();
    int best = index;
    if (count - 1 - index < best) {
        best = count - 1 - index;
        from = count - 1;
        it = std::prev(m_items.end());
    }
    if (m_cursorIndex >= 0 && m_cursorIndex < count && std::abs(index - m_cursorIndex) < best) {
        from = m_cursorIndex;
        it = m_cursor;
    }
    // The distance may be negative; a list iterator can walk backwards too.
    std::advance(it, index - from);
    m_cursorIndex = index;
    m_cursor = it;
    return it;
}

// Null for an index out of range. The record's address stays good until that item is deleted or
// the list is cleared.
ThumbItemRecord* QPagedThumbViewer::GetItem(int index)
{
    const auto it = iteratorAt(index);
    return it == m_items.end() ? nullptr : &*it;
}

// A part-filled page counts as one: PageSize + 1 items make 2 pages, and no items make none.
int QPagedThumbViewer::pageCount() const
{
    const int count = int(m_items.size());
    return count / PageSize + (count % PageSize ? 1 : 0);
}

// Zero-based, as m_page is. Exactly 2 * PageSize items give 1; an empty list gives -1, which makes
// OnBtnNext stop at once.
int QPagedThumbViewer::lastPage() const
{
    const int count = int(m_items.size());
    return count / PageSize - (count % PageSize == 0 ? 1 : 0);
}

bool QPagedThumbViewer::onCurrentPage(int index) const
{
    return index >= m_page * PageSize && index <= m_page * PageSize + PageSize - 1;
}

int QPagedThumbViewer::AddItem(const char* imagePath, const char* caption, bool checked, void* data, int position)
{
    const int count = int(m_items.size());
    const bool append = position < 0 || position >= count;
    const int result = append ? count : position;
    const auto before = append ? m_items.end() : iteratorAt(position);
    auto it = m_items.insert(before, ThumbItemRecord{imagePath ? imagePath : "", caption ? caption : "", checked, data});
    // Tells a fillPage that is waiting in its event loop that the list has changed under it.
    ++m_generation;
    // The insertion shifted the indexes from here on, so the old cursor could name the wrong item.
    // The new item's place is known without a walk.
    m_cursorIndex = result;
    m_cursor = it;

    if (onCurrentPage(result)) {
        ThumbItemRecord* record = &*it;
        if (append) {
            if (m_grid->GetItemCount() < PageSize)
                m_grid->AddItem(record->imagePath.c_str(), record->caption.c_str(), record->checked, record, -1);
        } else {
            // A full page gives up its last cell first, so the grid does not go over PageSize.
            // Only the cell goes; its record stays in the list and now falls on the next page.
            if (m_grid->GetItemCount() >= PageSize)
                m_grid->DeleteItem(PageSize - 1);
            m_grid->AddItem(record->imagePath.c_str(), record->caption.c_str(), record->checked, record,
                            result % PageSize);
        }
    }
    InitRef(checked);
    redrawPageLine();
    return result;
}

void QPagedThumbViewer::ClearItems()
{
    ResetRef();
    // The cells go before the records they point to.
    m_grid->ClearItems();
    m_items.clear();
    ++m_generation;
    m_cursorIndex = -1;
    m_cursor = m_items.end();
    redrawPageLine();
}

void QPagedThumbViewer::Reset()
{
    // Setting the state does not emit clicked(), so OnCheckAllChange does not run over items about
    // to be removed.
    ui->m_checkAll->setCheckState(Qt::Unchecked);
    ClearItems();
}

// The record is changed wherever the item is, the cell only when its page is shown; other pages
// read the record when fillPage builds them. An unknown index is ignored.
void QPagedThumbViewer::SetItemCheck(int index, bool checked)
{
    const auto it = iteratorAt(index);
    if (it == m_items.end())
        return;
    it->checked = checked;
    if (onCurrentPage(index))
        m_grid->SetItemCheck(index % PageSize, checked);
}

// Shows a state without telling anyone. Setting the partial state also turns the box tristate,
// which OnCheckAllChange has to allow for.
void QPagedThumbViewer::SetCheckAll(Qt::CheckState state)
{
    const QSignalBlocker quiet(ui->m_checkAll);
    ui->m_checkAll->setCheckState(state);
}

void QPagedThumbViewer::DeleteItem(int index)
{
    if (m_items.empty())
        return;
    if (index < 0 || index >= int(m_items.size()))
        index = int(m_items.size()) - 1;
    auto it = iteratorAt(index);
    bool checked = it->checked;
    // Counted out before the erase, while the record's state can still be read.
    DelRef(checked);
    m_items.erase(it);
    ++m_generation;
    // The cursor may stand on the erased item, and later indexes have moved down, so it is dropped
    // altogether.
    m_cursorIndex = -1;
    m_cursor = m_items.end();

    if (onCurrentPage(index)) {
        m_grid->DeleteItem(index % PageSize);
        // The list index that belongs in the freed last cell. If page 0 was full, PageSize - 1
        // cells remain, and that index now holds what was the next page's first record. At the end
        // of the list GetItem gives null and the cell stays empty.
        const int next = m_page * PageSize + m_grid->GetItemCount();
        if (m_grid->GetItemCount() < PageSize) {
            if (ThumbItemRecord* record = GetItem(next))
                m_grid->AddItem(record->imagePath.c_str(), record->caption.c_str(), record->checked, record, -1);
        }
    }
    const int pageBefore = m_page;
    redrawPageLine();
    // The last page emptied: show the page the line now names.
    if (m_page != pageBefore)
        fillPage();
}

void QPagedThumbViewer::ResetRef()
{
    m_checkedCount = 0;
    m_uncheckedCount = 0;
}

void QPagedThumbViewer::InitRef(bool& checked)
{
    if (checked)
        ++m_checkedCount;
    else
        ++m_uncheckedCount;
}

// The counts never wrap below zero, whatever order callers use.
void QPagedThumbViewer::DelRef(bool& checked)
{
    quint64& count = checked ? m_checkedCount : m_uncheckedCount;
    if (count > 0)
        --count;
}

// Takes the new state of an item whose state has just flipped: one more in that count, one fewer
// in the other.
void QPagedThumbViewer::MoveRef(bool& checked)
{
    quint64& up = checked ? m_checkedCount : m_uncheckedCount;
    quint64& down = checked ? m_uncheckedCount : m_checkedCount;
    ++up;
    if (down > 0)
        --down;
}

// With 3 items checked, unticking one leaves 2 checked and 1 unchecked, hence partial. Two zero
// counts read as checked.
Qt::CheckState QPagedThumbViewer::GetRef()
{
    if (m_uncheckedCount == 0)
        return Qt::Checked;
    if (m_checkedCount != 0)
        return Qt::PartiallyChecked;
    return Qt::Unchecked;
}

// The index is that of a cell on the shown page. The record comes through the cell's data pointer,
// and the list index is worked out only for the last signal.
void QPagedThumbViewer::OnCheckChange(int index, bool check)
{
    if (index < 0)
        return;
    auto* record = static_cast<ThumbItemRecord*>(m_grid->GetItemData(index));
    if (!record)
        return;
    record->checked = check;
    MoveRef(check);
    // The counts must be moved first, as GetRef reads them.
    SetCheckAll(GetRef());
    emit checkChanged(record);
    emit onItemcheckchanged(m_page * PageSize + index, check);
}

void QPagedThumbViewer::OnCheckAllChange()
{
    // The box has already moved on by the click; a tristate box goes from
    // unchecked to partial, which still means "tick everything".
    const bool checked = ui->m_checkAll->checkState() != Qt::Unchecked;
    SetCheckAll(checked ? Qt::Checked : Qt::Unchecked);
    // Every item gets the same state, so the counts are built afresh instead of moved one by one.
    ResetRef();
    for (ThumbItemRecord& record : m_items) {
        record.checked = checked;
        InitRef(record.checked);
    }
    // Only the shown page has cells to update. The signals follow once records, counts and cells
    // agree, so a listener reads the final state.
    const int cells = m_grid->GetItemCount();
    for (int i = 0; i < cells; ++i)
        m_grid->SetItemCheck(i, checked);
    emit checkAllChanged(checked);
    emit Select_Table_Item_All(checked);
}

void QPagedThumbViewer::OnBtnPrevious()
{
    if (m_page <= 0)
        return;
    --m_page;
    // The line is redrawn before the fill, because fillPage lets events run and the new page
    // number should already show by then.
    redrawPageLine();
    fillPage();
}

void QPagedThumbViewer::OnBtnNext()
{
    if (m_page >= lastPage())
        return;
    ++m_page;
    redrawPageLine();
    fillPage();
}

void QPagedThumbViewer::OnBtnGo()
{
    bool ok = false;
    int n = ui->m_edtPage->text().toInt(&ok, 10);
    if (!ok)
        n = 0;
    if (n == m_page + 1)
        return;
    // The user's numbers start at 1. Text that is no number gives -1 here, which redrawPageLine
    // turns into the first page; with 3 pages, a 7 gives 6, which it brings back to 2, shown as
    // "3/3".
    m_page = n - 1;
    redrawPageLine();
    fillPage();
}

// Does more than draw: it first brings m_page into the list's range, so callers run it before they
// use m_page to fill the grid.
void QPagedThumbViewer::redrawPageLine()
{
    const int count = int(m_items.size());
    const int pages = pageCount();
    // For an empty list this gives -1, which the next check lifts to 0.
    if (m_page >= pages)
        m_page = count / PageSize - (count % PageSize == 0 ? 1 : 0);
    if (m_page <= 0)
        m_page = 0;
    // An empty list has no page to be on: "0/0", not "1/0".
    const int shown = pages == 0 ? 0 : m_page + 1;
    ui->m_edtPage->setText(QString::asprintf("%d", shown));
    ui->label->setText(QString::asprintf("%d/%d", shown, pages));
}

// Rebuilds the grid from the records of m_page, which redrawPageLine must have brought into range.
// It may return with the page part-filled when an event handled on the way changed the list, the
// page or the viewer itself.
void QPagedThumbViewer::fillPage()
{
    m_grid->ClearItems();
    const int first = m_page * PageSize;
    const int end = std::min(first + PageSize, int(m_items.size()));
    if (first >= end)
        return;
    const quint64 generation = m_generation;
    const int page = m_page;
    auto it = iteratorAt(first);
    QPointer<QPagedThumbViewer> alive(this);
    for (int i = first; i < end; ++i, ++it) {
        ThumbItemRecord* record = &*it;
        m_grid->AddItem(record->imagePath.c_str(), record->caption.c_str(), record->checked, record, -1);
        // Let the page fill visibly; what runs meanwhile may change the list
        // or the page, and then this fill is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // The order matters: once the viewer has been deleted, its members must not be read.
        // Leaving on a changed generation also comes before the iterator is advanced, since its
        // item may have been erased.
        if (!alive || m_generation != generation || m_page != page)
            return;
    }
}
