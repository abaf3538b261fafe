// Implementation notes: the scan run. The progress word is set to 0 before the
// worker starts, so a stop request left by an earlier operation cannot end
// this scan at once. The stop path is re-entrant: the stop-and-wait processes
// GUI events, so the worker's own end report and late timer ticks may arrive
// inside it; they find the path running and only set the controls. Back and
// Recover are enabled only in the finished state with no worker running.
// Pause holds the engine at its next progress step (and the window's
// callback at its next find); a stop stores its request before it releases
// the hold, so the engine wakes to end.
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include "Marlowen/Marlowen.h"
#include "preview_widgets.h"
#include "progress_dialog.h"
#include "thumb_viewer.h"
#include "message_dialogs.h"
#include "raw_helpers.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"

namespace {

constexpr int kTimerMs = 200;
constexpr int kComplete = 100;
constexpr int kLowestShown = 2;
const char* const kSavedScanFile = "/velorum.res";

}  // namespace

void QScaningDlg::start()
{
    // A stale stop request (200) would end the engine's sweep before it began.
    set_ExportsData(true);
    m_reportedTypes.clear();
    m_workerBusy.store(true);
    if (!Start()) {
        // No thread: give the token back and show the (empty) finished state.
        m_workerBusy.store(false);
        Stop();
        raw::tellFailure(this, QStringLiteral("The scan could not be started."));
        OnStopClicked();
        return;
    }
    updateControls();
    m_timer->start(kTimerMs);
}

void QScaningDlg::OnExecute()
{
    if (m_recoveryMark == 0) {
        if (m_partition)
            Search_FileHeadRceoverMian(m_partition);
        m_workerBusy.store(false);
        emit testxxx();
        return;
    }
    Head_Recovery_Tree_File();
    Head_File_Table_Recovery();
    m_workerBusy.store(false);
    emit toProgressClose();
}

void QScaningDlg::updateControls()
{
    const bool finished = m_scanFinished;
    m_btnPause->setVisible(!finished && m_btnContinue->isHidden());
    m_btnStop->setVisible(!finished);
    m_progress->setVisible(!finished);
    m_percent->setVisible(!finished);
    m_scanning->setVisible(!finished);
    if (finished)
        m_btnContinue->hide();
    m_search->setVisible(finished);
    const bool canLeave = finished && !m_workerBusy.load();
    m_btnBack->setEnabled(canLeave);
    m_btnRecovery->setEnabled(canLeave);
}

void QScaningDlg::OnTimer()
{
    if (m_blink) {
        m_scanning->setText(QStringLiteral("Scanning, please wait..."));
        m_blink = false;
    } else {
        m_scanning->setText(QStringLiteral("Scanning, please wait......"));
        m_blink = true;
    }
    const int v = get_ExportsData();
    // The bar starts at 1 so it is seen moving; the label says the same.
    const int shown = v < kLowestShown ? 1 : v;
    m_percent->setText(QStringLiteral("%1%").arg(shown));
    m_progress->setValue(shown);
    if (m_progress->value() == kComplete)
        emit Progress_To100();
}

void QScaningDlg::setFinishedLook()
{
    SetImageBackgroud(raw::res("/image/RawScanOver.png"));
    m_scanFinished = true;
    updateControls();
}

void QScaningDlg::endRunningScan()
{
    if (IsStopRequested())
        return;  // no worker holds the token
    m_timer->stop();
    if (m_recoveryMark == 0)
        set_ExportsData(false);
    Resume();
    m_adapter->HoldScan(false);
    m_paused = false;
    Stop();
}

void QScaningDlg::OnStopClicked()
{
    setFinishedLook();
    if (m_ending || IsStopRequested())
        return;
    m_ending = true;
    // Stopped before the wait: a tick inside it must not start this path again.
    m_timer->stop();
    set_ExportsData(false);
    Resume();
    m_adapter->HoldScan(false);
    m_paused = false;
    Stop();
    CreateFileTree();
    m_ending = false;
    updateControls();
    if (m_closing)
        return;
    showScanOver(false);
}

void QScaningDlg::showScanOver(bool modal)
{
    delete m_scanOver;
    m_scanOver = new ScanOver(this);
    if (modal)
        m_scanOver->exec();
    else
        m_scanOver->show();
}

void QScaningDlg::On_Progress_TO100()
{
    if (m_ending)
        return;
    OnStopClicked();
    if (!m_closing)
        showScanOver(true);
}

void QScaningDlg::OnPause()
{
    if (!m_paused) {
        Pause();
        m_adapter->HoldScan(true);
        m_paused = true;
    }
    m_btnPause->hide();
    m_btnContinue->show();
    m_timer->stop();
}

void QScaningDlg::OnContinue()
{
    if (m_paused) {
        Resume();
        m_adapter->HoldScan(false);
        m_paused = false;
    }
    m_btnPause->show();
    m_btnContinue->hide();
    m_timer->start(kTimerMs);
}

void QScaningDlg::OnStopScanThreed()
{
    if (m_scanFinished)
        return;
    // Cancel gives back the state the question found: a paused scan stays paused.
    const bool wasPaused = m_paused;
    if (!m_paused) {
        Pause();
        m_adapter->HoldScan(true);
        m_paused = true;
        m_timer->stop();
    }
    if (!m_saveDlg)
        m_saveDlg = new savedlg(this);
    const int answer = m_saveDlg->exec();
    if (answer == savedlg::ResultCancel) {
        if (!wasPaused) {
            Resume();
            m_adapter->HoldScan(false);
            m_paused = false;
            m_timer->start(kTimerMs);
        }
        return;
    }
    m_ending = true;
    set_ExportsData(false);
    Resume();
    m_adapter->HoldScan(false);
    m_paused = false;
    m_timer->stop();
    Stop();
    m_ending = false;
    setFinishedLook();
    CreateFileTree();
    if (answer == savedlg::ResultYes) {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("save as"), QStringLiteral("/Kestrix"));
        if (path.isEmpty())
            return;
        saveScan(path);
    } else {
        showScanOver(true);
    }
    delete m_saveDlg;
    m_saveDlg = nullptr;
}

bool QScaningDlg::saveScan(const QString& folder)
{
    // The saved-scan list keeps one path a line: such a folder could never be listed.
    if (folder.contains(QLatin1Char('\n')) || folder.contains(QLatin1Char('\r'))) {
        raw::tellFailure(this, QStringLiteral("The scan could not be saved: the folder name holds a line break."));
        return false;
    }
    const QString file = folder + QLatin1String(kSavedScanFile);
    // An earlier saved scan in that folder goes only when the user says so.
    if (!SavedScanIndex::mayReplace(this, file))
        return false;
    const bool written = QDir().mkpath(folder) &&
                         save_scan_result_fileheader(m_partition, file.toUtf8().constData()) == 0;
    if (!written) {
        // The scan stays marked as not saved, so Back offers the save again.
        raw::tellFailure(this, QStringLiteral("The scan could not be saved to\n%1").arg(file));
        return false;
    }
    if (!SavedScanIndex::append(file))
        raw::tellFailure(this, QStringLiteral("The scan was saved to\n%1\nbut could not be added to the list "
                                              "of saved scans.").arg(file));
    m_notSaved = 0;
    return true;
}

void QScaningDlg::Btnback_and_BtnRecovery_state_changed()
{
    updateControls();
}
