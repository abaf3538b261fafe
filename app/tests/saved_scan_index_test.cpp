// The saved-scan index: appends, reads with LF or CRLF, atomic rewrites.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "saved_scan_index.h"

// Drives the append, read and rewrite calls of SavedScanIndex against a real file and compares
// either the parsed entries or the raw bytes on disk. The index path is state shared by the whole
// process, so init(), which Qt Test runs before each test function and each data row, points it
// into a fresh temporary folder. The tests then seed or inspect the file directly through
// setContents() and contents(), without going through the code under test.
class KestrixSavedScanIndexTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void firstAppendCreatesOneLine();
    void appendsKeepOrderAndDuplicates();
    void appendAfterUnterminatedLine();
    void appendRefusesLineBreaks();
    void rewriteWritesLineFeedsOnly();
    void failedRewriteKeepsOldFile();

private:
    QByteArray contents() const;
    void setContents(const QByteArray& bytes) const;
    QScopedPointer<QTemporaryDir> m_dir;
};

// Returns a marker text when the file can't be opened, so a test can tell an absent index from an
// empty one.
QByteArray KestrixSavedScanIndexTest::contents() const
{
    QFile file(SavedScanIndex::indexPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void KestrixSavedScanIndexTest::setContents(const QByteArray& bytes) const
{
    QFile file(SavedScanIndex::indexPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void KestrixSavedScanIndexTest::init()
{
    // Replacing the old QTemporaryDir deletes its folder. The file "data" is not created here, so
    // a test starts with no index at all.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    SavedScanIndex::setIndexPath(m_dir->filePath("data"));
}

void KestrixSavedScanIndexTest::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("lf") << QByteArray("/a/velorum.res\n/b/velorum.res\n")
                        << QStringList{"/a/velorum.res", "/b/velorum.res"};
    QTest::newRow("crlf") << QByteArray("/a/velorum.res\r\n/b/velorum.res\r\n")
                          << QStringList{"/a/velorum.res", "/b/velorum.res"};
    // Three line feeds give three entries: the last one ends "/b" and does not open a fourth,
    // empty entry.
    QTest::newRow("empty line is an entry") << QByteArray("/a\n\n/b\n") << QStringList{"/a", "", "/b"};
    QTest::newRow("last line unterminated") << QByteArray("/a\n/b") << QStringList{"/a", "/b"};
    QTest::newRow("utf-8") << QByteArray("/h\xc3\xa9/velorum.res\n") << QStringList{QString::fromUtf8("/h\xc3\xa9/velorum.res")};
}

void KestrixSavedScanIndexTest::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    setContents(bytes);
    QCOMPARE(SavedScanIndex::read(), entries);
}

void KestrixSavedScanIndexTest::firstAppendCreatesOneLine()
{
    QVERIFY(SavedScanIndex::read().isEmpty());
    QVERIFY(SavedScanIndex::append("/scans/one/velorum.res"));
    QCOMPARE(contents(), QByteArray("/scans/one/velorum.res\n"));
}

void KestrixSavedScanIndexTest::appendsKeepOrderAndDuplicates()
{
    QVERIFY(SavedScanIndex::append("/x/velorum.res"));
    QVERIFY(SavedScanIndex::append("/y/velorum.res"));
    QVERIFY(SavedScanIndex::append("/x/velorum.res"));
    QCOMPARE(SavedScanIndex::read(), (QStringList{"/x/velorum.res", "/y/velorum.res", "/x/velorum.res"}));
}

void KestrixSavedScanIndexTest::appendAfterUnterminatedLine()
{
    // With no line feed after "/a", a plain append would fuse both paths into "/a/b".
    setContents("/a");
    QVERIFY(SavedScanIndex::append("/b"));
    QCOMPARE(contents(), QByteArray("/a\n/b\n"));
}

void KestrixSavedScanIndexTest::appendRefusesLineBreaks()
{
    // An entry is one line, so a path holding a break would read back as two entries. A lone
    // carriage return is refused as well, and neither call may create the file.
    QVERIFY(!SavedScanIndex::append("/evil\n/other/velorum.res"));
    QVERIFY(!SavedScanIndex::append("/evil\r/velorum.res"));
    QCOMPARE(contents(), QByteArray("<missing>"));
}

void KestrixSavedScanIndexTest::rewriteWritesLineFeedsOnly()
{
    setContents("/a\r\n/b\r\n/c\r\n");
    QStringList entries = SavedScanIndex::read();
    entries.removeAt(1);
    QVERIFY(SavedScanIndex::rewrite(entries));
    QCOMPARE(contents(), QByteArray("/a\n/c\n"));
    // An empty list must leave an existing file of zero bytes; a deleted one would compare as the
    // marker.
    QVERIFY(SavedScanIndex::rewrite({}));
    QCOMPARE(contents(), QByteArray());
}

void KestrixSavedScanIndexTest::failedRewriteKeepsOldFile()
{
    setContents("/a\n/b\n");
    // The valid "/a" comes first, so this also shows that nothing is written before a later entry
    // is refused.
    QVERIFY(!SavedScanIndex::rewrite({"/a", "bad\nline"}));
    QCOMPARE(contents(), QByteArray("/a\n/b\n"));
    // A folder that cannot be written: the old index stays whole.
    QTemporaryDir locked;
    // The parent folder is never created, so no file can be opened there.
    SavedScanIndex::setIndexPath(locked.filePath("missing-folder/data"));
    QVERIFY(!SavedScanIndex::rewrite({"/a"}));
    QVERIFY(!SavedScanIndex::append("/a"));
}

QTEST_GUILESS_MAIN(KestrixSavedScanIndexTest)
#include "saved_scan_index_test.moc"
