// Implementation notes: pictures come from disks and damaged finds, so a
// picture's header is never trusted for an allocation. The reader decodes at
// most what the control can show (formats that decode scaled, such as JPEG,
// never build the full picture), refuses pictures whose header claims more
// than kMaxSourcePixels (kMaxJpegPixels for JPEG, which scales while
// decoding), and treats a JPEG without its end marker as damaged (libjpeg
// would pad it grey and call it good). A file that exists but does not decode
// shows the damaged-file placeholder; a missing or unreadable one shows
// nothing. GIF frames step on the frame timer; a frame delay of 0 would spin,
// so it counts as 100 ms.
#include "preview_widgets.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QRegExpValidator>
#include <QResizeEvent>

#include <algorithm>

#include <sys/stat.h>

#include "data_util.h"

namespace {

constexpr int kZeroDelayFrameMs = 100;
// Bytes at a JPEG's end searched for its end marker: cameras append a little
// data after it, and entropy-coded data never holds FF D9.
constexpr qint64 kJpegTailBytes = 16 * 1024;

bool jpegHasEnd(QFile& file)
{
    const qint64 size = file.size();
    const qint64 tail = std::min(size, kJpegTailBytes);
    if (tail < 2 || !file.seek(size - tail))
        return false;
    const QByteArray bytes = file.read(tail);
    return bytes.contains(QByteArray("\xFF\xD9", 2));
}

QString placeholderPath()
{
    return QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/FileCorrupt.png");
}

}  // namespace

// ---- QPreviewImageCtrl ----

QPreviewImageCtrl::QPreviewImageCtrl(QWidget* parent) : QWidget(parent)
{
    connect(&m_timer, SIGNAL(timeout()), this, SLOT(OnTimer()));
}

QPreviewImageCtrl::~QPreviewImageCtrl()
{
    m_timer.stop();
    delete m_picture;
    m_picture = nullptr;
    delete m_movie;
    m_movie = nullptr;
}

void QPreviewImageCtrl::SetShowStyle(tagPreviewImageStyle style)
{
    m_style = style;
}

bool QPreviewImageCtrl::isDynamic(QString path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(6);
    return head == "GIF87a" || head == "GIF89a";
}

QPreviewImageCtrl::FileStamp QPreviewImageCtrl::stampOf(const QString& path)
{
    FileStamp stamp;
    struct stat st;
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0) {
        stamp.size = qint64(st.st_size);
        stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        stamp.inode = quint64(st.st_ino);
    }
    return stamp;
}

void QPreviewImageCtrl::SetImage(QString path)
{
    // The same file again changes nothing (an animation runs on); the same
    // path holding another file since is shown anew.
    const FileStamp stamp = stampOf(path);
    if (path == m_path && stamp == m_stamp)
        return;
    m_stamp = stamp;
    if (m_timer.isActive())
        m_timer.stop();
    m_isGif = isDynamic(path);
    m_path = path;
    load();
    repaint();
}

int QPreviewImageCtrl::decodeSide() const
{
    const int side = 2 * std::max(width(), height());
    return std::clamp(side, kMinDecodedSide, kMaxDecodedSide);
}

