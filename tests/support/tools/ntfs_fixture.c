/*
 * Builds NTFS fixtures without mounting: creates folders and files and deletes
 * them through libntfs-3g, so deleted MFT records stay on the image exactly as
 * the file system left them.
 *
 *   kx-ntfs-fixture IMAGE op... where op is one of
 *     mkdir /PATH
 *     add /PATH HOSTFILE
 *     rm /PATH
 *     rmodd /PATH                   rm when the file's data starts at an odd
 *                                   cluster: on a full volume of one-cluster
 *                                   files, its free space becomes single holes
 *     truncodd /PATH                the same holes, the file kept (emptied
 *                                   instead of deleted)
 *     cmkdir /PATH                  a folder carrying the compressed attribute:
 *                                   files made in it are written compressed
 *     addpieces /PATH HOSTFILE N    the host file written N bytes at a time, so
 *                                   each piece takes the next free clusters;
 *                                   pieces of zeros are not written (holes)
 *     sparse /PATH HOSTFILE   (only the host's non-zero 4 KiB pieces are
 *                              written: the rest stays holes)
 *     pieces /PATH HOSTFILE   (written 4 KiB at a time: each piece takes the
 *                              next free clusters, so a volume whose free space
 *                              is in holes gives a file of many runs)
 *     piece /PATH HOSTFILE N  (the host's N-th 4 KiB piece, written at the
 *                              same offset of an existing or new file: two
 *                              files grown piece by piece in turn take every
 *                              other cluster, so each gets a run per piece)
 *     link /PATH /NEWPATH     (a second name of the same file)
 *     compress /PATH          (a folder whose new files are compressed)
 *     valid /PATH N           (the file keeps its size and clusters, but only
 *                              its first N bytes count as written: a
 *                              preallocated file or a download in progress)
 *     ino /PATH               (prints "PATH<tab>RECORD": the MFT record
 *                              number of the file or folder)
 *     datasize /PATH N        (the data size its record states becomes N,
 *                              0 to 2^64-1, clusters and the rest unchanged:
 *                              a damaged record)
 *   kx-ntfs-fixture IMAGE -
 *     reads the same operations from standard input, one a line, fields
 *     separated by tabs: a million files in one mount instead of thousands.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/security.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>

static int split(const char* path, char* parent, size_t cap, const char** base)
{
    const char* slash = strrchr(path, '/');
    if (!slash || (size_t)(slash - path) + 2 > cap)
        return -1;
    size_t n = (size_t)(slash - path);
    if (n == 0) {
        strcpy(parent, "/");
    } else {
        memcpy(parent, path, n);
        parent[n] = '\0';
    }
    *base = slash + 1;
    return **base ? 0 : -1;
}

static ntfs_inode* create(ntfs_volume* vol, const char* path, mode_t type)
{
    char parent[4096];
    const char* base;
    if (split(path, parent, sizeof parent, &base))
        return NULL;
    ntfs_inode* dir = ntfs_pathname_to_inode(vol, NULL, parent);
    if (!dir)
        return NULL;
    ntfschar* uname = NULL;
    int len = ntfs_mbstoucs(base, &uname);
    ntfs_inode* ni = len > 0 ? ntfs_create(dir, const_cpu_to_le32(0), uname, (u8)len, type) : NULL;
    free(uname);
    ntfs_inode_close(dir);
    return ni;
}

/* The last host file read: bulk runs add one host file many times. */
static char* hostPath;
static char* hostBuf;
static long hostSize;

static int loadHost(const char* host)
{
    if (hostPath && !strcmp(hostPath, host))
        return 0;
    free(hostPath);
    free(hostBuf);
    hostPath = NULL;
    hostBuf = NULL;
    FILE* f = fopen(host, "rb");
    if (!f)
        return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* buf = malloc(size > 0 ? (size_t)size : 1);
    if (!buf || (size > 0 && fread(buf, 1, (size_t)size, f) != (size_t)size)) {
        fclose(f);
        free(buf);
        return -1;
    }
    fclose(f);
    hostPath = strdup(host);
    hostBuf = buf;
    hostSize = size;
    return hostPath ? 0 : -1;
}

