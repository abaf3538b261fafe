/*
 * Turns file facts into what is shown to the user: size texts, type icons, cleaned names, a
 * picture check and a failure box. The icons and the box find their images through res; otherwise
 * the functions stand alone.
 */
#include "raw_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPixmap>

#include <memory>

#include "data_util.h"
#include "kx/text.h"

namespace raw {
namespace {

constexpr uint64_t kThousand = 1000;
constexpr uint64_t kKbLimit = 999999;
constexpr uint64_t kMbLimitK = 999999;
constexpr float kPerMb = 1000.0f;
constexpr float kPerGb = 1000000.0f;

}  // namespace

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

QString sizeText(uint64_t bytes)
{
    // Whole kilobytes, remainder dropped: 999,999 bytes show as 999KB, 1,000,000 as 1.00MB and
    // 1,000,000,000 as 1.00GB.
    const uint64_t k = bytes / kThousand;
    if (bytes <= kKbLimit)
        return QStringLiteral("%1KB").arg(k);
    if (k <= kMbLimitK)
        return QStringLiteral("%1MB").arg(static_cast<double>(static_cast<float>(k) / kPerMb), 0, 'f', 2);
    return QStringLiteral("%1GB").arg(static_cast<double>(static_cast<float>(k) / kPerGb), 0, 'f', 2);
}

QIcon iconForType(const QString& type)
{
    static QMimeDatabase db;
    // The lookup needs a file name, so a dummy one is built around the type; only its extension
    // counts and no file is opened.
    const QMimeType mime = db.mimeTypeForFile(QStringLiteral("x.") + type, QMimeDatabase::MatchExtension);
    const QIcon fallback(res("/image/pic_all_files.png"));
    if (!mime.isValid() || mime.isDefault())
        return fallback;
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
}

QString safeName(const QString& name)
{
    return QString::fromStdString(kx::sanitizeComponent(name.toStdString()));
}

bool isPicture(const QString& path)
{
    QImageReader reader(path);
    // Asking for the size usually avoids decoding the image. If the reader cannot tell, the pixmap
    // below loads it in full. Either way a picture under 2 by 2 pixels is rejected.
    const QSize size = reader.size();
    if (size.isValid())
        return size.width() >= 2 && size.height() >= 2 && reader.canRead();
    const QPixmap pixmap(path);
    return !pixmap.isNull() && pixmap.width() >= 2 && pixmap.height() >= 2;
}

void tellFailure(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), text, QMessageBox::Ok, parent);
    box.setIconPixmap(QPixmap(res("/image/message_warn.png")));
    box.exec();
}

}  // namespace raw
