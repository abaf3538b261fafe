/*
 * Dialogs on a picture background that create their buttons in the constructor and report the
 * choice as the dialog's result. Each button is wired to accept() or to a slot that sets the
 * result. Only QMessageDlg is meant to be adjusted after construction, through its setters.
 */
#pragma once
// Small modal dialogs: the shared question box and one-button notice, and the
// three notices whose wording is painted into their background pictures.
#include "image_widgets.h"

class QLabel;

// The values index the picture table in MsgSetBtn, so both must keep the same order.
enum dlgMSGbtn { MSG_BTN_OK = 0, MSG_BTN_STOP = 1, MSG_BTN_BACK = 2, MSG_BTN_EXIT = 3 };

class QMessageDlg : public QImageDialog {
    Q_OBJECT
public:
    // Cancel is wired to accept() and so equals QDialog::Accepted; compare the result with
    // ResultConfirm.
    enum { ResultConfirm = 7, ResultCancel = 1 };

    explicit QMessageDlg(QWidget* parent = nullptr);

    void SetNoteText(QString text);
    void MsgSetBtn(dlgMSGbtn btn);
    void setHIDE();

public slots:
    void doneDlg();

private:
    QLabel* m_label;
    QImageButton* m_cancel;
    QImageButton* m_confirm;
};

class OpenFilePathDlg : public QImageDialog {
    Q_OBJECT
public:
    explicit OpenFilePathDlg(QWidget* parent = nullptr);
    ~OpenFilePathDlg() override;

private:
    QImageButton* m_button;
};

class ScanOver : public QImageDialog {
    Q_OBJECT
public:
    explicit ScanOver(QWidget* parent = nullptr);
    ~ScanOver() override;

public slots:
    void OnBtnOk();

private:
    QImageButton* m_button;
};

class SourceAndVolume : public QImageDialog {
    Q_OBJECT
public:
    explicit SourceAndVolume(QWidget* parent = nullptr);
    ~SourceAndVolume() override;

private:
    QImageButton* m_button;
};

class savedlg : public QImageDialog {
    Q_OBJECT
public:
    enum { ResultYes = 2, ResultNo = 1, ResultCancel = 0 };

    explicit savedlg(QWidget* parent = nullptr);
    ~savedlg() override;

    void init();

public slots:
    // The three slots call close() first, which sets the result to 0, and then store their own.
    void onbtnyes();
    void onbtnno();
    void onbtncancel();

private:
    QImageButton* m_yes = nullptr;
    QImageButton* m_no = nullptr;
    QImageButton* m_cancel = nullptr;
};
