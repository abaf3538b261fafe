// The lost-file window scanning one NTFS partition offscreen, against the
// library's sweep alone in the same run: time to the finished state, the
// worst lateness of a 10 ms timer on the GUI thread during the scan, the
// time until the first found records show, peak memory, the final build of both trees and the table of the largest class
// node. CPU times beside the wall times tell a slow run from a loaded machine.
// Usage: KESTRIX_DISKS=IMAGE lostfile-window-bench
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <atomic>
#include <cstdio>
#include <ctime>

#include <Orvelle/Orvelle.h>

#include "lost_file_scan_dlg.h"
#include "main_window.h"
#include "message_dialogs.h"

namespace {

long peakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double cpuMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

Partiton_Struct* firstNtfs()
{
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next)
        if (auto* p = static_cast<Partiton_Struct*>(n->record); p && p->type == FS_NTFS)
            return p;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    Partiton_Struct* part = firstNtfs();
    if (!part) {
        std::fprintf(stderr, "no NTFS partition on KESTRIX_DISKS\n");
        return 1;
    }
    // The library alone.
    QElapsedTimer t;
    t.start();
    const double sweepCpu0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    set_ExportsData(true);
    Initi_Ntfs_InFo(part);
    NTFS_DEL_FILEINFO_t* head = Ntfs_Get_Del_File();
    const qint64 sweepMs = t.elapsed();
    const double sweepCpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - sweepCpu0;
    long found = 0;
    for (NTFS_DEL_FILEINFO_t* r = head; r; r = r->next)
        ++found;
    NTFS_Free_File_Info(head);
    GlobSaveDelInFo = nullptr;
    NTFS_Free_Glod_Exit();
    const long afterSweepKiB = peakKiB();

    // The window: a 10 ms timer measures how late the GUI thread answers.
    qint64 worstLate = 0;
    qint64 firstShownMs = -1;
    LostFileScanDlg* scan = nullptr;
    QElapsedTimer tick;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tick.isValid())
            worstLate = std::max(worstLate, tick.elapsed() - 10);
        tick.restart();
        if (firstShownMs < 0 && scan &&
            scan->classCount(0) + scan->classCount(1) + scan->classCount(2) + scan->classCount(3) > 0)
            firstShownMs = t.elapsed();
    });
    // The scan-finished notice is answered as soon as it shows.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&window] {
        for (ScanOver* over : window.findChildren<ScanOver*>())
            if (over->isVisible())
                over->done(0);
    });
    answer.start(5);
    window.SetScanPartition(part);
    window.SetScanFileType(SCAN_FILE_ALL);
    t.restart();
    const double windowCpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    probe.start();
    window.ShowWordDlg(SHOW_LOST_SCAN);
    const qint64 pageMs = t.elapsed();
    scan = qobject_cast<LostFileScanDlg*>(window.currentPage());
    // The worker's end: when its sweep returned and its CPU time, read on its own thread.
    std::atomic<qint64> workerEndMs{-1};
    std::atomic<double> workerCpu{0};
    QObject::connect(
        scan, &LostFileScanDlg::threadStopdNtfs, scan,
        [&](NTFS_DEL_FILEINFO*) {
            workerCpu.store(cpuMs(CLOCK_THREAD_CPUTIME_ID));
            workerEndMs.store(t.elapsed());
        },
        Qt::DirectConnection);
    while (!(scan->scanFinished() && scan->classTree()->topLevelItem(0) &&
             scan->classTree()->topLevelItem(0)->childCount() > 0 &&
             scan->classTree()->topLevelItem(0)->child(0)->text(0).contains('(')))
        // Sleeps until an event comes (the probe's timer at the latest): the
        // timed form of processEvents drops WaitForMoreEvents and would spin.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 windowMs = t.elapsed();
    const double windowCpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - windowCpu0;
    const long windowKiB = peakKiB();
    probe.stop();

    // The final build again, timed alone, then the table of the largest node.
    t.restart();
    scan->CreateNtfsFileTree(GlobSaveDelInFo);
    const qint64 buildMs = t.elapsed();
    QTreeWidgetItem* largest = nullptr;
    int most = -1;
    for (QTreeWidgetItemIterator it(scan->classTree()); *it; ++it) {
        const QString text = (*it)->text(0);
        const int open = text.lastIndexOf('(');
        if ((*it)->childCount() == 0 && open >= 0) {
            const int n = text.mid(open + 1).chopped(1).toInt();
            if (n > most) {
                most = n;
                largest = *it;
            }
        }
    }
    t.restart();
    if (largest)
        scan->classTree()->setCurrentItem(largest);
    const qint64 tableMs = t.elapsed();
    std::printf("deleted files found by the sweep: %ld\n", found);
    std::printf("sweep alone: %lld ms (CPU %.0f ms)\n", static_cast<long long>(sweepMs), sweepCpu);
    std::printf("window to finished (live tree, final trees): %lld ms (%.2fx the sweep)\n",
                static_cast<long long>(windowMs), sweepMs > 0 ? double(windowMs) / double(sweepMs) : 0.0);
    std::printf("page built and its sweep started after %lld ms\n", static_cast<long long>(pageMs));
    std::printf("the window's own sweep ended after %lld ms (CPU %.0f ms on its thread)\n",
                static_cast<long long>(workerEndMs.load()), workerCpu.load());
    std::printf("CPU of the window's run, all threads: %.0f ms (%.2fx the sweep's)\n", windowCpu,
                sweepCpu > 0 ? windowCpu / sweepCpu : 0.0);
    std::printf("worst GUI stall during the scan (10 ms timer lateness): %lld ms\n", static_cast<long long>(worstLate));
    std::printf("first found records shown after: %lld ms\n", static_cast<long long>(firstShownMs));
    std::printf("final build of both trees: %lld ms\n", static_cast<long long>(buildMs));
    std::printf("table of the largest class node (%d rows): %lld ms\n", most, static_cast<long long>(tableMs));
    std::printf("peak memory: %ld KiB after the sweep alone, %ld KiB when the window finished, %ld KiB at the end\n",
                afterSweepKiB, windowKiB, peakKiB());
    std::fflush(stdout);
    return 0;
}
