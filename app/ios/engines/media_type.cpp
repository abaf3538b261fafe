// Implementation notes: files are opened "rb": the recognisers only read, and
// a read-only file (a backup on a read-only medium) is still recognised. A
// signature counts only where its first occurrence in the header starts at
// the link's position.
#include "media_type.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "backup_files.h"

namespace {

// The furthest image signatures are four letters starting at byte 6, so they end at byte 9 and ten
// bytes just hold them. A link with a later position or a longer signature needs this raised.
constexpr int kPhotoHeaderSize = 10;
constexpr int kSoundHeaderSize = 20;
constexpr int kBrandPosition = 8;  // major brand of an MPEG-4 file type box
constexpr int kNoType = -1;
const char kM4aSignature[] = "M4A";
const char kSoundExt[] = ".mp4";
const char kVideoExt[] = ".mov";

constexpr int kPosStart = 0;
// A PNG file opens with one non-letter byte, so its letters begin at byte 1.
constexpr int kPosPng = 1;
constexpr int kPosJpeg = 6;

// True means the file could be opened, not that it filled the buffer; an empty file also gives
// true, with nothing but zeros in the buffer.
bool readHeader(const char* path, unsigned char* buffer, int size)
{
    // Cleared first because a short file fills only part of the buffer and the callers pass its
    // full size on. A file of just the two bytes "BM" is tested as "BM" and eight zeros, and still
    // matches.
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (!path || !*path)
        return false;
    FILE* f = OpenBackupStreamOrTell(path);
    if (!f)
        return false;
    (void)!std::fread(buffer, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    return true;
}

bool firstAt(const std::string& header, const std::string& signature, int position)
{
    // std::string::find reports an empty text at 0, so without this test a table row with no
    // signature would match any header at position 0.
    if (signature.empty())
        return false;
    const size_t found = header.find(signature);
    return found != std::string::npos && found == static_cast<size_t>(position);
}

int brandTest(unsigned char* header, int length)
{
    if (!header || length <= 0)
        return kNoType;
    const std::string bytes(reinterpret_cast<const char*>(header), static_cast<size_t>(length));
    // The 0 serves both callers: it equals ST_M4A as well as VT_MOV.
    return firstAt(bytes, kM4aSignature, kBrandPosition) ? 0 : kNoType;
}

}  // namespace

// The links and GetExt index this table by PhotoType value, so row n must stay the row of type n.
const PhotoSignature g_PhotoSignatures[kPhotoSignatureCount] = {
    {PT_BMP, "BM", ".bmp"},
    {PT_PNG, "PNG", ".png"},
    {PT_GIF, "GIF", ".gif"},
    {PT_JFIF, "JFIF", ".jpg"},
    {PT_EXIF, "Exif", ".jpeg"},
    {PT_NONE_5, "", "."},
    {PT_TIF_II, "II", ".tif"},
    {PT_TIF_MM, "MM", ".tif"},
    {PT_NONE_8, "", "."},
    {PT_NONE_9, "", "."},
};

// The successor is borrowed, not owned, and must outlive this link. A link with a single signature
// passes the same type twice.
CPhotoLink::CPhotoLink(IPhotoReceiver* next, PhotoType first, PhotoType second, int position)
    : m_next(next), m_first(first), m_second(second), m_position(position)
{
}

int CPhotoLink::action(unsigned char* header, int length)
{
    if (header && length > 0) {
        // Built with an explicit length because headers contain zero bytes. A JFIF file usually
        // starts FF D8 FF E0 00 10, so a string ended by the zero at byte 4 would never reach the
        // letters at byte 6.
        const std::string bytes(reinterpret_cast<const char*>(header), static_cast<size_t>(length));
        if (firstAt(bytes, g_PhotoSignatures[m_first].signature, m_position))
            return m_first;
        if (m_second != m_first && firstAt(bytes, g_PhotoSignatures[m_second].signature, m_position))
            return m_second;
    }
    return m_next ? m_next->action(header, length) : kNoType;
}

CTifReceiver::CTifReceiver(IPhotoReceiver* next) : CPhotoLink(next, PT_TIF_II, PT_TIF_MM, kPosStart) {}
CJpgReceiver::CJpgReceiver(IPhotoReceiver* next) : CPhotoLink(next, PT_JFIF, PT_EXIF, kPosJpeg) {}
CGifReceiver::CGifReceiver(IPhotoReceiver* next) : CPhotoLink(next, PT_GIF, PT_GIF, kPosStart) {}
CPngReceiver::CPngReceiver(IPhotoReceiver* next) : CPhotoLink(next, PT_PNG, PT_PNG, kPosPng) {}
CBmpReceiver::CBmpReceiver(IPhotoReceiver* next) : CPhotoLink(next, PT_BMP, PT_BMP, kPosStart) {}

CM4aReceiver::CM4aReceiver(ISoundReceiver* next) : m_next(next) {}

int CM4aReceiver::action(unsigned char* header, int length)
{
    const int found = brandTest(header, length);
    if (found != kNoType)
        return found;
    return m_next ? m_next->action(header, length) : kNoType;
}

CMovReceiver::CMovReceiver(IVideoReceiver* next) : m_next(next) {}

int CMovReceiver::action(unsigned char* header, int length)
{
    const int found = brandTest(header, length);
    if (found != kNoType)
        return found;
    return m_next ? m_next->action(header, length) : kNoType;
}

int CPhotoResponsibility::Receive(const char* path)
{
    unsigned char header[kPhotoHeaderSize];
    if (!readHeader(path, header, kPhotoHeaderSize))
        return kNoType;
    // Built from the last link to the first, since each takes the address of its successor. The
    // header is therefore tested as TIFF, JPEG, GIF, PNG and then BMP, and the first match ends
    // the search.
    CBmpReceiver bmp(nullptr);
    CPngReceiver png(&bmp);
    CGifReceiver gif(&png);
    CJpgReceiver jpg(&gif);
    CTifReceiver tif(&jpg);
    return tif.action(header, kPhotoHeaderSize);
}

std::string CPhotoResponsibility::GetExt(int type)
{
    // The cast folds both range checks into one: the -1 of an unrecognised file becomes the
    // largest unsigned value and gives an empty string.
    const unsigned index = static_cast<unsigned>(type);
    return index < static_cast<unsigned>(kPhotoSignatureCount) ? g_PhotoSignatures[index].extension : std::string();
}

int CSoundResponsibility::Receive(const char* path)
{
    unsigned char header[kSoundHeaderSize];
    if (!readHeader(path, header, kSoundHeaderSize))
        return kNoType;
    CM4aReceiver link(nullptr);
    return link.action(header, kSoundHeaderSize);
}

std::string CSoundResponsibility::GetExt(int type)
{
    return type == ST_M4A ? kSoundExt : std::string();
}

int CVideoResponsibility::Receive(const char* path)
{
    unsigned char header[kSoundHeaderSize];
    if (!readHeader(path, header, kSoundHeaderSize))
        return kNoType;
    CMovReceiver link(nullptr);
    return link.action(header, kSoundHeaderSize);
}

std::string CVideoResponsibility::GetExt(int type)
{
    return type == VT_MOV ? kVideoExt : std::string();
}
