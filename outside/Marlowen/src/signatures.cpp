// Implementation notes: the header table. Within one first byte, longer and
// stronger signatures come first; the first signature whose sizer accepts a
// candidate names it.
#include "engine.h"

namespace kx::marlowen {
namespace {

constexpr std::string_view kAsfHeaderGuid{"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
constexpr std::string_view kCfbMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kPackStartCode{"\x00\x00\x01\xBA", 4};
constexpr std::string_view kIconMagic{"\x00\x00\x01\x00", 4};
constexpr size_t kFtypOffset = 4;

Signature sig(std::string_view magic, const char* type, Sizer sizer)
{
    return Signature{magic, 0, static_cast<uint8_t>(magic[0]), type, sizer};
}

}  // namespace

const std::vector<Signature>& signatures()
{
    static const std::vector<Signature> table = {
        sig("\xFF\xD8\xFF", "jpg", sizeJpeg),
        sig("\xFF", "mp3", sizeMp3),
        sig("ID3", "mp3", sizeMp3),
        sig("\x89PNG\r\n\x1A\n", "png", sizePng),
        sig("GIF8", "gif", sizeGif),
        sig("BM", "bmp", sizeBmp),
        sig(std::string_view("II*\0", 4), "tif", sizeTiff),
        sig(std::string_view("MM\0*", 4), "tif", sizeTiff),
        sig("8BPS", "psd", sizePsd),
        sig("RIFF", "wav", sizeRiff),
        sig("FORM", "aif", sizeAiff),
        Signature{"ftyp", kFtypOffset, 0x00, "mp4", sizeIsoBmff},
        sig(kAsfHeaderGuid, "asf", sizeAsf),
        sig("OggS", "ogg", sizeOgg),
        sig("fLaC", "flac", sizeFlac),
        sig("MThd", "mid", sizeMidi),
        sig("\x1A\x45\xDF\xA3", "mkv", sizeMkv),
        sig("FLV\x01", "flv", sizeFlv),
        sig("%PDF-", "pdf", sizePdf),
        sig("PK\x03\x04", "zip", sizeZip),
        sig(kCfbMagic, "ole", sizeOle2),
        sig("{\\rtf1", "rtf", sizeRtf),
        sig("Rar!\x1A\x07", "rar", sizeRar),
        sig("7z\xBC\xAF\x27\x1C", "7z", size7z),
        sig("\x1F\x8B\x08", "gz", sizeGzip),
        sig(std::string_view("SQLite format 3\0", 16), "sqlite", sizeSqlite),
        sig("MZ", "exe", sizeExe),
        sig(kPackStartCode, "mpg", sizeMpegPs),
        sig("\x47", "ts", sizeMpegTs),
        sig(kIconMagic, "ico", sizeIco),
        sig("#!AMR\n", "amr", sizeAmr),
        sig(".snd", "au", sizeAu),
    };
    return table;
}

}  // namespace kx::marlowen
