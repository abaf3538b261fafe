/*
 * Builds the about box on a background picture and fills in its version line, web link and OK
 * button. The constructor loads the form first, because InitControls and the button connection
 * both work on widgets that setupUi creates. The form object belongs to the dialog and is freed
 * with it.
 */
#include "about_dialog.h"

#include "data_util.h"
#include "kx_app_config.h"
#include "ui_about_dialog.h"

namespace {

const char* const kVersion = "6.1.0.0";
const char* const kReleaseDate = "5-27-2017";

}  // namespace

QAboutDlg::QAboutDlg(QWidget* parent) : QImageDialog(parent), ui(new Ui::QAboutDlg)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Kestrix"));
    SetImageBackgroud(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/aboutDlg.png"));
    InitControls();
    connect(ui->btn_ok, SIGNAL(clicked()), this, SLOT(close()));
}

QAboutDlg::~QAboutDlg()
{
    delete ui;
}

void QAboutDlg::InitControls()
{
    ui->label_legal->setWordWrap(true);
    ui->label_version->setText(tr("Version %1 Date %2").arg(QLatin1String(kVersion), tr(kReleaseDate)));
    ui->label_version->adjustSize();
    ui->label_website->adjustSize();
    const QString link = QStringLiteral(KX_HOME_URL);
    ui->label_link->setText(tr("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: underline; "
                               "color:#0000ff;\">%1</span></a></p></body></html>")
                                .arg(link));
    // The link starts where the website label ends, so that label must already have its final
    // width from adjustSize.
    ui->label_link->move(ui->label_website->x() + ui->label_website->width(), ui->label_link->y());
    ui->btn_ok->setBtnImage(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/msg_btn_ok.png"));
}

void QAboutDlg::InitConnects()
{
    connect(ui->btn_ok, SIGNAL(clicked()), this, SLOT(close()));
}

QString QAboutDlg::versionText() const
{
    return ui->label_version->text();
}
