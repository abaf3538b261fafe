#pragma once
// The filter dialog of the lost-file window: one file type, an optional size
// range and an optional date range, read through its getters after exec().
#include <QDate>

#include "image_widgets.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace Ui {
struct FliterDlg {
    QLineEdit* m_btn_filetype = nullptr;
    QCheckBox* m_btn_size = nullptr;
    QLineEdit* m_btn_from = nullptr;
    QLineEdit* m_btn_to = nullptr;
    QComboBox* m_btn_bytes = nullptr;
    QCheckBox* m_btn_dele = nullptr;
    QRadioButton* m_btn_radio1 = nullptr;
    QSpinBox* m_btn_month = nullptr;
    QRadioButton* m_btn_radio2 = nullptr;
    QSpinBox* m_btn_days = nullptr;
    QRadioButton* m_btn_radio3 = nullptr;
    QDateEdit* m_dateFrom = nullptr;
    QDateEdit* dateEdit_2 = nullptr;
    QImageButton* m_btn_cancel = nullptr;
    QImageButton* m_btn_ok = nullptr;
    QCheckBox* m_btn_checkDelete = nullptr;
    QCheckBox* m_btn_checkboxExisting = nullptr;
    QSpinBox* m_btn_CreateDate = nullptr;

    void setupUi(QDialog* dialog);
};
}  // namespace Ui

class FliterDlg : public QImageDialog {
    Q_OBJECT
public:
    enum { ResultApply = 3 };

    explicit FliterDlg(QWidget* parent = nullptr);
    ~FliterDlg() override;

    QString getFliterfileType() const;
    bool getSizeCheckState() const;
    quint64 getSizeFrom() const;
    quint64 getSizeTo() const;
    QString getBtnBytes() const;
    bool getDelCheckState() const;
    bool getBtnDelCheckState() const;
    int getSelectstyle() const;
    QString getDateMonth() const;
    QString getDatebyDay() const;
    QString getCurrentDate() const;
    QString getDateFrom() const;
    QString getDateTo() const;
    bool getbtnDeletedCheckstate() const;
    bool getBtnExistingCheckState() const;

    // Today's date for the relative ranges; tests fix it.
    void setToday(const QDate& today) { m_today = today; }
    Ui::FliterDlg* form() const { return ui; }

    // The relative dates as text arithmetic on "yyyy-MM-dd" (every month 30 days).
    static QString daysBefore(const QDate& today, int days);
    static QString monthsBefore(const QDate& today, int months);

public slots:
    void OnBtncancel();
    void OnBtnOk();

private:
    void Init();
    void InitConnect();
    QDate today() const { return m_today.isValid() ? m_today : QDate::currentDate(); }

    Ui::FliterDlg* ui;
    QButtonGroup* m_group = nullptr;
    QDate m_today;
};
