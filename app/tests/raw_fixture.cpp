// Implementation notes: the disk is made by the real tools (mkfs.fat, sfdisk)
// and the files are written into the partition's free area at sector starts,
// with gaps, so the carver finds each whole. The dialog answerer acts from
// queued calls, never inside its own timer slot: an answer may open a nested
// modal run that the timer must still be able to serve.
#include "window_checks.h"
#include "raw_fixture.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "Marlowen/Marlowen.h"
#include "carve_samples.h"
#include "disk_tree_dlg.h"
#include "kx/images.h"
#include "kx/part_tables.h"
#include "main_window.h"
#include "message_dialogs.h"
#include "progress_dialog.h"
#include "scaning_dlg.h"

namespace rawtest {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFirstFile = 4 * kMiB;
constexpr uint64_t kBigBmpAt = 24 * kMiB;
constexpr uint64_t kBigBmpSize = 32 * kMiB;
constexpr uint64_t kBigWavSize = 40 * kMiB;

struct W {
    Bytes b;
    W& raw(const char* s) { b.insert(b.end(), s, s + std::strlen(s)); return *this; }
    W& le16(uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); return *this; }
    W& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
};

// Rising bytes: no carved signature can start inside them.
void fillRising(Bytes& b, size_t from)
{
    for (size_t i = from; i < b.size(); ++i)
        b[i] = uint8_t(i % 128);
}

Bytes bigBmp()
{
    const uint32_t width = 4096, height = 2730;
    W w;
    w.raw("BM").le32(uint32_t(kBigBmpSize)).le32(0).le32(54).le32(40).le32(width).le32(height);
    w.le16(1).le16(24).le32(0).le32(width * 3 * height).le32(2835).le32(2835).le32(0).le32(0);
    Bytes b = w.b;
    b.resize(kBigBmpSize);
    fillRising(b, 54);
    return b;
}

Bytes wavHeader(uint64_t total)
{
    W w;
    w.raw("RIFF").le32(uint32_t(total - 8)).raw("WAVE").raw("fmt ").le32(16).le16(1).le16(2);
    w.le32(44100).le32(176400).le16(4).le16(16).raw("data").le32(uint32_t(total - 44));
    return w.b;
}

Bytes realPng()
{
    QImage img(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return Bytes(data.begin(), data.end());
}

uint64_t roundUp(uint64_t v)
{
    return (v + kSector - 1) / kSector * kSector;
}

bool makeFatDisk(const std::string& dir, const std::string& disk, uint64_t diskSize, uint64_t partSize,
                 const char* label, int sectorsPerCluster)
{
    const std::string fat = dir + "/fat.img";
    std::ostringstream script;
    script << "label: dos\nstart=" << kPartStart / kSector << ", size=" << partSize / kSector << ", type=c\n";
    return kx::test::mkfsFat(fat, partSize, 32, label, sectorsPerCluster) &&
           kx::test::makeSparseFile(disk, diskSize) && kx::test::sfdisk(disk, script.str()) &&
           kx::test::embed(disk, kPartStart, fat) && std::remove(fat.c_str()) == 0;
}

}  // namespace

std::map<std::string, int> RawDisk::countByType() const
{
    std::map<std::string, int> out;
    for (const Planted& p : files)
        ++out[p.type];
    return out;
}

std::vector<Bytes> RawDisk::contentsOf(const std::string& type) const
{
    std::vector<Bytes> out;
    for (const Planted& p : files)
        if (p.type == type)
            out.push_back(p.bytes);
    return out;
}

RawDisk buildRawDisk(const std::string& dir)
{
    RawDisk d;
    const std::string disk = dir + "/raw-disk.img";
    if (!makeFatDisk(dir, disk, kDiskSize, kPartSize, kLabel, 1))
        return d;
    uint64_t pos = kFirstFile;
    auto place = [&](const std::string& type, Bytes bytes) {
        Planted p{pos, type, std::move(bytes)};
        pos = roundUp(pos + p.bytes.size()) + 8 * kSector;
        d.files.push_back(std::move(p));
    };
    for (uint32_t k = 0; k < kJpegCount; ++k)
        for (carve_samples::Sample& s : carve_samples::allSamples(1000 + k))
            if (s.type == "jpg")
                place(s.type, s.bytes);
    for (uint32_t round = 0; round < 2; ++round)
        for (carve_samples::Sample& s : carve_samples::allSamples(2000 + round))
            if (s.type != "jpg")
                place(s.type, s.bytes);
    place("png", realPng());
    if (pos > kBigBmpAt)
        return d;
    pos = kBigBmpAt;
    place("bmp", bigBmp());
    Bytes wav = wavHeader(kBigWavSize);
    wav.resize(kBigWavSize);
    fillRising(wav, 44);
    place("wav", std::move(wav));
    if (pos > kPartSize)
        return d;
    for (const Planted& p : d.files)
        if (!kx::test::patchFile(disk, kPartStart + p.offset, p.bytes))
            return d;
    d.path = disk;
    return d;
}

