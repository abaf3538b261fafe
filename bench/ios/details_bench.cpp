// Opens the backup details page over one backup folder the way the program
// does (main window, page 10), then the messages category, and prints the
// time to every count, the time to a filled messages table, the longest
// stall of the GUI thread (gap between 10 ms timer ticks) and memory.
//   ios-details-bench BACKUP_FOLDER
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "details.h"
#include "list_views.h"
#include "main_window.h"

namespace {

// Drives the real window through one run and prints its timings: the details page is opened and
// its counts awaited, then the messages category is clicked and its view awaited. Both waits pump
// the event loop by hand, so the 10 ms timer keeps firing between events and each late tick shows
// how long the GUI thread was kept from its loop. Memory figures come from the process's status
// file, with -1 standing for a file or field that is not there.
long statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The key carries its colon: "VmRSS:   5120 kB" loses the key, is trimmed to "5120 kB", and
    // its first word gives 5120.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ios-details-bench BACKUP_FOLDER\n");
        return 2;
    }
    QDeviceInfo info;
    if (!info.Parse(argv[1])) {
        std::fprintf(stderr, "not a backup folder: %s\n", argv[1]);
        return 1;
    }
    // Taken after the backup is parsed, so the growth printed at the end belongs to the window and
    // its pages.
    const long rssBefore = statusKiB("VmRSS:");
    qint64 longestGap = 0;
    QElapsedTimer ticks;
    ticks.start();
    qint64 lastTick = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = ticks.elapsed();
        // A tick arriving 250 ms after the last one records 250; an unstalled run therefore reads
        // about 10, not 0.
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    watch.start();

    MainWindow window;
    window.show();
    window.SetDeviceInfo(info);
    QElapsedTimer clock;
    clock.start();
    window.ShowWordDlg(SHOW_ITUNES_DETAILS);
    auto* page = qobject_cast<QDetails*>(window.currentPage());
    // Sleeps until an event comes rather than spinning; the watch timer's ticks also wake it, so
    // the condition is tested again regularly.
    while (!page->countingEnded())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 countsMs = clock.elapsed();
    const int messages = page->item(RT_MESSAGE)->count;

    QTreeView* tree = page->tree();
    QModelIndex messageRow;
    // The row is found by the item its index points to, so the order of categories in the tree
    // does not matter.
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        if (tree->model()->index(row, 0).internalPointer() == page->item(RT_MESSAGE))
            messageRow = tree->model()->index(row, 0);
    clock.restart();
    page->OnClickTree(messageRow);
    auto* view = static_cast<QListPagedView*>(page->view(RT_MESSAGE));
    while (view->isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Handles what is still queued when the view stops running, so that work counts in the table
    // time.
    QCoreApplication::processEvents();
    const qint64 viewMs = clock.elapsed();
    std::printf("messages counted:       %d\n", messages);
    std::printf("time to every count:    %lld ms\n", static_cast<long long>(countsMs));
    std::printf("messages table rows:    %d\n", view->model()->rowCount());
    std::printf("time to filled table:   %lld ms\n", static_cast<long long>(viewMs));
    std::printf("longest GUI stall:      %lld ms\n", static_cast<long long>(longestGap));
    std::printf("resident before/after:  %ld / %ld KiB (peak %ld KiB)\n", rssBefore, statusKiB("VmRSS:"),
                statusKiB("VmHWM:"));
    return 0;
}
