// format INDEX [--out DIR]: the format-recovery search of a listed FAT or
// NTFS partition (files of a volume that was formatted over); prints one line
// per found file, "<size>\t<path>", the last line "found <N> files in <s> s".
// FAT paths start at each old folder tree's "DirN"; NTFS paths are built by
// the parent steps of the record's own former volume. A live NTFS volume
// whose MFT cannot be followed to its end is told ("not listed: ...") and
// makes the status 1.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "Orvelle/Orvelle.h"
#include "driver.h"
#include "kx/text.h"

namespace kx::scan {
namespace {

constexpr uint32_t kBlockSize = 64 * 1024;  // a multiple of the 512-byte sectors the FAT read counts in
constexpr uint32_t kFatSector = 512;
constexpr int kMaxDepth = 64;
constexpr int kFormatDelivered = 0;
constexpr const char* kLiveIncomplete =
    "the live volume could not be read completely: old data over clusters it may use is not written whole";

std::string fatName(const tagStFatInfo* r)
{
    return kx::utf16ToUtf8(r->name, wcslen_l(r->name));
}

// Each folder node's path: its parent's, then the name of the parent's n-th
// kept subfolder record, where n counts the parent's children in list order.
std::map<const tagStFmtDirList*, std::string> fatPaths(tagStFmtDirList* root)
{
    std::map<const tagStFmtDirList*, std::string> paths;
    std::map<const tagStFmtDirList*, size_t> nextChild;
    paths[root] = root->name;
    for (tagStFmtDirList* n = root->next; n; n = n->next) {
        const tagStFmtDirList* parent = n->parent;
        std::string path = paths.count(parent) ? paths[parent] : std::string(root->name);
        size_t& seen = nextChild[parent];
        size_t folders = 0;
        for (tagStFatInfo** e = parent ? parent->entries : nullptr; e && *e; ++e) {
            if (!(*e)->is_dir)
                continue;
            if (folders++ == seen) {
                path += "/" + fatName(*e);
                break;
            }
        }
        ++seen;
        paths[n] = path;
    }
    return paths;
}

int formatFat(Partiton_Struct* part, SweepReport& report)
{
    if (fat_fmtRec_init(part) != 1) {
        std::fprintf(stderr, "cannot open the partition\n");
        return 1;
    }
    tagStFmtDirList** roots = fat_fmtRec_search(0);
    report.sweepDone();
    // Every tree's node paths: an old file may share clusters with one of another tree.
    std::map<const tagStFmtDirList*, std::string> paths;
    for (tagStFmtDirList** r = roots; r && *r; ++r)
        paths.merge(fatPaths(*r));
    for (tagStFmtDirList** r = roots; r && *r; ++r) {
        for (tagStFmtDirList* n = *r; n; n = n->next)
            for (tagStFatInfo** e = n->entries; *e; ++e) {
                tagStFatInfo* rec = *e;
                if (rec->is_dir)
                    continue;
                kx::found::Find find;
                find.path = paths.at(n) + "/" + fatName(rec);
                find.size = rec->size;
                find.blockSize = kBlockSize;
                find.read = [rec](uint8_t* buf, uint32_t length, uint64_t offset) {
                    uint64_t position = offset / kFatSector;
                    return fat_fmtRec_readfile(rec, buf, length, &position);
                };
                // Bytes a new file or another old one holds are told like the sweep's.
                find.taken = [rec, &paths] {
                    Live_Taken_Struct taken{};
                    if (!fat_fmtRec_record_taken(rec, &taken))
                        return std::string();
                    Fat_Rival_Struct r{};
                    kx::found::Rival rival;
                    const auto node = fat_fmtRec_record_rival(rec, &r) && r.other
                                          ? paths.find(static_cast<const tagStFmtDirList*>(r.other_node))
                                          : paths.end();
                    if (node != paths.end())
                        rival = {r.shared, node->second + "/" + fatName(r.other),
                                 r.same_span != 0 && r.other->size == rec->size};
                    return kx::found::takenText(taken, rival);
                };
                report.emit(find);
            }
    }
    fat_fmtRec_exit();
    return 0;
}

std::string ntfsName(const uint16_t* units, size_t n)
{
    return kx::utf16ToUtf8(units, n);
}

std::string ntfsPath(NTFS_FORMAT_INFO_t* r)
{
    std::string path = ntfsName(r->name, r->name_length);
    NTFS_MFT_ParentID_Name step{};
    NTFS_FORMAT_INFO_t* at = r;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        at = Nfst_GetFormat_NameParentID(nullptr, at, &step);
        if (!at)
            break;
        std::vector<uint16_t> units(step.name_length);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<uint16_t>(step.name[2 * i] | step.name[2 * i + 1] << 8);
        path = ntfsName(units.data(), units.size()) + "/" + path;
    }
    return path;
}

int formatNtfs(Partiton_Struct* part, SweepReport& report)
{
    NTFS_FORMAT_INFO_t* head = Search_Ntfs_InFo(part);
    report.sweepDone();
    if (!Ntfs_Format_LiveComplete())
        std::fprintf(stderr, "%s\n", kLiveIncomplete);
    for (NTFS_FORMAT_INFO_t* r = head; r; r = r->next) {
        if (r->flags & 1)
            continue;
        // Bytes read with another volume's cluster size would be wrong, not missing.
        if (report.copying() && r->size > 0 && Nfst_GetFormat_ClusterSize(r) == 0) {
            report.notWritten(r->size, ntfsPath(r), "no cluster size and volume start of its former volume agree with its runs");
            continue;
        }
        // The read is sequential: blocks come in order from the file's start.
        kx::found::Find find{ntfsPath(r), r->size, kBlockSize,
                             [r](uint8_t* buf, uint32_t length, uint64_t) {
                                 return Ntfs_Read_ForMat_Data(r, buf, static_cast<int>(length)) == kFormatDelivered;
                             },
                             [r] {
                                 // A size past what is allocated was cut to it: told.
                                 uint64_t claimed = 0, held = 0;
                                 return Ntfs_Format_Data_Claim(r, &claimed, &held)
                                            ? kx::found::claimText(claimed, held)
                                            : std::string();
                             }};
        report.emit(find);
    }
    NTFS_Free_Format_Info(head);
    // The live volume's records past where its MFT can be followed are taken for nothing: told.
    const std::string unread = kx::found::ntfsUnreadText(part);
    if (!unread.empty())
        std::fprintf(stderr, "not listed: %s\n", unread.c_str());
    NTFS_Free_Glod_Exit();
    return unread.empty() ? 0 : 1;
}

int runFormat(const Args& args)
{
    PartitionArgs pa;
    if (!parsePartitionArgs(args, pa))
        return 2;
    Partiton_Struct* part = openListedPartition(pa);
    if (!part)
        return 1;
    int rc;
    SweepReport report(pa.outDir);
    if (part->type == FS_NTFS) {
        rc = formatNtfs(part, report);
        // An NTFS volume made over a FAT one has no old records of its own; the old folders are FAT's.
        if (rc == 0 && report.count() == 0) {
            // Old FAT data under the NTFS volume's own clusters was written over.
            fat_fmtRec_set_live_test(Ntfs_Format_LiveUses);
            rc = formatFat(part, report);
            fat_fmtRec_set_live_test(nullptr);
        }
    } else if (part->type >= FS_FAT12 && part->type <= FS_FAT32) {
        rc = formatFat(part, report);
    } else {
        std::fprintf(stderr, "no format search for type %d\n", part->type);
        FullDevStruct_exit();
        return 1;
    }
    const bool whole = report.finish();
    FullDevStruct_exit();
    return rc != 0 ? rc : whole ? 0 : 1;
}

const CommandRegistrar reg({"format", "INDEX [--out DIR]", runFormat,
                            "files of the FAT or NTFS volume that a listed partition held before it was "
                            "formatted again"});

}  // namespace
}  // namespace kx::scan