std::string buildHugeFindDisk(const std::string& dir, uint64_t* findSize)
{
    const uint64_t diskSize = 3072 * kMiB;
    const uint64_t partSize = diskSize - 2 * kMiB;
    const std::string disk = dir + "/huge-disk.img";
    if (!makeFatDisk(dir, disk, diskSize, partSize, "HUGEF32", 0))
        return {};
    *findSize = 2560 * kMiB;
    if (!kx::test::patchFile(disk, kPartStart + 64 * kMiB, wavHeader(*findSize)))
        return {};
    return disk;
}

void forgetPartitions()
{
    const QByteArray disks = qgetenv("KESTRIX_DISKS");
    kx::test::releaseDisks();
    qputenv("KESTRIX_DISKS", disks);
}

QImageButton* buttonAt(QWidget* parent, int x, int y)
{
    for (QImageButton* b : parent->findChildren<QImageButton*>())
        if (b->pos() == QPoint(x, y))
            return b;
    return nullptr;
}

QTreeWidgetItem* findNode(QTreeWidget* tree, const QString& textStart)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(textStart))
            return *it;
    return nullptr;
}

namespace {

QRect checkRect(QAbstractItemView* view, const QModelIndex& index)
{
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = view->visualRect(index);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    if (!index.data(Qt::DecorationRole).isNull()) {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    }
    opt.text = index.data().toString();
    opt.font = view->font();
    opt.fontMetrics = QFontMetrics(view->font());
    return view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
}

QModelIndex treeIndex(QTreeWidget* tree, QTreeWidgetItem* item)
{
    if (!item->parent())
        return tree->model()->index(tree->indexOfTopLevelItem(item), 0);
    return tree->model()->index(item->parent()->indexOfChild(item), 0, treeIndex(tree, item->parent()));
}

}  // namespace

void clickTreeCheck(QTreeWidget* tree, QTreeWidgetItem* item)
{
    tree->scrollToItem(item);
    const QModelIndex index = treeIndex(tree, item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, checkRect(tree, index).center());
}

void clickTreeText(QTreeWidget* tree, QTreeWidgetItem* item)
{
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 4, r.center().y()));
}

void clickRowCheck(QTableWidget* table, int row)
{
    QTableWidgetItem* cell = table->item(row, 0);
    table->scrollToItem(cell);
    const QModelIndex index = table->model()->index(row, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, checkRect(table, index).center());
}

QScaningDlg* startScan(MainWindow& w, int classIndex)
{
    QWidget* home = w.currentPage();
    if (!home)
        return nullptr;
    KX_CLICK_OR_RETURN(buttonAt(home, 48, 290), nullptr);
    auto* page1 = qobject_cast<QDiskTreeDlg*>(w.currentPage());
    if (!page1)
        return nullptr;
    auto* tree = page1->findChild<QTreeWidget*>();
    QTreeWidgetItem* part = findNode(tree, QLatin1String(kLabel));
    if (!part)
        part = findNode(tree, QStringLiteral("HUGEF32"));
    if (!part)
        return nullptr;
    auto* classes = page1->findChild<QComboBox*>();
    if (!classes) {
        QTest::qFail("the volume page has no file class list", __FILE__, __LINE__);
        return nullptr;
    }
    classes->setCurrentIndex(classIndex);
    clickTreeText(tree, part);
    KX_CLICK_OR_RETURN(buttonAt(page1, 670, 433), nullptr);
    return qobject_cast<QScaningDlg*>(w.currentPage());
}

bool waitFinished(QScaningDlg* page, int timeoutMs)
{
    auto* tree = page->findChild<QTreeWidget*>();
    return QTest::qWaitFor(
        [&] {
            return page->scanFinished() && !page->workerBusy() && tree->topLevelItem(0) &&
                   tree->topLevelItem(0)->text(0).startsWith(QStringLiteral("All files("));
        },
        timeoutMs);
}

std::map<std::string, int> engineCounts()
{
    std::map<std::string, int> out;
    while (const char* type = Get_Dir()) {
        int n = 0;
        while (Get_File_pr(type, n))
            ++n;
        out[type] = n;
    }
    return out;
}

DialogAnswerer::DialogAnswerer()
{
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_timer.start(5);
}

