// The raw-scan window scanning a disk offscreen, as page 1 starts it: the
// wall time from Scan to the finished tree, the longest gap of a 10 ms GUI
// timer during the scan (a GUI stall), the number of finds and the peak
// resident memory. Prints one line:
//   window SECONDS stall_ms MS finds N peak_kib KIB
// Usage: KESTRIX_DISKS=IMAGE QT_QPA_PLATFORM=offscreen kestrix-raw-window-bench
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "Marlowen/Marlowen.h"
#include "main_window.h"
#include "message_dialogs.h"
#include "scaning_dlg.h"

namespace {

constexpr int kTickMs = 10;

long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!GlobPointerPartiton) {
        std::fprintf(stderr, "no partition: set KESTRIX_DISKS to a disk image\n");
        return 1;
    }
    // The scan-over notice would wait for a click: close each as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* over = qobject_cast<ScanOver*>(top); over && over->isVisible())
                over->done(0);
    });
    closer.start(kTickMs);

    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    auto* partition = static_cast<Partiton_Struct*>(GlobPointerPartiton->record);
    window.SetScanPartition(partition);
    window.SetScanFileType(SCAN_FILE_ALL);
    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    ticker.start(kTickMs);
    window.ShowWordDlg(SHOW_RAW_SCAN);
    auto* page = qobject_cast<QScaningDlg*>(window.currentPage());
    auto* tree = page->findChild<QTreeWidget*>();
    const qint64 built = wall.elapsed();
    qint64 engineDone = -1;
    while (!(page->scanFinished() && !page->workerBusy() && tree->topLevelItem(0) &&
             tree->topLevelItem(0)->text(0).startsWith(QStringLiteral("All files("))))
    {
        // Sleeps until an event comes (the ticker at the latest): the timed
        // form of processEvents drops WaitForMoreEvents and would spin.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (engineDone < 0 && !page->workerBusy())
            engineDone = wall.elapsed();
    }
    std::fprintf(stderr, "page built at %lld ms, engine returned at %lld ms, tree final at %lld ms\n",
                 static_cast<long long>(built), static_cast<long long>(engineDone),
                 static_cast<long long>(wall.elapsed()));
    const double seconds = wall.elapsed() / 1000.0;
    ticker.stop();
    int finds = 0;
    for (search_space_node* n = list_search_space; n; n = n->next)
        ++finds;
    std::printf("window %.3f stall_ms %lld finds %d peak_kib %ld\n", seconds,
                static_cast<long long>(longestGap - kTickMs > 0 ? longestGap - kTickMs : 0), finds, peakKib());
    return 0;
}
