// Benchmark (not a test): the lost-partition search page's quick search on
// the first disk of KESTRIX_DISKS, driven through the main window as the
// drive page does it. Prints the time from the page's start to its table and
// the longest the GUI thread went without running its 5 ms ticker.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

#include "main_window.h"
#include "partition_info_page.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int mode = argc > 1 ? std::atoi(argv[1]) : 0;
    MainWindow window;
    window.show();
    if (!GlobPointer || !GlobPointer->record) {
        std::fprintf(stderr, "no disk: set KESTRIX_DISKS\n");
        return 1;
    }
    window.getScanPartitoninfo(static_cast<Physics_Device_Struct*>(GlobPointer->record));
    window.getScanPartitoninfoMode(mode);

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticker.start(5);
    window.ShowWordDlg(SHOW_PARTITION_INFO);
    auto* page = qobject_cast<PartitionInfoDlg*>(window.currentPage());
    QLabel* hint = nullptr;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith(QLatin1String("Please select partition")))
            hint = l;
    qint64 done = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (hint && hint->isVisible() && done < 0) {
            done = clock.elapsed();
            app.quit();
        }
    });
    poll.start(1);
    app.exec();
    std::printf("page5\t%s\t%.3f s\trows %d\tlongest GUI stall %lld ms\n", mode ? "complete" : "quick",
                static_cast<double>(done) / 1000.0, page->table()->rowCount(), static_cast<long long>(longestStall));
    return 0;
}
