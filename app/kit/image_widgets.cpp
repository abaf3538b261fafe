// Implementation notes: no style sheets or layouts; every look comes from the
// picture files. A picture that cannot be loaded gives a null image, which
// sizes its widget to 0 x 0 and paints nothing.
#include "image_widgets.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>

#include <cmath>

namespace {

// The check box's place in pixels, measured from the header's left and top edges.
constexpr int kCheckBoxLeft = 10;
constexpr int kCheckBoxTop = 2;
constexpr int kCheckBoxSide = 15;
constexpr int kCheckBoxGap = 4;  // between the box and its section's title
constexpr int kCheckSection = 0;

std::unique_ptr<QImage> loadImage(const QString& path)
{
    return std::make_unique<QImage>(path);
}

// Must be called from the widget's own paintEvent, the only time Qt lets a painter open on a
// widget.
void paintBackground(QWidget* widget, const QImage* image)
{
    if (!image || image->isNull())
        return;
    QPainter painter(widget);
    painter.drawImage(0, 0, *image);
}

}  // namespace

// ---- QImageWidget ----

QImageWidget::QImageWidget(QWidget* parent) : QWidget(parent) {}

// Defined here, where QImage is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
QImageWidget::~QImageWidget() = default;

bool QImageWidget::SetImageBackgroud(QString path)
{
    m_background = loadImage(path);
    setFixedSize(m_background->width(), m_background->height());
    update();
    return true;
}

void QImageWidget::paintEvent(QPaintEvent*)
{
    paintBackground(this, m_background.get());
}

// ---- QImageDialog ----

QImageDialog::QImageDialog(QWidget* parent) : QDialog(parent) {}

QImageDialog::~QImageDialog() = default;

bool QImageDialog::SetImageBackgroud(QString path)
{
    m_background = loadImage(path);
    setFixedSize(m_background->width(), m_background->height());
    update();
    return true;
}

void QImageDialog::reject()
{
    if (!isWindow())
        return;
    QDialog::reject();
}

void QImageDialog::paintEvent(QPaintEvent*)
{
    paintBackground(this, m_background.get());
}

// ---- QImageButton ----

QImageButton::QImageButton(QWidget* parent) : QPushButton(parent) {}

QImageButton::~QImageButton() = default;

bool QImageButton::setBtnImage(QString path)
{
    m_strip = loadImage(path);
    // The button takes the size of one frame: a 320 x 30 strip gives an 80 x 30 button. paintEvent
    // uses this width as its step through the strip.
    resize(m_strip->width() / FrameCount, m_strip->height());
    update();
    return true;
}

void QImageButton::setState(int state)
{
    // An unchanged state costs no repaint, so the event handlers can call this freely.
    if (m_state == state)
        return;
    m_state = state;
    repaint();
}

void QImageButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setState(isEnabled() ? FramePressed : FrameDisabled);
    QPushButton::mousePressEvent(event);
}

// The frame is reset before the base class runs, because that emits clicked(): a slot that opens a
// modal dialog would otherwise leave the button drawn pressed. It goes back to normal even with
// the pointer still over it.
void QImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (!isEnabled())
            setState(FrameDisabled);
        else if (m_state == FramePressed)
            setState(FrameNormal);
    }
    QPushButton::mouseReleaseEvent(event);
}

void QImageButton::enterEvent(QEvent* event)
{
    setState(isEnabled() ? FrameHover : FrameDisabled);
    QPushButton::enterEvent(event);
}

void QImageButton::leaveEvent(QEvent* event)
{
    // A pressed button keeps its frame when the pointer leaves; the release clears it.
    if (!isEnabled())
        setState(FrameDisabled);
    else if (m_state == FrameHover)
        setState(FrameNormal);
    QPushButton::leaveEvent(event);
}

void QImageButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        setState(isEnabled() ? FrameNormal : FrameDisabled);
    QPushButton::changeEvent(event);
}

void QImageButton::paintEvent(QPaintEvent*)
{
    if (!m_strip || m_strip->isNull())
        return;
    const bool shifted = m_state == FrameHover || m_state == FramePressed || m_state == FrameDisabled;
    // Frame n starts n button widths into the strip. For an 80-pixel button the pressed frame (2)
    // gives 160, so the strip is drawn from x = -160 and the widget's edges clip the other frames.
    const int offset = shifted ? m_state * width() : 0;
    QPainter painter(this);
    painter.drawImage(-offset, 0, *m_strip);
}

// ---- QCheckHeaderView ----

QCheckHeaderView::QCheckHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // A title wider than its column is cut with an ellipsis, not at both ends.
    setTextElideMode(Qt::ElideRight);
}

// Does not emit checkChange, which is kept for clicks, so code that sets the box to match its rows
// is not called back.
void QCheckHeaderView::setCheckState(Qt::CheckState state)
{
    m_state = state;
    updateSection(kCheckSection);
}

void QCheckHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (logicalIndex != kCheckSection) {
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        return;
    }
    // The box's section: its title starts after the box, elided to what is left.
    QStyleOptionHeader header;
    // This fills in only what holds for the whole header; the section's rectangle, position and
    // text are set by hand below.
    initStyleOption(&header);
    header.rect = rect;
    header.section = logicalIndex;
    header.position = count() == 1 ? QStyleOptionHeader::OnlyOneSection : QStyleOptionHeader::Beginning;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &header, painter, this);
    // The title starts 10 + 15 + 4 = 29 pixels in. A section 100 pixels wide leaves 71 for the
    // label, and the text is elided to 67. In a section narrower than that the width would go
    // negative, so it is held at 0.
    const QRect label = rect.adjusted(kCheckBoxLeft + kCheckBoxSide + kCheckBoxGap, 0, 0, 0);
    header.rect = label;
    header.text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    header.text = header.fontMetrics.elidedText(header.text, Qt::ElideRight, std::max(label.width() - kCheckBoxGap, 0));
    header.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    style()->drawControl(QStyle::CE_HeaderLabel, &header, painter, this);
    painter->restore();
    int left = kCheckBoxLeft;
    // Adds the widths of the sections before the box's; with section 0 it adds nothing and left
    // stays 10.
    for (int i = 0; i < kCheckSection; ++i)
        left += sectionSize(i);
    QStyleOptionButton option;
    option.rect = QRect(left, kCheckBoxTop, kCheckBoxSide, kCheckBoxSide);
    // A partially checked state is drawn as an empty box.
    option.state = m_state == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    if (isEnabled())
        option.state |= QStyle::State_Enabled;
    style()->drawControl(QStyle::CE_CheckBox, &option, painter);
}

// A press anywhere in the section toggles the box, not only one on the box itself.
void QCheckHeaderView::mousePressEvent(QMouseEvent* event)
{
    const int x = int(std::lround(event->localPos().x()));
    // Past the last section visualIndexAt gives -1, which does not match.
    if (visualIndexAt(x) == kCheckSection) {
        m_state = m_state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        updateSection(kCheckSection);
        // Emitted after the state is stored, so a slot that reads checkState() sees the new value.
        emit checkChange(m_state == Qt::Checked);
    }
    QHeaderView::mousePressEvent(event);
}

void SetFittedText(QLabel* label, const QString& text)
{
    const int m = label->margin();
    // A negative indent means Qt picks it, and counts as 0 here. A contents width of 200 with
    // margin 2 and indent -1 leaves 196 pixels.
    const int room = label->contentsRect().width() - 2 * m - qMax(label->indent(), 0);
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, qMax(room, 0));
    label->setText(shown);
    // A text that fits clears the tooltip an earlier, longer one may have left.
    label->setToolTip(shown == text ? QString() : text);
}
