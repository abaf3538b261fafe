#pragma once
// Skinned base widgets: a background picture that fixes the size, a button
// drawn from a four-frame strip (normal, hover, pressed, disabled), and a
// header with a check box in its first section.
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QWidget>

#include <memory>

class QImage;
class QLabel;

// Shows a text in a one-line label; one that would be cut is elided at the
// right and the whole text becomes the label's tooltip.
void SetFittedText(QLabel* label, const QString& text);

class QImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit QImageWidget(QWidget* parent = nullptr);
    ~QImageWidget() override;

    bool SetImageBackgroud(QString path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QImage> m_background;
};

class QImageDialog : public QDialog {
    Q_OBJECT
public:
    explicit QImageDialog(QWidget* parent = nullptr);
    ~QImageDialog() override;

    bool SetImageBackgroud(QString path);

public slots:
    // A dialog made a plain child widget of a window (a page) has nothing to
    // return to: hiding it would leave the window blank, so it ignores reject.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QImage> m_background;
};

class QImageButton : public QPushButton {
    Q_OBJECT
public:
    enum Frame { FrameNormal = 0, FrameHover = 1, FramePressed = 2, FrameDisabled = 3, FrameCount = 4 };

    explicit QImageButton(QWidget* parent = nullptr);
    ~QImageButton() override;

    bool setBtnImage(QString path);
    int frameState() const { return m_state; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setState(int state);

    std::unique_ptr<QImage> m_strip;
    int m_state = FrameNormal;
};

class QCheckHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit QCheckHeaderView(QWidget* parent = nullptr);

    void setCheckState(Qt::CheckState state);
    Qt::CheckState checkState() const { return m_state; }

signals:
    void checkChange(bool checkAll);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    Qt::CheckState m_state = Qt::Unchecked;
};
