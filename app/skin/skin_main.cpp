// Draws every picture of the skin table into an output folder:
//   kx-skin-gen OUTPUT_FOLDER
// Runs under the offscreen platform at build time; a picture that cannot be
// written fails the build.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "skin.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kx-skin-gen OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    int failures = 0;
    for (const skin::Row& row : skin::table()) {
        const QString path = out.filePath(QString::fromUtf8(row.path));
        QDir().mkpath(QFileInfo(path).absolutePath());
        const size_t before = skin::overflowList().size();
        const QImage image = skin::render(row);
        for (size_t i = before; i < skin::overflowList().size(); ++i) {
            const skin::Overflow& o = skin::overflowList()[i];
            std::fprintf(stderr, "kx-skin-gen: %s: \"%s\" needs %dx%d, has %dx%d\n", row.path, qPrintable(o.text),
                         o.needed.width(), o.needed.height(), o.box.width(), o.box.height());
            ++failures;
        }
        if (image.isNull() || !image.save(path, "PNG")) {
            std::fprintf(stderr, "kx-skin-gen: cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
