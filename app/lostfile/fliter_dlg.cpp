// Implementation notes: the relative dates change today's "yyyy-MM-dd" text
// in place and may name days that do not exist (the 31st of April); they are
// only ever compared as text with other such texts, so no calendar check is
// made. Validators stop wrong input while it is typed.
#include "fliter_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QIntValidator>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QSpinBox>

#include "data_util.h"

namespace {

// The limit is on the typed number, not on bytes: 10240 is accepted with "bytes" chosen just as
// with "GB".
constexpr int kMaxSizeField = 10240;
constexpr int kMonthsInYear = 12;
constexpr int kDaysInMonth = 30;
// Must not exceed kDaysInMonth. On the 1st of a month, 30 days back gives 30 - 30 + 1 = day 1 in
// daysBefore; a larger span would give day 0 or less.
constexpr int kMaxDaysBack = 30;
constexpr int kDateEditSpanDays = 7300;
constexpr int kFontPoints = 10;

// Pads to two digits, 7 becoming "07", so a replaced month or day keeps its columns and the dates
// still sort correctly as text.
QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Makes the controls as children of the dialog, which therefore deletes them. The two size fields
// and the three radio buttons get their places later, in Init.
void Ui::FliterDlg::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("FliterDlg"));
    dialog->resize(437, 355);
    m_btn_filetype = new QLineEdit(dialog);
    m_btn_size = new QCheckBox(dialog);
    m_btn_from = new QLineEdit(dialog);
    m_btn_to = new QLineEdit(dialog);
    m_btn_bytes = new QComboBox(dialog);
    m_btn_dele = new QCheckBox(dialog);
    m_btn_radio1 = new QRadioButton(dialog);
    m_btn_month = new QSpinBox(dialog);
    m_btn_radio2 = new QRadioButton(dialog);
    m_btn_days = new QSpinBox(dialog);
    m_btn_radio3 = new QRadioButton(dialog);
    m_dateFrom = new QDateEdit(dialog);
    dateEdit_2 = new QDateEdit(dialog);
    m_btn_cancel = new QImageButton(dialog);
    m_btn_ok = new QImageButton(dialog);
    m_btn_checkDelete = new QCheckBox(dialog);
    m_btn_checkboxExisting = new QCheckBox(dialog);
    m_btn_CreateDate = new QSpinBox(dialog);
    m_btn_filetype->setGeometry(107, 63, 290, 20);
    m_btn_size->setGeometry(30, 130, 21, 20);
    m_btn_bytes->setGeometry(310, 125, 111, 24);
    m_btn_dele->setGeometry(30, 160, 21, 20);
    m_btn_month->setGeometry(185, 200, 101, 20);
    m_btn_days->setGeometry(185, 230, 101, 20);
    // Each date whole, between the picture's "From", "to" and the right edge.
    m_dateFrom->setGeometry(160, 253, 122, 27);
    dateEdit_2->setGeometry(310, 253, 122, 27);
    m_btn_cancel->setGeometry(130, 320, 114, 32);
    m_btn_ok->setGeometry(280, 320, 114, 32);
    m_btn_checkDelete->setGeometry(30, 90, 21, 20);
    m_btn_checkboxExisting->setGeometry(160, 90, 21, 20);
    m_btn_CreateDate->setGeometry(100, 160, 291, 25);
    dialog->setWindowTitle(QCoreApplication::translate("FliterDlg", "Form"));
    m_btn_cancel->setProperty("text", QCoreApplication::translate("FliterDlg", "cancel"));
    m_btn_ok->setProperty("text", QCoreApplication::translate("FliterDlg", "ok"));
}

