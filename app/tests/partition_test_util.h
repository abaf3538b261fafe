/*
 * Finds widgets by position or model index and sends them synthetic mouse clicks through QTest, so
 * a page reacts as it would to a person. Clicks on views go to the viewport, at points worked out
 * from the view's own geometry. Modal dialogs block the clicking code inside their own event loop,
 * so ModalAnswers polls with a timer that keeps firing there and hands each new dialog to the next
 * queued handler.
 */
#pragma once
// Driving the partition-recovery pages as a user does: clicks on real
// buttons, rows and check boxes, and modal dialogs answered as they appear.
#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <utility>
#include <vector>

#include "image_widgets.h"

namespace kx::test {

inline QImageButton* buttonAt(QWidget* parent, QPoint pos)
{
    // findChildren searches the whole subtree while pos() is relative to a button's own parent, so
    // a nested button could match by coordinates; the parent check rules that out.
    for (QImageButton* b : parent->findChildren<QImageButton*>())
        if (b->pos() == pos && b->parentWidget() == parent)
            return b;
    return nullptr;
}

inline void clickIndex(QAbstractItemView* view, const QModelIndex& index, bool twice = false)
{
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    if (twice)
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

inline QModelIndex itemIndex(QTreeWidget* tree, QTreeWidgetItem* item)
{
    if (!item)
        return {};
    if (!item->parent())
        return tree->model()->index(tree->indexOfTopLevelItem(item), 0);
    // Rows count within the parent, so the recursion builds the parent's index first: the second
    // child of the first top-level item becomes index(1, 0, index(0, 0)).
    return tree->model()->index(item->parent()->indexOfChild(item), 0, itemIndex(tree, item->parent()));
}

// A click on the item's check box, where the style draws it.
inline void clickCheck(QAbstractItemView* view, const QModelIndex& index)
{
    view->scrollTo(index);
    QStyleOptionViewItem opt;
    opt.initFrom(view->viewport());
    opt.rect = view->visualRect(index);
    // The style places the indicator according to these features, so they have to mirror what the
    // item shows.
    opt.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = index.data().toString();
    opt.showDecorationSelected = false;
    if (!index.data(Qt::DecorationRole).isNull()) {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    }
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

// Answers modal dialogs in order: each handler gets the next new modal widget.
class ModalAnswers : public QObject {
public:
    explicit ModalAnswers(std::vector<std::function<void(QWidget*)>> handlers) : m_handlers(std::move(handlers))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(5);
    }
    int answered() const { return m_next; }
    void setSkipProgress(bool skip) { m_skipProgress = skip; }

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        // A dialog that stays active is polled every 5 ms; comparing with m_last stops it using up
        // further handlers.
        if (!w || w == m_last || m_next >= m_handlers.size())
            return;
        // The copy progress dialog stays up for the whole copy: not an answer.
        if (m_skipProgress && w->inherits("QProgressBarDlg"))
            return;
        m_last = w;
        auto handler = m_handlers[m_next++];
        // Deferred so that poll() returns before the handler runs; with w as context, the call is
        // dropped if the dialog is destroyed first.
        QTimer::singleShot(0, w, [handler, w] { handler(w); });
    }
    std::vector<std::function<void(QWidget*)>> m_handlers;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    size_t m_next = 0;
    bool m_skipProgress = true;
};

inline std::function<void(QWidget*)> rejectIt()
{
    return [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w))
            d->done(0);
    };
}

}  // namespace kx::test
