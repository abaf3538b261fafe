#include <QtTest>
class PagesTest : public QObject {
    Q_OBJECT
private slots:
    void nothing() {}
};
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
