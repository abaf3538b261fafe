// Writes a sample iTunes backup to try the program on: every category's
// database from the test generator, and real pictures (drawn here) in the
// camera roll and among the message attachments. A variant name turns it
// into one of the damaged or odd backups the tests meet (see --help).
//
//   kx-make-sample-backup FOLDER [VARIANT]
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>
#include <string>
#include <vector>

#include "ios_backup_fixture.h"

namespace {

// A landscape-like picture: sky, sun and hills in colours picked by `seed`.
std::vector<uint8_t> drawPicture(int seed, const char* format)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Hues are taken modulo 360 to stay in the range fromHsv accepts: seed 9 gives 200 + 333 =
    // 533, so 173 for the top of the sky, and 153 for the bottom.
    const QColor skyTop = QColor::fromHsv((200 + seed * 37) % 360, 120, 230);
    const QColor skyBottom = QColor::fromHsv((180 + seed * 37) % 360, 60, 255);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, skyTop);
    sky.setColorAt(1, skyBottom);
    p.fillRect(image.rect(), sky);
    // The remainder applies to seed * 40 before 60 is added, so the centre lies between x = 60 and
    // x = 220 and the whole disc stays inside the 320 pixel width. Seeds 1 and 6 both give 100.
    // The ellipse drawn below must repeat this centre and radius to match the gradient.
    QRadialGradient sun(QPointF(60 + seed * 40 % 200, 60), 40);
    sun.setColorAt(0, QColor(255, 250, 200));
    // Alpha 0 at the rim lets the sun fade into the sky instead of ending in a hard edge.
    sun.setColorAt(1, QColor(255, 200, 80, 0));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(60 + seed * 40 % 200, 60), 40, 40);
    for (int hill = 0; hill < 3; ++hill) {
        p.setBrush(QColor::fromHsv((90 + seed * 23 + hill * 15) % 360, 140, 170 - hill * 35));
        // The centres lie below the bottom edge at y = 250, 260 and 270, and the vertical radii
        // 90, 100 and 110 grow in step, so every hill peaks at y = 160 and only its upper part
        // shows.
        p.drawEllipse(QPointF(hill * 130 - 20 + seed * 11 % 60, 250 + hill * 10), 170, 90 + hill * 10);
    }
    // The painter would otherwise stay active on the image until the function returns, which is
    // after the save.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv)
{
    const kx::iosfix::VariantName* variant = nullptr;
    if (argc == 3) {
        for (const kx::iosfix::VariantName& v : kx::iosfix::kBackupVariants)
            if (std::string(argv[2]) == v.name)
                variant = &v;
    }
    // The argument count is tested first, so argv[1] is read only when it exists. An unknown
    // variant name leaves the pointer null and ends here too, before anything is written.
    if (argc < 2 || argc > 3 || (argc == 3 && !variant) || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: kx-make-sample-backup FOLDER [VARIANT]\nvariants:");
        for (const kx::iosfix::VariantName& v : kx::iosfix::kBackupVariants)
            std::fprintf(stderr, " %s", v.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::string folder = argv[1];
    QDir().mkpath(QString::fromUtf8(folder.c_str()));
    kx::iosfix::BackupGenerator gen(folder);
    kx::iosfix::BackupOptions options;
    options.media = false;
    // From here on ok carries the first failure: each later && skips its writer once ok is false.
    // The addRecord calls return nothing and run regardless.
    bool ok = gen.writeInfoPlist(options.info) && gen.writeManifestPlist(false);
    ok = ok && gen.writeCallHistory() && gen.writeAddressBook() && gen.writeSms(options.sms) && gen.writeNotes();
    ok = ok && gen.writeBookmarks(options.safari) && gen.writeCalendar(options.calendar);
    ok = ok && gen.writeHistory(kx::iosfix::BackupGenerator::standardHistory(), options.history);
    // Mode 0x41ED marks a folder, which gets a manifest record but no content file.
    gen.addRecord("CameraRollDomain", "Media/DCIM", 0x41ED);
    gen.addRecord("CameraRollDomain", "Media/DCIM/100APPLE", 0x41ED);
    for (int i = 1; i <= 6; ++i) {
        char name[64];
        // Odd numbers become JPG and even ones PNG, from IMG_0001.JPG to IMG_0006.PNG; the same
        // test picks the encoding below, so extension and content agree.
        std::snprintf(name, sizeof name, "Media/DCIM/100APPLE/IMG_%04d.%s", i, i % 2 ? "JPG" : "PNG");
        ok = ok && gen.addFile("CameraRollDomain", name, drawPicture(i, i % 2 ? "JPG" : "PNG"));
    }
    gen.addRecord("MediaDomain", "Media/Recordings", 0x41ED);
    ok = ok && gen.addFile("MediaDomain", "Media/Recordings/20130101 120000.m4a", kx::iosfix::m4aSound());
    gen.addRecord("MediaDomain", "Library/SMS/Attachments", 0x41ED);
    // Seeds 9 and 12 lie outside the camera roll's 1 to 6, so the attachments have sky colours of
    // their own.
    ok = ok && gen.addFile("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0100.JPG", drawPicture(9, "JPG"));
    ok = ok && gen.addFile("MediaDomain", "Library/SMS/Attachments/ab/02/IMG_0101.PNG", drawPicture(12, "PNG"));
    // The manifest covers only what has been added so far, so it must follow the last addFile and
    // addRecord.
    ok = ok && gen.writeManifestMbdb();
    // A variant alters a finished backup, manifest included, so it comes last.
    if (ok && variant)
        ok = gen.applyVariant(variant->variant);
    if (!ok) {
        std::fprintf(stderr, "kx-make-sample-backup: could not write the backup in %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
