#pragma once
// A disk that stops answering while a window still holds it: its image file
// is cut to nothing (a descriptor already open on it then reads nothing) and
// written back, in place, when the object goes.
#include <QFile>
#include <QString>

class DiskCut {
public:
    DiskCut(const QString& image, const QString& keptCopy) : m_image(image), m_kept(keptCopy)
    {
        m_cut = QFile::copy(m_image, m_kept) && QFile::resize(m_image, 0);
    }
    ~DiskCut()
    {
        QFile back(m_kept), disk(m_image);
        if (back.open(QIODevice::ReadOnly) && disk.open(QIODevice::ReadWrite))
            for (QByteArray chunk; !(chunk = back.read(1 << 20)).isEmpty();)
                disk.write(chunk);
        QFile::remove(m_kept);
    }
    DiskCut(const DiskCut&) = delete;
    DiskCut& operator=(const DiskCut&) = delete;
    bool cut() const { return m_cut; }

private:
    QString m_image;
    QString m_kept;
    bool m_cut = false;
};
