/*
 * Builds NTFS fixtures without mounting: creates folders and files and deletes
 * them through libntfs-3g, so deleted MFT records stay on the image exactly as
 * the file system left them.
 *
 *   kx-ntfs-fixture IMAGE op... where op is one of
 *     mkdir /PATH
 *     add /PATH HOSTFILE
 *     rm /PATH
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

static int addFile(ntfs_volume* vol, const char* path, const char* host)
{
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
    free(buf);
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

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s IMAGE [mkdir P | add P HOST | rm P]...\n", argv[0]);
        return 2;
    }
    ntfs_set_locale();
    ntfs_volume* vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
    if (!vol) {
        fprintf(stderr, "cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    int rc = 0;
    for (int i = 2; i < argc && rc == 0;) {
        const char* op = argv[i];
        if (!strcmp(op, "mkdir") && i + 1 < argc) {
            ntfs_inode* ni = create(vol, argv[i + 1], S_IFDIR);
            rc = ni ? ntfs_inode_close(ni) : -1;
            i += 2;
        } else if (!strcmp(op, "add") && i + 2 < argc) {
            rc = addFile(vol, argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (!strcmp(op, "rm") && i + 1 < argc) {
            rc = removePath(vol, argv[i + 1]);
            i += 2;
        } else {
            fprintf(stderr, "bad operation at %s\n", op);
            rc = 2;
            break;
        }
        if (rc)
            fprintf(stderr, "%s failed at argument %d: %s\n", op, i, strerror(errno));
    }
    if (ntfs_umount(vol, FALSE) && rc == 0)
        rc = 1;
    return rc ? 1 : 0;
}
