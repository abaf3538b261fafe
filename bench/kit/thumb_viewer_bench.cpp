// Benchmark program (not a test): fills a QPagedThumbViewer with N item
// records, then jumps to the last page, and prints the times, the heap bytes
// per record and the number of cells alive.
//   kx-thumb-bench [N]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "thumb_viewer.h"

namespace {

// Heap bytes in use; under AddressSanitizer, whose allocator glibc does not
// see, the resident size stands in.
long long heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    const long long heap = static_cast<long long>(info.uordblks + info.hblkhd);
    if (heap > 0)
        return heap;
    long long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4096;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QByteArray path = dir.filePath("thumb.png").toUtf8();
    picture.save(QString::fromUtf8(path));

    QPagedThumbViewer viewer;
    viewer.resize(620, 480);
    viewer.show();
    app.processEvents();

    const long long heapBefore = heapInUse();
    long long heapPageFull = heapBefore;
    const int firstPage = qMin(count, int(QPagedThumbViewer::PageSize));
    QElapsedTimer timer;
    timer.start();
    char caption[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(caption, sizeof caption, "IMG_%06d.jpg", i);
        viewer.AddItem(path.constData(), caption, (i % 3) == 0, nullptr, -1);
        if (i + 1 == firstPage)
            heapPageFull = heapInUse();
    }
    const qint64 addMs = timer.elapsed();
    app.processEvents();
    const long long heapAfter = heapInUse();

    // The page field takes at most 999; the rest of the way is ">>".
    timer.restart();
    const int pages = viewer.pageCount();
    viewer.pageEdit()->setText(QString::number(qMin(pages, 999)));
    viewer.goButton()->click();
    while (viewer.currentPage() + 1 < pages)
        viewer.nextButton()->click();
    const qint64 pageMs = timer.elapsed();

    std::printf("records            %d\n", count);
    std::printf("add all            %lld ms (%.2f us per record)\n", static_cast<long long>(addMs),
                count ? addMs * 1000.0 / count : 0.0);
    std::printf("heap first page    %.1f KiB for %d records with their cells\n",
                double(heapPageFull - heapBefore) / 1024.0, firstPage);
    std::printf("heap per record    %.1f bytes beyond the first page\n",
                count > firstPage ? double(heapAfter - heapPageFull) / (count - firstPage) : 0.0);
    std::printf("to the last page   %lld ms, page %d of %d\n", static_cast<long long>(pageMs),
                viewer.currentPage() + 1, pages);
    std::printf("cells alive        %d (grid), %d (widgets)\n", viewer.grid()->GetItemCount(),
                int(viewer.grid()->findChildren<QPictureNode*>().size()));
    std::printf("checked/unchecked  %llu/%llu\n", static_cast<unsigned long long>(viewer.checkedCount()),
                static_cast<unsigned long long>(viewer.uncheckedCount()));
    return viewer.grid()->GetItemCount() <= QPagedThumbViewer::PageSize ? 0 : 1;
}
