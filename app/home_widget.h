/*
 * Declares the start page, whose button slots split two ways: five ask the enclosing window for
 * another page through askForPage, while the other three open a web address or the about dialog
 * and leave this page in place.
 */
#pragma once
// Page 0: the five feature buttons and the top bar (web site, guide, about).
#include "image_widgets.h"

class QHomeWidght : public QImageWidget {
    Q_OBJECT
public:
    explicit QHomeWidght(QWidget* parent = nullptr);
    ~QHomeWidght() override;

    void initBtnCtrl();

public slots:
    void OnBtnLost();
    void OnBtnPartiton();
    void OnBtnRaw();
    void OnBtniTunes();
    void OnBtnResume();
    void OnBtnHome();
    void OnBtnHelp();
    void OnBtnAbout();

private:
    void askForPage(int page);

    QImageButton* m_btnLost = nullptr;
    QImageButton* m_btnRaw = nullptr;
    QImageButton* m_btnPartition = nullptr;
    QImageButton* m_btniTunes = nullptr;
    QImageButton* m_btnResume = nullptr;
    QImageButton* m_btnHome = nullptr;
    QImageButton* m_btnHelp = nullptr;
    QImageButton* m_btnAbout = nullptr;
};