QImage QPreviewImageCtrl::ReadPicture(const QString& path, int maxSide, bool* damaged)
{
    if (damaged)
        *damaged = false;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QImage();
    auto refuse = [damaged] {
        if (damaged)
            *damaged = true;
        return QImage();
    };
    if (file.size() == 0)
        return refuse();
    QImageReader reader(&file);
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty())
        return refuse();
    if (format == "jpeg" || format == "jpg") {
        if (!jpegHasEnd(file) || !file.seek(0))
            return refuse();
        reader.setDevice(nullptr);
        reader.setDevice(&file);
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse();
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    const bool scalesWhileDecoding = format == "jpeg" || format == "jpg";
    if (pixels > (scalesWhileDecoding ? kMaxJpegPixels : kMaxSourcePixels))
        return refuse();
    maxSide = std::clamp(maxSide, 1, kMaxDecodedSide);
    const QSize fitted = size.scaled(QSize(maxSide, maxSide), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const bool shrink = size.width() > maxSide || size.height() > maxSide;
    if (shrink && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitted);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return refuse();
    if (image.width() > maxSide || image.height() > maxSide)
        image = image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void QPreviewImageCtrl::load()
{
    delete m_picture;
    m_picture = nullptr;
    m_placeholder = false;
    m_scaledDown = false;
    m_decodedFor = 0;

    if (m_isGif) {
        delete m_movie;
        m_movie = nullptr;
        // The header's size decides before any frame is decoded.
        QImageReader probe(m_path);
        const QSize size = probe.size();
        if (size.isValid() && !size.isEmpty() &&
            qint64(size.width()) * qint64(size.height()) <= kMaxSourcePixels) {
            m_movie = new QMovie(m_path, QByteArray(), this);
            m_movie->setCacheMode(QMovie::CacheNone);
            if (m_movie->isValid() && m_movie->jumpToFrame(0) && !m_movie->currentPixmap().isNull()) {
                m_picture = new QPixmap(m_movie->currentPixmap());
                return;
            }
            delete m_movie;
            m_movie = nullptr;
        }
        m_isGif = false;
        m_placeholder = true;
        m_picture = new QPixmap(QPixmap::fromImage(ReadPicture(placeholderPath(), kMaxDecodedSide)));
        return;
    }

    bool damaged = false;
    const int side = decodeSide();
    QImage image = ReadPicture(m_path, side, &damaged);
    if (image.isNull() && damaged) {
        m_placeholder = true;
        image = ReadPicture(placeholderPath(), kMaxDecodedSide);
    } else if (!image.isNull()) {
        QImageReader header(m_path);
        const QSize full = header.size();
        m_scaledDown = full.isValid() && (full.width() > image.width() || full.height() > image.height());
        m_decodedFor = side;
    }
    m_picture = new QPixmap(QPixmap::fromImage(image));
}

bool QPreviewImageCtrl::hasPicture() const
{
    return m_picture && !m_picture->isNull();
}

QSize QPreviewImageCtrl::pictureSize() const
{
    return hasPicture() ? m_picture->size() : QSize();
}

int QPreviewImageCtrl::currentFrame() const
{
    return m_movie ? m_movie->currentFrameNumber() : -1;
}

int QPreviewImageCtrl::frameCount() const
{
    return m_movie ? m_movie->frameCount() : 0;
}

QRect QPreviewImageCtrl::FittedRect(QSize picture, QSize control)
{
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    const qint64 W = control.width();
    const qint64 H = control.height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return QRect();
    if (double(h) * double(W) / (double(w) * double(H)) >= 1.0) {
        const qint64 drawnW = w * H / h;
        return QRect(int((W - drawnW) / 2), 0, int(drawnW), int(H));
    }
    const qint64 drawnH = h * W / w;
    return QRect(0, int((H - drawnH) / 2), int(W), int(drawnH));
}

QRect QPreviewImageCtrl::drawRect() const
{
    if (!hasPicture())
        return QRect();
    switch (m_style) {
    case PreviewStyleActualSize:
        return rect();
    case PreviewStyleFit:
        return FittedRect(m_picture->size(), size());
    default:
        return rect();
    }
}

void QPreviewImageCtrl::paintEvent(QPaintEvent*)
{
    if (hasPicture()) {
        if (m_style == PreviewStyleActualSize && size() != m_picture->size())
            resize(m_picture->size());
        const QRect target = drawRect();
        if (!target.isEmpty()) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(target, *m_picture);
        }
    }
    if (m_isGif && !m_timer.isActive())
        m_timer.start(0);
}

void QPreviewImageCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A picture decoded small for a small control is read again when the
    // control grows past what it was decoded for.
    if (m_scaledDown && !m_isGif && decodeSide() > m_decodedFor) {
        load();
        update();
    }
}

void QPreviewImageCtrl::OnTimer()
{
    if (!m_isGif || !m_movie)
        return;
    m_timer.stop();
    if (m_movie->frameCount() == 1)
        return;
    int delay = m_movie->nextFrameDelay();
    if (delay <= 0)
        delay = kZeroDelayFrameMs;
    m_timer.start(delay);
    if (!m_movie->jumpToFrame(m_movie->currentFrameNumber() + 1))
        m_movie->jumpToFrame(0);
    delete m_picture;
    m_picture = new QPixmap(m_movie->currentPixmap());
    repaint();
}

// ---- lineedit ----

void Ui_lineedit::setupUi(QLineEdit* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("lineedit"));
    form->resize(200, 21);
    form->setWindowTitle(QStringLiteral("Form"));
    lineEdit = new QLineEdit(form);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setGeometry(QRect(-2, 0, 202, 21));
    label = new QLabel(form);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(QRect(8, 3, 61, 16));
    label->setText(QStringLiteral("TextLabel"));
}

lineedit::lineedit(QWidget* parent) : QLineEdit(parent), ui(new Ui_lineedit)
{
    ui->setupUi(this);
    ui->label->setPixmap(QPixmap(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/Search_btn_lineEdit.png")));
    // The icon only shows; clicks go through to the field under it.
    ui->label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Focus reaching the field (Tab, a window's setFocus) goes to the edit the
    // user sees, never to the one under it.
    setFocusProxy(ui->lineEdit);
    ui->lineEdit->setTextMargins(28, 0, 0, 0);
    ui->lineEdit->setPlaceholderText(QStringLiteral("Search file name"));
    ui->lineEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9a-zA-Z._-]+$"), Qt::CaseSensitive),
                                                    ui->lineEdit));
    connect(ui->lineEdit, SIGNAL(textChanged(QString)), this, SLOT(OnTextchange(QString)));
}

lineedit::~lineedit()
{
    delete ui;
}

void lineedit::OnTextchange(QString text)
{
    emit aaaa(text);
}

void lineedit::clearLine()
{
    ui->lineEdit->clear();
}