static int addFile(ntfs_volume* vol, const char* path, const char* host)
{
    if (loadHost(host))
        return -1;
    const long size = hostSize;
    const char* buf = hostBuf;
    ntfs_inode* ni = create(vol, path, S_IFREG);
    int rc = -1;
    if (ni) {
        ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
        if (na) {
            rc = (size == 0 || ntfs_attr_pwrite(na, 0, size, buf) == size) ? 0 : -1;
            ntfs_attr_close(na);
        }
        ntfs_inode_close(ni);
    }
    return rc;
}

enum { kPiece = 4096 };

static int isZero(const char* p, long n)
{
    for (long i = 0; i < n; ++i)
        if (p[i])
            return 0;
    return 1;
}

static int addPieces(ntfs_volume* vol, const char* path, const char* host, const char* pieceText)
{
    char* end = NULL;
    const long piece = strtol(pieceText, &end, 10);
    if (!end || *end || piece <= 0 || loadHost(host))
        return -1;
    ntfs_inode* ni = create(vol, path, S_IFREG);
    if (!ni)
        return -1;
    int rc = -1;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na) {
        rc = 0;
        for (long at = 0; at < hostSize && !rc; at += piece) {
            const long n = hostSize - at < piece ? hostSize - at : piece;
            if (!isZero(hostBuf + at, n) && ntfs_attr_pwrite(na, at, n, hostBuf + at) != n)
                rc = -1;
        }
        if (!rc && na->data_size != hostSize && ntfs_attr_truncate(na, hostSize))
            rc = -1;
        ntfs_attr_close(na);
    }
    if (ntfs_inode_close(ni))
        rc = -1;
    return rc;
}

static int makeCompressedDir(ntfs_volume* vol, const char* path)
{
    ntfs_inode* ni = create(vol, path, S_IFDIR);
    if (!ni)
        return -1;
    const le32 flags = FILE_ATTR_DIRECTORY | FILE_ATTR_COMPRESSED;
    int rc = ntfs_set_ntfs_attrib(ni, (const char*)&flags, sizeof flags, 0);
    if (ntfs_inode_close(ni))
        rc = -1;
    return rc;
}

static int removePath(ntfs_volume* vol, const char* path)
{
    char parent[4096];
    const char* base;
    if (split(path, parent, sizeof parent, &base))
        return -1;
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    ntfs_inode* dir = ntfs_pathname_to_inode(vol, NULL, parent);
    if (!dir) {
        ntfs_inode_close(ni);
        return -1;
    }
    ntfschar* uname = NULL;
    int len = ntfs_mbstoucs(base, &uname);
    int rc = len > 0 ? ntfs_delete(vol, path, ni, dir, uname, (u8)len) : -1;
    free(uname);
    return rc;
}

/* The first cluster of a file's data; -1 when it has none. */
static LCN firstCluster(ntfs_volume* vol, const char* path)
{
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    LCN lcn = -1;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na) {
        if (NAttrNonResident(na))
            lcn = ntfs_attr_vcn_to_lcn(na, 0);
        ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
    return lcn;
}

static int emptyIfOdd(ntfs_volume* vol, const char* path)
{
    const LCN lcn = firstCluster(vol, path);
    if (lcn < 0 || !(lcn & 1))
        return 0;
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    int rc = -1;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na) {
        rc = ntfs_attr_truncate(na, 0);
        ntfs_attr_close(na);
    }
    if (ntfs_inode_close(ni))
        rc = -1;
    return rc;
}

static int removeIfOdd(ntfs_volume* vol, const char* path)
{
    const LCN lcn = firstCluster(vol, path);
    return lcn >= 0 && (lcn & 1) ? removePath(vol, path) : 0;
}

/* Writes the host file in pieces: every piece (sparse: every non-zero piece)
 * with its own write. */
static int addInPieces(ntfs_volume* vol, const char* path, const char* host, int sparse)
{
    if (loadHost(host))
        return -1;
    ntfs_inode* ni = create(vol, path, S_IFREG);
    if (!ni)
        return -1;
    int rc = -1;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na) {
        rc = sparse && ntfs_attr_truncate(na, hostSize) ? -1 : 0;
        for (long at = 0; rc == 0 && at < hostSize; at += kPiece) {
            const long n = hostSize - at < kPiece ? hostSize - at : kPiece;
            if (sparse && isZero(hostBuf + at, n))
                continue;
            if (ntfs_attr_pwrite(na, at, n, hostBuf + at) != n)
                rc = -1;
        }
        ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
    return rc;
}

