// Implementation notes: the C boundary of format recovery; see exports.cpp.
#include "format_state.h"

using namespace kx::brisquet;

KX_EXPORT int fat_fmtRec_init(Partiton_Struct* partition)
{
    try {
        return fmt::init(partition);
    } catch (...) {
        return 0;
    }
}

KX_EXPORT tagStFmtDirList** fat_fmtRec_search(int)
{
    try {
        return fmt::search();
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT void fat_fmtStop(void)
{
    fmt::fmtState().stop = true;
}

KX_EXPORT void fat_fmtRec_set_live_test(fat_fmt_live_uses test)
{
    fmt::fmtState().liveUses = test;
}

KX_EXPORT bool fat_fmtRec_readfile(tagStFatInfo* entry, void* buffer, uint32_t length, uint64_t* position)
{
    if (!entry || !buffer || !position)
        return false;
    try {
        return fmt::readFile(entry, static_cast<uint8_t*>(buffer), length, position);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool fat_fmtRec_record_rival(const tagStFatInfo* entry, Fat_Rival_Struct* out)
{
    try {
        if (!entry || !out)
            return false;
        *out = Fat_Rival_Struct{};
        return fmt::recordRival(entry, *out);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool fat_fmtRec_record_taken(const tagStFatInfo* entry, Live_Taken_Struct* out)
{
    try {
        if (!entry || !out)
            return false;
        *out = Live_Taken_Struct{};
        return fmt::recordTaken(entry, *out);
    } catch (...) {
        return false;
    }
}

KX_EXPORT void fat_fmtRec_exit(void)
{
    try {
        fmt::releaseFormat();
    } catch (...) {
    }
}

KX_EXPORT bool check_fat_format_save_data(void)
{
    return fmt::hasSaveData();
}

KX_EXPORT int set_fat_format_golb_info_to_save(save_info* info)
{
    return fmt::fillSaveInfo(info);
}

KX_EXPORT void set_fat_format_info_from_save(save_info* info)
{
    fmt::takeSaveInfo(info);
}

KX_EXPORT int save_scan_result_fat_format(FILE* file)
{
    if (!file)
        return -2;
    try {
        return fmt::writeBody(file);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT tagStFmtDirList** read_scan_result_fat_format(FILE* file, save_info* info)
{
    if (!file)
        return nullptr;
    try {
        std::rewind(file);
        tagStFmtDirList** table = nullptr;
        return fmt::read(file, &table, info) == 0 ? table : nullptr;
    } catch (...) {
        return nullptr;
    }
}
