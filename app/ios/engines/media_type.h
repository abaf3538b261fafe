#pragma once
// Media type recognisers: a backup's content files carry no extension, so
// their type comes from their first bytes, tested by a chain of links.
#include <string>

// 5, 8 and 9 are table rows without a signature: no link returns them.
enum PhotoType {
    PT_BMP = 0,
    PT_PNG = 1,
    PT_GIF = 2,
    PT_JFIF = 3,
    PT_EXIF = 4,
    PT_NONE_5 = 5,
    PT_TIF_II = 6,
    PT_TIF_MM = 7,
    PT_NONE_8 = 8,
    PT_NONE_9 = 9,
};
enum SoundType { ST_M4A = 0 };
enum VideoType { VT_MOV = 0 };

struct PhotoSignature {
    PhotoType type;
    std::string signature;
    std::string extension;
};

constexpr int kPhotoSignatureCount = 10;
extern const PhotoSignature g_PhotoSignatures[kPhotoSignatureCount];

class IPhotoReceiver {
public:
    virtual int action(unsigned char* header, int length) = 0;

protected:
    ~IPhotoReceiver() = default;
};

class ISoundReceiver {
public:
    virtual int action(unsigned char* header, int length) = 0;

protected:
    ~ISoundReceiver() = default;
};

class IVideoReceiver {
public:
    virtual int action(unsigned char* header, int length) = 0;

protected:
    ~IVideoReceiver() = default;
};

// One image link: its signatures from the table, then its successor.
class CPhotoLink : public IPhotoReceiver {
public:
    int action(unsigned char* header, int length) override;

protected:
    CPhotoLink(IPhotoReceiver* next, PhotoType first, PhotoType second, int position);
    ~CPhotoLink() = default;

private:
    IPhotoReceiver* m_next;
    PhotoType m_first;
    PhotoType m_second;
    int m_position;
};

class CTifReceiver final : public CPhotoLink {
public:
    explicit CTifReceiver(IPhotoReceiver* next);
};
class CJpgReceiver final : public CPhotoLink {
public:
    explicit CJpgReceiver(IPhotoReceiver* next);
};
class CGifReceiver final : public CPhotoLink {
public:
    explicit CGifReceiver(IPhotoReceiver* next);
};
class CPngReceiver final : public CPhotoLink {
public:
    explicit CPngReceiver(IPhotoReceiver* next);
};
class CBmpReceiver final : public CPhotoLink {
public:
    explicit CBmpReceiver(IPhotoReceiver* next);
};

class CM4aReceiver final : public ISoundReceiver {
public:
    explicit CM4aReceiver(ISoundReceiver* next);
    int action(unsigned char* header, int length) override;

private:
    ISoundReceiver* m_next;
};

class CMovReceiver final : public IVideoReceiver {
public:
    explicit CMovReceiver(IVideoReceiver* next);
    int action(unsigned char* header, int length) override;

private:
    IVideoReceiver* m_next;
};

class CPhotoResponsibility {
public:
    // The PhotoType of the file at the UTF-8 path, or -1.
    static int Receive(const char* path);
    static std::string GetExt(int type);
};

class CSoundResponsibility {
public:
    static int Receive(const char* path);
    static std::string GetExt(int type);
};

class CVideoResponsibility {
public:
    static int Receive(const char* path);
    static std::string GetExt(int type);
};
