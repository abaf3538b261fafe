/*
 * Passes a copier's reports on to a callback object and sorts file names into media kinds. Each
 * adapter signal is connected to the adapter's own slot, which forwards it to the callback; the
 * adapter does not own that object. The name tests are independent of the adapter and share one
 * extension lookup.
 */
#include "copy_road.h"

#include <algorithm>
#include <iterator>

QCopyFileCallbackAdapter::QCopyFileCallbackAdapter(ICopyFileCallBack* callback) : QObject(nullptr), m_callback(callback)
{
    if (!m_callback)
        return;
    // Automatic connections: a signal emitted on another thread is queued and its slot runs in the
    // adapter's thread, while one emitted on that same thread calls the slot at once.
    connect(this, SIGNAL(copyDoneFile(void*)), this, SLOT(OnCopyDoneFile(void*)));
    connect(this, SIGNAL(startRecoverMidea()), this, SLOT(OnStartRecoverMidea()));
    connect(this, SIGNAL(threadStop()), this, SLOT(OnThreadStop()));
}

QCopyFileCallbackAdapter::~QCopyFileCallbackAdapter()
{
    m_callback = nullptr;
}

void QCopyFileCallbackAdapter::OnCopyDoneFile(void* data)
{
    const auto* done = static_cast<const CopyDoneData*>(data);
    if (!done || !m_callback)
        return;
    m_callback->OnCopyDoneFile(done->category, done->path);
}

void QCopyFileCallbackAdapter::OnStartRecoverMidea()
{
    if (m_callback)
        m_callback->OnStartRecoverMidea();
}

void QCopyFileCallbackAdapter::OnThreadStop()
{
    if (m_callback)
        m_callback->OnThreadStop();
}

namespace {

const char* const kPhotoExtensions[] = {"bmp", "rle",  "dib", "gif", "tif", "tiff", "jpeg",
                                        "jpg", "jpe",  "png", "ico", "icon", "exif"};

// Shares "wma" and "aiff" with the music list, so the order in which a caller asks decides the
// kind of such files.
const char* const kVideoExtensions[] = {
    "asf",  "wm",   "wmp",  "wmv",  "wma",  "ram",    "rm",   "rmvb", "rpm", "scm",  "ra",   "realpix", "dat", "evo",
    "mov",  "qt",   "air",  "aiff", "3g2",  "3gp",    "3gp2", "3gpp", "amr", "amv",  "avi",  "bik",     "csf", "d2v",
    "dsm",  "dsv",  "ivf",  "m1v",  "m2p",  "m2ts",   "m2v",  "m4b",  "m4p", "m4v",  "mkv",  "mp4",     "mpe", "mpeg",
    "mpg",  "mts",  "ogm",  "pmp",  "pmp2", "pss",    "pva",  "ratdvd", "smk", "tp", "tpr",  "ts",      "vg2", "vid",
    "vob",  "vp6",  "wv",   "asm",  "avsts", "divx",  "flv",  "flic", "fli", "flc"};

const char* const kMusicExtensions[] = {"mp1", "mp2",  "mp3", "wma", "wav",  "ogg", "m4a", "aac", "aa",
                                        "ape", "flac", "fla", "mpc", "mp+",  "aif", "aifc", "aiff", "mid",
                                        "midi", "rmi", "snd", "au",  "ac3",  "a52", "dts", "dtswav"};

// A forgotten comma would silently join two neighbouring strings into one; the fixed counts turn
// that into a build error.
static_assert(std::size(kPhotoExtensions) == 13, "13 picture extensions");
static_assert(std::size(kVideoExtensions) == 66, "66 video extensions");
static_assert(std::size(kMusicExtensions) == 26, "26 music extensions");

template <size_t N>
bool hasExtension(const QString& name, const char* const (&list)[N])
{
    // Without a dot lastIndexOf gives -1, so mid(0) keeps the whole name. "a.b.JPG" yields "jpg";
    // a name ending in a dot yields an empty text, which matches no entry.
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return std::any_of(std::begin(list), std::end(list),
                       [&extension](const char* entry) { return extension == QLatin1String(entry); });
}

}  // namespace

bool IsPhotoName(const QString& name)
{
    return hasExtension(name, kPhotoExtensions);
}

bool IsVideoName(const QString& name)
{
    return hasExtension(name, kVideoExtensions);
}

bool IsMusicName(const QString& name)
{
    return hasExtension(name, kMusicExtensions);
}