static int writePiece(ntfs_volume* vol, const char* path, const char* host, const char* index)
{
    if (loadHost(host))
        return -1;
    const long at = atol(index) * kPiece;
    if (at < 0 || at >= hostSize)
        return -1;
    const long n = hostSize - at < kPiece ? hostSize - at : kPiece;
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        ni = create(vol, path, S_IFREG);
    if (!ni)
        return -1;
    int rc = -1;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na) {
        rc = ntfs_attr_pwrite(na, at, n, hostBuf + at) == n ? 0 : -1;
        ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
    return rc;
}

static int linkPath(ntfs_volume* vol, const char* path, const char* newPath)
{
    char parent[4096];
    const char* base;
    if (split(newPath, parent, sizeof parent, &base))
        return -1;
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    ntfs_inode* dir = ntfs_pathname_to_inode(vol, NULL, parent);
    ntfschar* uname = NULL;
    int len = ntfs_mbstoucs(base, &uname);
    int rc = dir && len > 0 ? ntfs_link(ni, dir, uname, (u8)len) : -1;
    free(uname);
    if (dir)
        ntfs_inode_close(dir);
    ntfs_inode_close(ni);
    return rc;
}

static int compressFolder(ntfs_volume* vol, const char* path)
{
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    const le32 attrib = ni->flags | FILE_ATTR_COMPRESSED;
    int rc = ntfs_set_ntfs_attrib(ni, (const char*)&attrib, sizeof attrib, 0);
    ntfs_inode_close(ni);
    return rc;
}

/* Changes the unnamed data attribute of a file in its record, nothing else:
 * patch gets the non-resident attribute and the value; false refuses it. */
static int patchData(ntfs_volume* vol, const char* path, long long value, int (*patch)(ATTR_RECORD*, long long))
{
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    int rc = -1;
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, NULL);
    if (ctx && !ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, NULL, 0, ctx) && ctx->attr->non_resident &&
        patch(ctx->attr, value)) {
        ntfs_inode_mark_dirty(ctx->ntfs_ino);
        rc = 0;
    }
    if (ctx)
        ntfs_attr_put_search_ctx(ctx);
    if (ntfs_inode_close(ni))
        rc = -1;
    return rc;
}

/* The initialized size: the clusters past it keep what was written there. */
static int patchValid(ATTR_RECORD* a, long long valid)
{
    if (valid > sle64_to_cpu(a->data_size))
        return 0;
    a->initialized_size = cpu_to_sle64(valid);
    return 1;
}

/* The data size, whatever the allocation: a size past the allocated one is
 * damage the fixture makes on purpose (the value is the u64 field's bits). */
static int patchDataSize(ATTR_RECORD* a, long long size)
{
    a->data_size = cpu_to_sle64(size);
    return 1;
}

static int setValid(ntfs_volume* vol, const char* path, const char* bytesText)
{
    char* end = NULL;
    const long long valid = strtoll(bytesText, &end, 10);
    if (!end || *end || valid < 0)
        return -1;
    return patchData(vol, path, valid, patchValid);
}

static int setDataSize(ntfs_volume* vol, const char* path, const char* bytesText)
{
    char* end = NULL;
    errno = 0;
    const unsigned long long size = strtoull(bytesText, &end, 10);
    if (!end || *end || errno || bytesText[0] == '-')
        return -1;
    return patchData(vol, path, (long long)size, patchDataSize);
}

static int printRecord(ntfs_volume* vol, const char* path)
{
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni)
        return -1;
    printf("%s\t%llu\n", path, (unsigned long long)ni->mft_no);
    return ntfs_inode_close(ni);
}

