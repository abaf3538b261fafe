// Implementation notes: a page slot asks the main window for the next page as
// its last step: the switch deletes this page inside the call.
#include "home_widget.h"

#include <QDesktopServices>
#include <QUrl>

#include "about_dialog.h"
#include "data_util.h"
#include "kx_app_config.h"
#include "page_host.h"

namespace {

// One row per button. The image path is appended to the resource folder and so starts with a
// slash; slot holds the text made by SLOT(), matched by name when connecting, so a misspelt slot
// compiles and fails only at run time.
struct ButtonSpec {
    int x;
    int y;
    const char* image;
    const char* slot;
};

// Order of creation: the five feature buttons, then the top bar.
const ButtonSpec kButtons[] = {
    {60, 120, "/image/btnlost.png", SLOT(OnBtnLost())},
    {460, 120, "/image/btn_par.png", SLOT(OnBtnPartiton())},
    {48, 290, "/image/btn_raw.png", SLOT(OnBtnRaw())},
    {450, 290, "/image/btn_iTunes.png", SLOT(OnBtniTunes())},
    {20, 435, "/image/btn_resume.png", SLOT(OnBtnResume())},
    {640, 15, "/image/top/btn_home.png", SLOT(OnBtnHome())},
    {690, 15, "/image/top/btn_help.png", SLOT(OnBtnHelp())},
    {740, 15, "/image/top/btn_about.png", SLOT(OnBtnAbout())},
};

}  // namespace

QHomeWidght::QHomeWidght(QWidget* parent) : QImageWidget(parent)
{
    SetImageBackgroud(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/main_bg.png"));
    initBtnCtrl();
}

QHomeWidght::~QHomeWidght()
{
    // Deleting a child widget also takes it off its parent's child list, so the base destructor
    // does not free the buttons again.
    delete m_btnLost;
    delete m_btnPartition;
    delete m_btnRaw;
    delete m_btniTunes;
    delete m_btnResume;
    delete m_btnHome;
    delete m_btnHelp;
    delete m_btnAbout;
}

void QHomeWidght::initBtnCtrl()
{
    // Must follow the order and length of kButtons, not the header's member order: entry 1 gives
    // m_btnPartition the image btn_par.png and the place (460, 120), while the header declares
    // m_btnRaw second.
    QImageButton** members[] = {&m_btnLost, &m_btnPartition, &m_btnRaw,  &m_btniTunes,
                              &m_btnResume, &m_btnHome,     &m_btnHelp, &m_btnAbout};
    const QString resources = QIVorsalinUtil::getResourcePath();
    for (size_t i = 0; i < sizeof(kButtons) / sizeof(kButtons[0]); ++i) {
        auto* button = new QImageButton(this);
        button->setBtnImage(resources + QLatin1String(kButtons[i].image));
        connect(button, SIGNAL(clicked()), this, kButtons[i].slot);
        *members[i] = button;
    }
    for (size_t i = 0; i < sizeof(kButtons) / sizeof(kButtons[0]); ++i)
        (*members[i])->move(kButtons[i].x, kButtons[i].y);
}

void QHomeWidght::askForPage(int page)
{
    auto* window = PageHost::of(this);
    // Outside a hosting window the click simply has no effect.
    if (window)
        window->ShowWordDlg(static_cast<Show_work_dlg>(page));
}

void QHomeWidght::OnBtnLost()
{
    askForPage(SHOW_LOST_DISK);
}

void QHomeWidght::OnBtnPartiton()
{
    askForPage(SHOW_PARTITION_DISK);
}

void QHomeWidght::OnBtnRaw()
{
    askForPage(SHOW_RAW_DISK);
}

void QHomeWidght::OnBtniTunes()
{
    askForPage(SHOW_ITUNES_DEVICE);
}

void QHomeWidght::OnBtnResume()
{
    askForPage(SHOW_RESUME);
}

void QHomeWidght::OnBtnHome()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(KX_HOME_URL), QUrl::TolerantMode));
}

void QHomeWidght::OnBtnHelp()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(KX_GUIDE_URL), QUrl::TolerantMode));
}

void QHomeWidght::OnBtnAbout()
{
    // The dialog lives on the stack and exec() returns only once it is closed. With no parent, no
    // other widget can delete it in the meantime.
    QAboutDlg dialog(nullptr);
    dialog.exec();
}
