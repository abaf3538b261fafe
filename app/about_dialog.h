#pragma once
// The modal about dialog: version, release date, web site and notices.
#include "image_widgets.h"

namespace Ui {
class QAboutDlg;
}

class QAboutDlg : public QImageDialog {
    Q_OBJECT
public:
    explicit QAboutDlg(QWidget* parent = nullptr);
    ~QAboutDlg() override;

    void InitControls();
    void InitConnects();
    QString versionText() const;

private:
    Ui::QAboutDlg* ui;
};
