#pragma once
// Checked steps for the window tests: a widget a test looks up and then uses
// must be there. A missing one (a page that moved on under load, a button
// hidden because its run already ended) fails the test with the lookup's text
// instead of dereferencing a null pointer. Each macro returns from the calling
// test function on failure, as QVERIFY2 does.
#include <QAbstractButton>
#include <QTest>
#include <QWidget>

// Clicks the widget `lookup` gives with the left mouse button.
#define KX_CLICK(lookup)                                                             \
    do {                                                                             \
        QWidget* const kxClickTarget = (lookup);                                     \
        QVERIFY2(kxClickTarget, "nothing to click: " #lookup " found no widget");    \
        QTest::mouseClick(kxClickTarget, Qt::LeftButton);                            \
    } while (false)

// Presses the button `lookup` gives (QAbstractButton::click, no mouse).
#define KX_PRESS(lookup)                                                             \
    do {                                                                             \
        QAbstractButton* const kxPressTarget = (lookup);                             \
        QVERIFY2(kxPressTarget, "nothing to press: " #lookup " found no button");    \
        kxPressTarget->click();                                                      \
    } while (false)

// Declares `name` as the widget `lookup` gives, failing the test when none.
#define KX_FIND(name, lookup)                                                        \
    auto* const name = (lookup);                                                     \
    QVERIFY2(name, "missing widget: " #lookup " found none")

// The widget exists and is enabled (false while it is missing, so a wait on
// it goes on and a check of it fails with its own text).
template <typename W>
bool isThereAndEnabled(const W* widget)
{
    return widget && widget->isEnabled();
}

// The same steps in a helper that gives a value: a missing widget is recorded
// as the running test's failure and the helper returns `onMissing`.
#define KX_CLICK_OR_RETURN(lookup, onMissing)                                        \
    do {                                                                             \
        QWidget* const kxClickTarget = (lookup);                                     \
        if (!kxClickTarget) {                                                        \
            QTest::qFail("nothing to click: " #lookup " found no widget", __FILE__, __LINE__); \
            return onMissing;                                                        \
        }                                                                            \
        QTest::mouseClick(kxClickTarget, Qt::LeftButton);                            \
    } while (false)

#define KX_PRESS_OR_RETURN(lookup, onMissing)                                        \
    do {                                                                             \
        QAbstractButton* const kxPressTarget = (lookup);                             \
        if (!kxPressTarget) {                                                        \
            QTest::qFail("nothing to press: " #lookup " found no button", __FILE__, __LINE__); \
            return onMissing;                                                        \
        }                                                                            \
        kxPressTarget->click();                                                      \
    } while (false)
