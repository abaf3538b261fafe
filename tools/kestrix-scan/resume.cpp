// save INDEX FILE [--raw], and
// resume FILE [--out DIR]: reopens a saved scan (kx/found_reopen.h: read by
// kind and bounded, matched to the listed partition it was taken from, its
// library opened) and prints the finds as sweep does; the time on the last
// line is that of the reload, the match and the open. The output folder is made only
// once the scan reopened. A raw scan's finds are named "<offset>.<type>".
// Saved records left out (outside their volume) are counted on stderr and,
// like a find not written whole, make the status 1; so do the records of an
// NTFS volume whose MFT cannot be followed to its end (told as sweep tells
// them). So does a raw find whose
// first bytes on the disk no longer carry its type's signature: it is told
// on stderr and, with --out, not written. A raw find whose own format shows
// it is not whole is told with the reason, as the raw command tells it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "Brisquet/Brisquet.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Pavrel/Pavrel.h"
#include "Torbellin/Torbellin.h"
#include "driver.h"
#include "kx/found_files.h"
#include "kx/found_reopen.h"

namespace kx::scan {
namespace {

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
    FullDevStruct();
    FullPartitionBlock();
    SweepReport report(outDir);
    kx::found::Reopened scan;
    const kx::found::ReopenResult r = kx::found::reopenSaved(file, GlobPointerPartiton, scan);
    if (r != kx::found::ReopenResult::Reopened) {
        if (r == kx::found::ReopenResult::NotSaved)
            std::fprintf(stderr, "%s: not a saved scan this command reopens\n", file.c_str());
        else if (r == kx::found::ReopenResult::Unreadable)
            std::fprintf(stderr, "%s: the saved scan cannot be read\n", file.c_str());
        else if (r == kx::found::ReopenResult::NotAttached)
            std::fprintf(stderr, "%s: the disk of this saved scan is not attached\n", file.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", file.c_str(), kx::found::reopenText(r));
        FullDevStruct_exit();
        return 1;
    }
    report.sweepDone();
    // Only a scan that reopened gets its output folder.
    if (!outDir.empty() && !makeDirs(outDir)) {
        std::fprintf(stderr, "cannot make %s\n", outDir.c_str());
        kx::found::releaseReopened(scan);
        FullDevStruct_exit();
        return 1;
    }
    if (scan.refused)
        std::fprintf(stderr, "%s: %u saved records lie outside the volume and were left out\n", file.c_str(),
                     scan.refused);
    Partiton_Struct* part = scan.part;
    bool changed = false;  // a raw find no longer on the disk as scanned, or not whole
    std::string unread;    // what an NTFS volume's MFT does not let be read
    if (scan.kind == SCAN_RAW) {
        const int block = get_blocksize(part);
        const uint32_t blockSize = block > 0 ? static_cast<uint32_t>(block) : 4096u;
        for (search_space_node* n = list_search_space; n; n = n->next) {
            const std::string name = std::to_string(n->offset) + "." + n->type;
            // The disk changed since the scan: other bytes are not the find.
            if (Find_head_matches(part, n) == 0) {
                const std::string why = std::string("its first bytes on the disk are no longer those of a ") + n->type
                                        + " file: the disk changed since the scan";
                changed = true;
                if (!outDir.empty()) {
                    report.notWritten(n->size, name, why);
                    continue;
                }
                std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
            }
            kx::found::Find find;
            find.path = name;
            find.size = n->size;
            find.blockSize = blockSize;
            find.read = [n, part](uint8_t* buf, uint32_t len, uint64_t) {
                return Get_file_data(part, n, buf, static_cast<int>(len)) >= 0;
            };
            find.taken = rawDamageCheck(n);
            report.emit(find);
            Set_fileRW_Head();
            if (outDir.empty())
                changed |= tellRawDamage(n, name);
        }
    } else if (scan.kind == SCAN_NTFS) {
        emitNtfsFinds(part, scan.ntfs, report);
        // Records the MFT does not let be read were not in the sweep that was saved either.
        unread = kx::found::ntfsUnreadText(part);
        if (!unread.empty())
            std::fprintf(stderr, "not listed: %s\n", unread.c_str());
    } else if (scan.kind == SCAN_FAT) {
        emitFatFinds(part, scan.fat, report);
    } else {
        emitHfsFinds(part, scan.hfs, report);
    }
    if (report.count() == 0)
        std::fprintf(stderr, "%s: the saved scan holds no finds\n", file.c_str());
    const bool whole = report.finish();
    const int status = whole && scan.refused == 0 && !changed && unread.empty() ? 0 : 1;
    // Whatever was loaded goes, read or not.
    kx::found::releaseReopened(scan);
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
        // Finds as sweep and resume count them: files, not the folders kept for their paths.
        if (hfsp_init(part))
            kx::found::eachHfsFind(part, static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1)),
                                   [&found](const kx::found::Find&) { ++found; });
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
