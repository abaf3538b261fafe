// save INDEX FILE [--raw], and
// resume FILE [--out DIR]: reloads a saved scan through the reader of its kind,
// finds the listed partition it was taken from (same disk identity, start,
// size and file-system type), opens that partition with the scan's library and
// prints the finds as sweep does; the time on the last line is that of the
// reload, the match and the open. A raw scan's finds are named "<offset>.<type>".
#include <algorithm>
#include <cstdio>
#include <string>

#include "Brisquet/Brisquet.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Pavrel/Pavrel.h"
#include "Torbellin/Torbellin.h"
#include "driver.h"

namespace kx::scan {
namespace {

Partiton_Struct* matchSaved(const save_info& info)
{
    const Partiton_Struct* saved = info.partition;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        auto* part = static_cast<Partiton_Struct*>(n->record);
        if (!part || !part->device || !save_cmp_disk(part->device, info.identity->text) ||
            !save_cmp_partition(part, &info.partition))
            continue;
        if (part->size == saved->size && part->type == saved->type)
            return part;
    }
    return nullptr;
}

int runResume(const Args& args)
{
    std::string file;
    std::string outDir;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty())
            outDir = args[++i];
        else if (file.empty() && !args[i].empty() && args[i] != "--out")
            file = args[i];
        else
            return 2;
    }
    if (file.empty())
        return 2;
    if (!outDir.empty() && !makeDirs(outDir)) {
        std::fprintf(stderr, "cannot make %s\n", outDir.c_str());
        return 1;
    }
    unsigned kind = MARLOWEN_KIND_UNKNOWN;
    if (check_header_type(file.c_str(), &kind) != 0 ||
        (kind != SCAN_RAW && kind != SCAN_NTFS && kind != SCAN_FAT && kind != SCAN_HFSP)) {
        std::fprintf(stderr, "%s: not a saved scan this command reopens\n", file.c_str());
        return 1;
    }
    FullDevStruct();
    FullPartitionBlock();
    SweepReport report(outDir);
    disk_sequence_info identity{};
    Partiton_Struct saved{};
    save_info info{};
    info.identity = &identity;
    info.partition = &saved;
    NTFS_DEL_FILEINFO_t* ntfs = nullptr;
    tagStLinkNode* fat = nullptr;
    hfsp_file_list_Journal* hfs = nullptr;
    int readKind = static_cast<int>(kind);
    int rc = -2;
    if (kind == SCAN_RAW)
        rc = read_scan_result_fileheader(0, file.c_str(), &info);
    else if (kind == SCAN_NTFS)
        rc = read_scan_result_ntfs(nullptr, file.c_str(), &readKind, &ntfs, &info);
    else if (kind == SCAN_FAT)
        rc = read_scan_result_fat(nullptr, file.c_str(), &readKind, &fat, &info);
    else
        rc = read_scan_result_hfs_x(0, file.c_str(), &readKind, &hfs, &info);
    Partiton_Struct* part = rc == 0 && readKind == static_cast<int>(kind) ? matchSaved(info) : nullptr;
    int status = 0;
    if (rc != 0 || readKind != static_cast<int>(kind)) {
        std::fprintf(stderr, "%s: the saved scan cannot be read\n", file.c_str());
        status = 1;
    } else if (!part) {
        std::fprintf(stderr, "%s: the disk of this saved scan is not attached\n", file.c_str());
        status = 1;
    } else if (kind == SCAN_RAW) {
        report.sweepDone();
        const int block = get_blocksize(part);
        const uint32_t blockSize = block > 0 ? static_cast<uint32_t>(block) : 4096u;
        for (search_space_node* n = list_search_space; n; n = n->next) {
            report.emit(n->size, std::to_string(n->offset) + "." + n->type, blockSize,
                        [n, part](uint8_t* buf, uint32_t len, uint64_t) {
                            return Get_file_data(part, n, buf, static_cast<int>(len)) >= 0;
                        });
            Set_fileRW_Head();
        }
    } else if (kind == SCAN_NTFS) {
        if (!Initi_Ntfs_InFo(part)) {
            std::fprintf(stderr, "cannot open the NTFS volume\n");
            status = 1;
        } else {
            report.sweepDone();
            emitNtfsFinds(part, ntfs, report);
        }
    } else if (kind == SCAN_FAT) {
        if (fat_init(part) != 1) {
            std::fprintf(stderr, "not a FAT volume\n");
            status = 1;
        } else {
            report.sweepDone();
            emitFatFinds(part, fat, report);
        }
    } else {
        if (!hfsp_init(part)) {
            std::fprintf(stderr, "cannot open the HFS+ volume\n");
            status = 1;
        } else {
            report.sweepDone();
            emitHfsFinds(part, hfs, report);
        }
    }
    if (status == 0 && !report.finish())
        status = 1;
    // Whatever was loaded goes, read or not.
    if (kind == SCAN_RAW) {
        Search_FileHeadRceoverMian_exit();
    } else if (kind == SCAN_NTFS) {
        if (ntfs)
            NTFS_Free_File_Info(ntfs);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
    } else if (kind == SCAN_FAT) {
        fat_exit();
    } else {
        hfsp_exit();
    }
    FullDevStruct_exit();
    return status;
}