FliterDlg::FliterDlg(QWidget* parent) : QImageDialog(parent), ui(new Ui::FliterDlg)
{
    // Comes first because Init and the connects below use the pointers it fills.
    ui->setupUi(this);
    SetImageBackgroud(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/bg_filter.png"));
    setWindowTitle(QStringLiteral("Kestrix"));
    Init();
    connect(ui->m_btn_cancel, SIGNAL(clicked()), this, SLOT(OnBtncancel()));
    connect(ui->m_btn_ok, SIGNAL(clicked()), this, SLOT(OnBtnOk()));
}

FliterDlg::~FliterDlg()
{
    // Frees the struct of pointers. The controls it points to are children of the dialog and go
    // with the base class.
    delete ui;
}

void FliterDlg::Init()
{
    // Hidden explicitly, so showing the dialog does not bring them back. A user cannot reach these
    // controls, so the getters for the two check boxes give false unless code checks them.
    ui->m_btn_checkboxExisting->hide();
    ui->m_btn_checkDelete->hide();
    ui->m_btn_CreateDate->hide();
    m_group = new QButtonGroup(this);
    // The ids equal the values getSelectstyle returns. No button is checked here, so the dialog
    // opens without a date choice.
    m_group->addButton(ui->m_btn_radio1, 1);
    m_group->addButton(ui->m_btn_radio2, 2);
    m_group->addButton(ui->m_btn_radio3, 3);
    const QString resources = QIVorsalinUtil::getResourcePath();
    ui->m_btn_cancel->setBtnImage(resources + QStringLiteral("/image/btn_cancel.png"));
    ui->m_btn_ok->setBtnImage(resources + QStringLiteral("/image/msg_btn_ok.png"));
    ui->m_btn_cancel->move(130, 320);
    ui->m_btn_ok->move(280, 320);
    QFont font;
    font.setPointSize(kFontPoints);
    // Letters and digits only, so a dot cannot be typed. An empty field stays possible, and
    // getFliterfileType then returns an empty string.
    ui->m_btn_filetype->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[0-9a-zA-Z]+$")), ui->m_btn_filetype));
    ui->m_btn_filetype->setFont(font);
    // One validator serves both fields and checks each by itself; it does not compare the two ends
    // of the range.
    auto* sizes = new QIntValidator(0, kMaxSizeField, this);
    ui->m_btn_from->setValidator(sizes);
    ui->m_btn_to->setValidator(sizes);
    ui->m_btn_from->setGeometry(107, 130, 72, 18);
    ui->m_btn_to->setGeometry(220, 130, 72, 18);
    ui->m_btn_bytes->addItems({QStringLiteral("bytes"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    ui->m_btn_bytes->setCurrentIndex(0);
    ui->m_btn_bytes->setFont(font);
    // At most twelve months back, so monthsBefore has to step over one year boundary at most.
    ui->m_btn_month->setRange(1, kMonthsInYear);
    ui->m_btn_month->setSingleStep(1);
    ui->m_btn_days->setRange(1, kMaxDaysBack);
    ui->m_btn_days->setSingleStep(1);
    const QDate now = QDate::currentDate();
    for (QDateEdit* edit : {ui->m_dateFrom, ui->dateEdit_2}) {
        edit->setDateTime(QDateTime::currentDateTime());
        // For display only: getDateFrom and getDateTo write the date out again as "yyyy-MM-dd".
        edit->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
        edit->setCalendarPopup(true);
        edit->setMaximumDate(now);
        edit->setFont(font);
    }
    // The earliest first date is 7300 days back, twenty years of 365 days, counted from the day
    // the dialog was made.
    ui->m_dateFrom->setMinimumDate(now.addDays(-kDateEditSpanDays));
    ui->m_btn_radio1->setGeometry(98, 198, 21, 21);
    ui->m_btn_radio2->setGeometry(98, 228, 21, 20);
    ui->m_btn_radio3->setGeometry(98, 255, 21, 20);
}

void FliterDlg::InitConnect()
{
    connect(ui->m_btn_cancel, SIGNAL(clicked()), this, SLOT(OnBtncancel()));
    connect(ui->m_btn_ok, SIGNAL(clicked()), this, SLOT(OnBtnOk()));
}

void FliterDlg::OnBtncancel()
{
    done(0);
}

void FliterDlg::OnBtnOk()
{
    // exec() returns 3 here, not QDialog::Accepted, which is 1. Callers must compare with
    // ResultApply.
    done(ResultApply);
}

QString FliterDlg::getFliterfileType() const
{
    // Lower case, so "JPG" and "jpg" give the caller the same type to compare.
    return ui->m_btn_filetype->text().toLower();
}

bool FliterDlg::getSizeCheckState() const
{
    return ui->m_btn_size->isChecked();
}

quint64 FliterDlg::getSizeFrom() const
{
    // The bare number, in the unit getBtnBytes names; the caller does the scaling. An empty field
    // gives 0, the same as a typed 0.
    return ui->m_btn_from->text().toULongLong();
}

quint64 FliterDlg::getSizeTo() const
{
    return ui->m_btn_to->text().toULongLong();
}

QString FliterDlg::getBtnBytes() const
{
    // Callers receive the item text itself, so changing the names added in Init changes this
    // result too.
    return ui->m_btn_bytes->currentText();
}

bool FliterDlg::getDelCheckState() const
{
    return ui->m_btn_dele->isChecked();
}

bool FliterDlg::getBtnDelCheckState() const
{
    // Reads the same box as getDelCheckState, so the two agree.
    return ui->m_btn_dele->isChecked();
}

// Tells which date getters apply, going by the controls beside each button: 1 for getDateMonth, 2
// for getDatebyDay, 3 for getDateFrom and getDateTo. Those getters do not check the choice
// themselves. 0 means that no button was chosen.
int FliterDlg::getSelectstyle() const
{
    if (ui->m_btn_radio1->isChecked())
        return 1;
    if (ui->m_btn_radio2->isChecked())
        return 2;
    if (ui->m_btn_radio3->isChecked())
        return 3;
    return 0;
}

// Expects days from 1 to 30, as the spin box allows. When enough days have passed this month, just
// the day changes: the 20th less 15 is "05".
QString FliterDlg::daysBefore(const QDate& today, int days)
{
    QString text = today.toString(QStringLiteral("yyyy-MM-dd"));
    const int d = today.day();
    if (d - days > 0) {
        text.replace(8, 2, twoDigits(d - days));
        return text;
    }
    // Borrows one month of 30 days: 2024-03-10 less 15 gives 30 - 15 + 10 = 25, so "2024-02-25".
    // Equal numbers land here too: the 10th less 10 is day 30 of the month before.
    text.replace(8, 2, twoDigits(kDaysInMonth - days + d));
    // January borrows from December of the previous year: 2024-01-05 less 10 gives "2023-12-25".
    if (today.month() == 1) {
        text.replace(5, 2, QStringLiteral("12"));
        text.replace(0, 4, QString::number(today.year() - 1));
    } else {
        text.replace(5, 2, twoDigits(today.month() - 1));
    }
    return text;
}

// Keeps the day and changes the month, and the year if needed. Expects months from 1 to 12, since
// one year at most is taken off.
QString FliterDlg::monthsBefore(const QDate& today, int months)
{
    QString text = today.toString(QStringLiteral("yyyy-MM-dd"));
    const int m = today.month();
    if (m - months > 0) {
        text.replace(5, 2, twoDigits(m - months));
        return text;
    }
    // 2024-03-15 less 5 months gives 12 - 5 + 3 = 10, so "2023-10-15". March less 3 also comes
    // here, and gives December.
    text.replace(5, 2, twoDigits(kMonthsInYear - months + m));
    text.replace(0, 4, QString::number(today.year() - 1));
    return text;
}

QString FliterDlg::getDateMonth() const
{
    return monthsBefore(today(), ui->m_btn_month->value());
}

QString FliterDlg::getDatebyDay() const
{
    return daysBefore(today(), ui->m_btn_days->value());
}

QString FliterDlg::getCurrentDate() const
{
    return today().toString(QStringLiteral("yyyy-MM-dd"));
}

QString FliterDlg::getDateFrom() const
{
    // The same text form as the relative dates, so a caller can compare both kinds in one way.
    return ui->m_dateFrom->date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString FliterDlg::getDateTo() const
{
    return ui->dateEdit_2->date().toString(QStringLiteral("yyyy-MM-dd"));
}

bool FliterDlg::getbtnDeletedCheckstate() const
{
    return ui->m_btn_checkDelete->isChecked();
}

bool FliterDlg::getBtnExistingCheckState() const
{
    return ui->m_btn_checkboxExisting->isChecked();
}
