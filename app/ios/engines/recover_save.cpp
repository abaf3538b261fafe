// Implementation notes: the export of a record category writes its file on
// the calling thread, so the file is complete when Save returns. The writer is
// picked by the lower-cased extension; a path with another extension writes
// nothing. The result of the last export is kept for the caller to tell; for
// a media export it says whether the copy worker started.
#include <algorithm>
#include <cctype>
#include <string>

#include "path_helpers.h"
#include "recover_base.h"
#include "excel_serial.h"
#include "photo_serial.h"
#include "text_serial.h"
#include "xml_serial.h"

namespace {

std::string lowerExtension(const char* path)
{
    std::string ext = ExtractFileExtA(path);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

}  // namespace

void IRecoverBase::Save(const char* path, void* callback)
{
    m_lastSaveOk = false;
    if (!path || !*path)
        return;
    Unsave();
    const RecoverType t = type();
    if (t > RT_VOICE_MEMO)
        return;
    if (t == RT_MESSAGE_ATTACHMENT || t == RT_PHOTO || t == RT_CAMERA_ROLL || t == RT_VOICE_MEMO) {
        // The writer stays alive while its worker copies the files.
        auto* writer = new CPhotoSerialImpl(t == RT_VOICE_MEMO ? "Sound" : "Image",
                                            static_cast<IPhotoSerialCallback*>(callback));
        m_serial = writer;
        Serial(writer);
        createPathA(path);
        m_lastSaveOk = writer->SaveToFile(path) == 0;
        return;
    }
    const std::string ext = lowerExtension(path);
    if (ext == ".txt") {
        CTextSerialImpl writer;
        Serial(&writer);
        createPathA(ExtractFilePathA(path).c_str());
        m_lastSaveOk = writer.SaveToFile(path);
    } else if (ext == ".xml") {
        CXmlSerialImpl writer;
        Serial(&writer);
        createPathA(ExtractFilePathA(path).c_str());
        m_lastSaveOk = writer.SaveToFile(path);
    } else if (ext == ".xls") {
        CExcelSerialImpl writer;
        Serial(&writer);
        createPathA(ExtractFilePathA(path).c_str());
        m_lastSaveOk = writer.SaveToFile(path);
    }
}

void IRecoverBase::Unsave()
{
    if (m_serial) {
        m_serial->Release();
        m_serial = nullptr;
    }
}

bool IRecoverBase::LastSaveSucceeded() const
{
    return m_lastSaveOk;
}