// save INDEX FILE [--raw]: sweeps (or with --raw carves) the partition of that
// list index and saves the scan as the windows do; prints the sweep's time.
int runSave(const Args& args)
{
    PartitionArgs pa;
    if (args.size() < 2 || args.size() > 3 || !parseNumber(args[0], pa.index) || args[1].empty() ||
        (args.size() == 3 && args[2] != "--raw"))
        return 2;
    const bool raw = args.size() == 3;
    const std::string& file = args[1];
    Partiton_Struct* part = openListedPartition(pa);
    if (!part)
        return 1;
    SweepReport report("");
    int rc = -2;
    size_t found = 0;
    set_ExportsData(true);
    if (raw) {
        found = static_cast<size_t>(std::max(0, Search_FileHeadRceoverMian(part)));
        report.sweepDone();
        rc = save_scan_result_fileheader(part, file.c_str());
        Search_FileHeadRceoverMian_exit();
    } else if (part->type == FS_NTFS) {
        NTFS_DEL_FILEINFO_t* list = Initi_Ntfs_InFo(part) ? Ntfs_Get_Del_File() : nullptr;
        report.sweepDone();
        for (NTFS_DEL_FILEINFO_t* r = list; r; r = r->next)
            ++found;
        rc = save_scan_result_ntfs(SCAN_NTFS, part, file.c_str());
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
    } else if (part->type >= FS_FAT12 && part->type <= FS_FAT32) {
        int files = 0, folders = 0;
        if (fat_init(part) == 1)
            fat_searchfile(1, &files, &folders);
        report.sweepDone();
        found = static_cast<size_t>(std::max(0, files));
        rc = save_scan_result_fat(SCAN_FAT, part, file.c_str());
        fat_exit();
    } else if (part->type >= FS_HFS && part->type <= FS_HFSX) {
        if (hfsp_init(part))
            for (auto* r = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1)); r; r = r->next)
                ++found;
        report.sweepDone();
        rc = save_scan_result_hfs_x(SCAN_HFSP, part, file.c_str());
        hfsp_exit();
    } else {
        std::fprintf(stderr, "no saved scan for type %d\n", part->type);
    }
    FullDevStruct_exit();
    if (rc != 0) {
        std::fprintf(stderr, "%s: the scan could not be saved (%d)\n", file.c_str(), rc);
        return 1;
    }
    std::printf("saved %zu finds in %.3f s\n", found, report.seconds());
    return 0;
}

const CommandRegistrar saveReg({"save", "INDEX FILE [--raw]", runSave,
                                "sweeps (or carves) a listed partition and saves the scan as the windows do"});

const CommandRegistrar reg({"resume", "FILE [--out DIR]", runResume,
                            "reopens a saved lost-file or raw scan on the listed partition it was taken from and "
                            "prints its finds as sweep does"});

}  // namespace
}  // namespace kx::scan
