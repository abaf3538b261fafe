#pragma once
// A disk that stops answering while a window still holds it: its image file
// is cut to nothing (a descriptor already open on it then reads nothing) and
// written back, in place, when the object goes.
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include "copy_out.h"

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

// Every file written below dir, sorted: after a copy from a cut disk, each is
// a file not recovered whole.
inline QStringList filesWrittenBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// The failure text a Recover from a cut disk gives: every copy failed at
// its first read, and the files are named in the order they were written.
inline QString cutDiskText(const QStringList& inCopyOrder)
{
    const int n = inCopyOrder.size();
    QString text = QStringLiteral("%1 of %1 files could not be recovered completely.\n"
                                  "Could not read all of \"%2\" from the disk: Input/output error\n"
                                  "Not recovered whole:")
                       .arg(n)
                       .arg(inCopyOrder.value(0));
    for (int i = 0; i < n && i < copyout::kNamedInText; ++i)
        text += QLatin1Char('\n') + inCopyOrder[i];
    if (n > copyout::kNamedInText)
        text += QStringLiteral("\n... and %1 more (all are listed in the details).").arg(n - copyout::kNamedInText);
    return text;
}
