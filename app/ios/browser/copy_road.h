#pragma once
// The device copy road: how a copier that puts a device's files into the
// details page's work folder tells the page about them, carried to the GUI
// thread, and the page's tests of a file's media kind by its extension.
#include <QObject>
#include <QString>

#include <string>

// What a copier reports. The category is the row of the details tree.
class ICopyFileCallBack {
public:
    virtual void OnCopyDoneFile(int category, std::string path) = 0;
    virtual void OnStartRecoverMidea() = 0;
    virtual void OnThreadStop() = 0;

protected:
    ~ICopyFileCallBack() = default;
};

// Carried by pointer in copyDoneFile; it stays the sender's and must live
// until the slot has run (a sender on another thread waits for that).
struct CopyDoneData {
    int category = 0;
    std::string path;
};

class QCopyFileCallbackAdapter : public QObject {
    Q_OBJECT
public:
    explicit QCopyFileCallbackAdapter(ICopyFileCallBack* callback);
    ~QCopyFileCallbackAdapter() override;

signals:
    void copyDoneFile(void* data);
    void startRecoverMidea();
    void threadStop();

private slots:
    void OnCopyDoneFile(void* data);
    void OnStartRecoverMidea();
    void OnThreadStop();

private:
    ICopyFileCallBack* m_callback;
};

// The extension (after the last ".", or the whole name without one), lower-
// cased, against the page's lists of picture, video and music extensions.
bool IsPhotoName(const QString& name);
bool IsVideoName(const QString& name);
bool IsMusicName(const QString& name);
