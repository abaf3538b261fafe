#pragma once
// The picture preview (still pictures fitted into the control, animated GIF
// files played frame by frame) and the file-name search field.
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

class QLabel;
class QMovie;
class QPixmap;

enum tagPreviewImageStyle {
    PreviewStyleActualSize = 0,  // the control takes the picture's size
    PreviewStyleFit = 1,         // scaled to fit, aspect kept, centred
    PreviewStyleStretch = 2      // stretched over the control (any other value too)
};

class QPreviewImageCtrl : public QWidget {
    Q_OBJECT
public:
    // Largest picture decoded in full; bigger ones are decoded scaled down by
    // formats that can, refused by the others.
    static constexpr qint64 kMaxSourcePixels = 64LL * 1024 * 1024;
    // JPEG decodes at down to an eighth of each side, so it may claim more.
    static constexpr qint64 kMaxJpegPixels = 256LL * 1024 * 1024;
    // Longest side kept in memory: what the control can show, within bounds.
    static constexpr int kMinDecodedSide = 256;
    static constexpr int kMaxDecodedSide = 4096;

    explicit QPreviewImageCtrl(QWidget* parent = nullptr);
    ~QPreviewImageCtrl() override;

    void SetShowStyle(tagPreviewImageStyle style);
    tagPreviewImageStyle showStyle() const { return m_style; }
    void SetImage(QString path);
    static bool isDynamic(QString path);

    // Where a w x h picture is drawn in a W x H control under the fit style;
    // an empty rectangle when there is nothing to draw.
    static QRect FittedRect(QSize picture, QSize control);
    // The rectangle the current picture is drawn into under the current style.
    QRect drawRect() const;

    QString imagePath() const { return m_path; }
    bool isGif() const { return m_isGif; }
    bool hasPicture() const;
    QSize pictureSize() const;
    // The picture was present but could not be decoded: the placeholder shows.
    bool showsPlaceholder() const { return m_placeholder; }
    bool isAnimating() const { return m_timer.isActive(); }
    int currentFrame() const;
    int frameCount() const;
    QMovie* movie() const { return m_movie; }

    // Decodes a picture file within the size bounds above, never larger than
    // fits in `maxSide` on its longest side. A null image when the file cannot
    // be read or decoded; `damaged` tells a file that exists and was not
    // decoded apart from one that is missing or unreadable.
    static QImage ReadPicture(const QString& path, int maxSide, bool* damaged = nullptr);

public slots:
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    int decodeSide() const;

    // Identity of the file shown: the windows write each preview copy under
    // the found file's name, so one path may stand for another file later.
    struct FileStamp {
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const FileStamp& o) const
        {
            return size == o.size && mtimeNs == o.mtimeNs && inode == o.inode;
        }
    };
    static FileStamp stampOf(const QString& path);

    QPixmap* m_picture = nullptr;
    QString m_path;
    FileStamp m_stamp;
    QTimer m_timer;
    bool m_isGif = false;
    tagPreviewImageStyle m_style = PreviewStyleActualSize;
    QMovie* m_movie = nullptr;
    bool m_placeholder = false;
    bool m_scaledDown = false;  // decoded smaller than the file: reload when the control grows
    int m_decodedFor = 0;       // the longest side the current picture was decoded for
};

class Ui_lineedit {
public:
    QLineEdit* lineEdit = nullptr;
    QLabel* label = nullptr;

    void setupUi(QLineEdit* lineedit);
};

class lineedit : public QLineEdit {
    Q_OBJECT
public:
    explicit lineedit(QWidget* parent = nullptr);
    ~lineedit() override;

    void clearLine();
    // The field the user types in.
    QLineEdit* innerEdit() const { return ui->lineEdit; }
    QLabel* iconLabel() const { return ui->label; }

signals:
    void aaaa(QString text);

public slots:
    void OnTextchange(QString text);

private:
    Ui_lineedit* ui;
};