/* One operation from its words; *used is how many words it took. */
static int runOp(ntfs_volume* vol, char** w, int n, int* used)
{
    const char* op = w[0];
    if (!strcmp(op, "mkdir") && n >= 2) {
        *used = 2;
        ntfs_inode* ni = create(vol, w[1], S_IFDIR);
        return ni ? ntfs_inode_close(ni) : -1;
    }
    if (!strcmp(op, "add") && n >= 3) {
        *used = 3;
        return addFile(vol, w[1], w[2]);
    }
    if (!strcmp(op, "truncodd") && n >= 2) {
        *used = 2;
        return emptyIfOdd(vol, w[1]);
    }
    if (!strcmp(op, "rmodd") && n >= 2) {
        *used = 2;
        return removeIfOdd(vol, w[1]);
    }
    if (!strcmp(op, "cmkdir") && n >= 2) {
        *used = 2;
        return makeCompressedDir(vol, w[1]);
    }
    if (!strcmp(op, "addpieces") && n >= 4) {
        *used = 4;
        return addPieces(vol, w[1], w[2], w[3]);
    }
    if (!strcmp(op, "rm") && n >= 2) {
        *used = 2;
        return removePath(vol, w[1]);
    }
    if ((!strcmp(op, "sparse") || !strcmp(op, "pieces")) && n >= 3) {
        *used = 3;
        return addInPieces(vol, w[1], w[2], !strcmp(op, "sparse"));
    }
    if (!strcmp(op, "piece") && n >= 4) {
        *used = 4;
        return writePiece(vol, w[1], w[2], w[3]);
    }
    if (!strcmp(op, "link") && n >= 3) {
        *used = 3;
        return linkPath(vol, w[1], w[2]);
    }
    if (!strcmp(op, "valid") && n >= 3) {
        *used = 3;
        return setValid(vol, w[1], w[2]);
    }
    if (!strcmp(op, "ino") && n >= 2) {
        *used = 2;
        return printRecord(vol, w[1]);
    }
    if (!strcmp(op, "datasize") && n >= 3) {
        *used = 3;
        return setDataSize(vol, w[1], w[2]);
    }
    if (!strcmp(op, "compress") && n >= 2) {
        *used = 2;
        return compressFolder(vol, w[1]);
    }
    *used = 0;
    return 2;
}

static int runArgs(ntfs_volume* vol, int argc, char** argv)
{
    for (int i = 2; i < argc;) {
        int used;
        int rc = runOp(vol, argv + i, argc - i, &used);
        if (rc == 2) {
            fprintf(stderr, "bad operation at %s\n", argv[i]);
            return rc;
        }
        i += used;
        if (rc) {
            fprintf(stderr, "%s failed at argument %d: %s\n", argv[i - used], i, strerror(errno));
            return rc;
        }
    }
    return 0;
}

static int runStdin(ntfs_volume* vol)
{
    char line[3 * 4096 + 16];
    long lineNo = 0;
    while (fgets(line, sizeof line, stdin)) {
        ++lineNo;
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n')
            line[--len] = '\0';
        if (!len)
            continue;
        char* w[5];
        int n = 0;
        for (char* p = line; p && n < 5;) {
            w[n++] = p;
            p = strchr(p, '\t');
            if (p)
                *p++ = '\0';
        }
        int used;
        int rc = runOp(vol, w, n, &used);
        if (rc == 2 || used != n) {
            fprintf(stderr, "bad operation on line %ld\n", lineNo);
            return 2;
        }
        if (rc) {
            fprintf(stderr, "%s failed on line %ld: %s\n", w[0], lineNo, strerror(errno));
            return rc;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s IMAGE [mkdir P | cmkdir P | add P HOST | addpieces P HOST N | rm P | rmodd P |\n"
                        "                sparse P HOST | pieces P HOST | piece P HOST N | link P NEWP | compress P |\n"
                        "                valid P N | datasize P N | ino P]...\n"
                        "       %s IMAGE -   (the operations from standard input, tab-separated)\n",
                argv[0], argv[0]);
        return 2;
    }
    ntfs_set_locale();
    ntfs_volume* vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
    if (!vol) {
        fprintf(stderr, "cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    /* Data written into compressed folders is compressed, as a live system does. */
    NVolSetCompression(vol);
    int rc = (argc == 3 && !strcmp(argv[2], "-")) ? runStdin(vol) : runArgs(vol, argc, argv);
    if (ntfs_umount(vol, FALSE) && rc == 0)
        rc = 1;
    free(hostPath);
    free(hostBuf);
    return rc ? 1 : 0;
}