void DialogAnswerer::poll()
{
    auto later = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
    auto fresh = [this](QWidget* w) {
        if (!w || !w->isVisible() || m_handled.contains(w))
            return false;
        m_handled.insert(w);
        // The set keeps no stale address: a later dialog at the same address is new.
        connect(w, &QObject::destroyed, this, [this, w] { m_handled.remove(w); });
        return true;
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* over = qobject_cast<ScanOver*>(top)) {
            if (fresh(over)) {
                log << QStringLiteral("scanover");
                QPointer<QImageButton> b = over->findChild<QImageButton*>();
                later([b] { if (b) b->click(); });
            }
        }
        if (auto* progress = qobject_cast<QProgressBarDlg*>(top)) {
            if (progress->isVisible() && onProgress && fresh(progress)) {
                auto hook = onProgress;
                QPointer<QWidget> p = progress;
                later([hook, p] { if (p) hook(p); });
            }
            if (progress->isVisible() && stopCopyOnce && !m_stopPressed) {
                m_stopPressed = true;
                QPointer<QImageButton> b = progress->stopButton();
                later([b] { if (b) b->click(); });
            }
        }
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!fresh(modal))
        return;
    QPointer<QWidget> guard(modal);
    if (auto* save = qobject_cast<savedlg*>(modal)) {
        log << QStringLiteral("save");
        const QPoint at = saveAnswer == 2 ? QPoint(263, 148) : saveAnswer == 1 ? QPoint(164, 148) : QPoint(60, 148);
        QPointer<QImageButton> b = buttonAt(save, at.x(), at.y());
        later([b] { if (b) b->click(); });
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        log << QStringLiteral("file");
        const QString path = paths.isEmpty() ? QString() : paths.takeFirst();
        QPointer<QFileDialog> f = files;
        later([f, path] {
            if (!f)
                return;
            if (path.isEmpty()) {
                f->reject();
            } else {
                // Typed as a user would: the folder, then the name in the name field.
                f->setDirectory(QFileInfo(path).path());
                if (auto* name = f->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(QFileInfo(path).fileName());
                // Accepted as typed: the dialog would walk into an existing folder instead.
                QMetaObject::invokeMethod(f, "done", Q_ARG(int, QDialog::Accepted));
            }
        });
    } else if (auto* volume = qobject_cast<SourceAndVolume*>(modal)) {
        log << QStringLiteral("volume");
        QPointer<QImageButton> b = volume->findChild<QImageButton*>();
        QPointer<QWidget> v = volume;
        const bool accept = volumeAccept;
        later([b, v, accept] {
            if (accept && b)
                b->click();
            else if (v)
                v->close();
        });
    } else if (auto* open = qobject_cast<OpenFilePathDlg*>(modal)) {
        log << QStringLiteral("openfolder");
        QPointer<OpenFilePathDlg> o = open;
        later([o] { if (o) o->reject(); });
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        log << QStringLiteral("message:") + box->text();
        details << box->detailedText();
        QPointer<QMessageBox> m = box;
        // By hand, under a real display: the failure message as the user sees it.
        const QString shots = qEnvironmentVariable("KX_SCREENSHOT_DIR");
        if (!shots.isEmpty() && box->text().contains(QStringLiteral("could not be recovered"))) {
            QTimer::singleShot(400, box, [m, shots] {
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/raw-failure.png"));
                if (m)
                    m->accept();
            });
        } else {
            later([m] { if (m) m->accept(); });
        }
    } else if (auto* question = qobject_cast<QMessageDlg*>(modal)) {
        const QLabel* label = question->findChild<QLabel*>();
        const QString text = label ? label->text() : QString();
        const bool stopQuestion = text.contains(QStringLiteral("stop the recovery"));
        log << (stopQuestion ? QStringLiteral("stopquestion") : QStringLiteral("note:") + text);
        const bool confirm = !stopQuestion || confirmStop;
        QPointer<QImageButton> b = buttonAt(question, confirm ? 250 : 155, confirm ? 80 : 80);
        later([b] { if (b) b->click(); });
    } else if (auto* over = qobject_cast<ScanOver*>(modal)) {
        log << QStringLiteral("scanover");
        QPointer<QImageButton> b = over->findChild<QImageButton*>();
        later([b] { if (b) b->click(); });
    }
}

FindGate::FindGate(int closeAt) : m_closeAt(closeAt)
{
    AddFoundFileCallBack(&FindGate::onFind, this);
}

FindGate::~FindGate()
{
    open();
    RemoveFoundFileCallback(this);
}

void FindGate::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cond.notify_all();
}

bool FindGate::waitHeld(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_held.load(); }, timeoutMs);
}

void FindGate::onFind(void*, int, void* context)
{
    auto* self = static_cast<FindGate*>(context);
    if (self->m_tid.load() == 0)
        self->m_tid.store(kx::test::currentThreadId());
    const int n = ++self->m_finds;
    if (n != self->m_closeAt)
        return;
    std::unique_lock<std::mutex> lock(self->m_mutex);
    self->m_held = true;
    self->m_cond.wait(lock, [self] { return self->m_open; });
}

}  // namespace rawtest
