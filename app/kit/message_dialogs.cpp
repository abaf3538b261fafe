// Implementation notes: every picture comes from the resource folder; the
// positions are those the pictures were drawn for. Results: the question box
// gives 7 for confirm, 1 for cancel and 0 when closed; the notices give 1 from
// their button (the scan-over notice 0) and 0 when closed; the save prompt 2,
// 1 or 0.
#include "message_dialogs.h"

#include <QFont>
#include <QIcon>
#include <QLabel>

#include "data_util.h"

namespace {

const char* const kTitle = "Kestrix";

struct Pos {
    int x;
    int y;
};
constexpr Pos kNoteLabelPos{100, 20};
// The note's room: right of the warning mark, above the buttons, clear of the
// right border. Longer notes wrap inside it.
constexpr int kNoteRoomW = 344;
constexpr int kNoteRoomH = 56;
constexpr int kNoteFontPx = 14;
constexpr Pos kNoteCancelPos{155, 80};
constexpr Pos kNoteConfirmPos{250, 80};
constexpr Pos kOpenFileButtonPos{180, 150};
constexpr Pos kScanOverButtonPos{180, 140};
constexpr Pos kSaveErrorButtonPos{310, 142};
constexpr Pos kSaveCancelPos{60, 148};
constexpr Pos kSaveNoPos{164, 148};
constexpr Pos kSaveYesPos{263, 148};

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

void decorate(QImageDialog* dlg, const char* background)
{
    dlg->setWindowTitle(QLatin1String(kTitle));
    dlg->setWindowIcon(QIcon(res("/image/logo.png")));
    dlg->SetImageBackgroud(res(background));
}

QImageButton* makeButton(QWidget* parent, Pos pos, const char* image)
{
    auto* button = new QImageButton(parent);
    button->move(pos.x, pos.y);
    button->setBtnImage(res(image));
    return button;
}

}  // namespace

// ---- QMessageDlg ----

QMessageDlg::QMessageDlg(QWidget* parent) : QImageDialog(parent)
{
    decorate(this, "/image/bg_message.png");
    m_label = new QLabel(this);
    m_label->setGeometry(kNoteLabelPos.x, kNoteLabelPos.y, kNoteRoomW, kNoteRoomH);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The skin's own face and a pixel size: the room was measured for it, and a
    // desktop's larger default font must not push the note out of its picture.
    QFont noteFont(QStringLiteral("DejaVu Sans"));
    noteFont.setPixelSize(kNoteFontPx);
    m_label->setFont(noteFont);
    m_label->setStyleSheet(QStringLiteral("color: #1F2937;"));
    m_cancel = makeButton(this, kNoteCancelPos, "/image/btn_cancel.png");
    m_confirm = makeButton(this, kNoteConfirmPos, "/image/msg_btn_ok.png");
    m_confirm->setFocus();
    connect(m_cancel, SIGNAL(clicked()), this, SLOT(accept()));
    connect(m_confirm, SIGNAL(clicked()), this, SLOT(doneDlg()));
}

void QMessageDlg::SetNoteText(QString text)
{
    m_label->setText(text);
}

void QMessageDlg::MsgSetBtn(dlgMSGbtn btn)
{
    static const char* const kPictures[] = {"/image/msg_btn_ok.png", "/image/msg_btn_stop.png",
                                            "/image/msg_btn_back.png", "/image/msg_btn_exit.png"};
    const int index = int(btn);
    if (index < 0 || index >= int(sizeof(kPictures) / sizeof(kPictures[0])))
        return;
    m_confirm->setBtnImage(res(kPictures[index]));
}

void QMessageDlg::setHIDE()
{
    m_cancel->hide();
}

void QMessageDlg::doneDlg()
{
    done(ResultConfirm);
}

// ---- OpenFilePathDlg ----

OpenFilePathDlg::OpenFilePathDlg(QWidget* parent) : QImageDialog(parent)
{
    decorate(this, "/image/bg_openfile.png");
    m_button = makeButton(this, kOpenFileButtonPos, "/image/btn_openfile.png");
    connect(m_button, SIGNAL(clicked()), this, SLOT(accept()));
}

OpenFilePathDlg::~OpenFilePathDlg()
{
    delete m_button;
}

// ---- ScanOver ----

ScanOver::ScanOver(QWidget* parent) : QImageDialog(parent)
{
    decorate(this, "/image/bg_scanover.png");
    m_button = makeButton(this, kScanOverButtonPos, "/image/btn_ok.png");
    connect(m_button, SIGNAL(clicked()), this, SLOT(OnBtnOk()));
}

ScanOver::~ScanOver()
{
    delete m_button;
}

void ScanOver::OnBtnOk()
{
    if (isVisible())
        done(0);
}

// ---- SourceAndVolume ----

SourceAndVolume::SourceAndVolume(QWidget* parent) : QImageDialog(parent)
{
    decorate(this, "/image/bg_save_error.png");
    m_button = makeButton(this, kSaveErrorButtonPos, "/image/msg_btn_ok.png");
    connect(m_button, SIGNAL(clicked()), this, SLOT(accept()));
}

SourceAndVolume::~SourceAndVolume()
{
    delete m_button;
}

// ---- savedlg ----

savedlg::savedlg(QWidget* parent) : QImageDialog(parent)
{
    SetImageBackgroud(res("/image/bg_return.png"));
    setWindowTitle(QLatin1String(kTitle));
    init();
}

savedlg::~savedlg()
{
    delete m_yes;
    delete m_no;
    delete m_cancel;
}

void savedlg::init()
{
    m_cancel = makeButton(this, kSaveCancelPos, "/image/btn_cancel.png");
    connect(m_cancel, SIGNAL(clicked()), this, SLOT(onbtncancel()));
    m_no = makeButton(this, kSaveNoPos, "/image/BTN_NO.png");
    connect(m_no, SIGNAL(clicked()), this, SLOT(onbtnno()));
    m_yes = makeButton(this, kSaveYesPos, "/image/BTN_YES.png");
    connect(m_yes, SIGNAL(clicked()), this, SLOT(onbtnyes()));
}

void savedlg::onbtnyes()
{
    close();
    setResult(ResultYes);
}

void savedlg::onbtnno()
{
    close();
    setResult(ResultNo);
}

void savedlg::onbtncancel()
{
    close();
    setResult(ResultCancel);
}
