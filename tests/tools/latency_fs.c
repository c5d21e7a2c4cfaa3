// latency-fs: mirrors a folder, read only, through FUSE and answers every request after a set
// latency, with the kernel's caches off (no entry, attribute or negative caching, direct I/O, no
// readdir caching, no readdirplus), so that each lookup and each folder reading of a client is a
// request that waits: a stand-in for a network file system, for the benchmarks and the tests.
//
// Usage: latency-fs [--latency MS] [--stats FILE] SOURCE MOUNTPOINT [FUSE OPTIONS]
//   --latency MS  how long each request waits before it is answered, in milliseconds (a
//                 fraction is fine; default 1)
//   --stats FILE  when the file system is unmounted, write there how many requests of each kind
//                 it answered and how many were in flight at most at once
// FUSE options are libfuse's own: -f to stay in the foreground, -o max_threads=N, and so on.
// Stop it with `fusermount3 -u MOUNTPOINT` (or SIGTERM / SIGINT, which unmount it as well).
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum { kGetattr, kReadlink, kOpendir, kReaddir, kReleasedir, kOpen, kRead, kRelease, kStatfs,
       kAccess, kKinds };
static const char* const kKindNames[kKinds] = {"getattr", "readlink", "opendir", "readdir",
                                               "releasedir", "open", "read", "release",
                                               "statfs", "access"};

static struct {
  int source;  // descriptor of the mirrored folder
  struct timespec latency;
  const char* stats;
  int statsWritten;
  atomic_ulong counts[kKinds];
  atomic_int inFlight, peakInFlight;
} fs;

// Counts the request and waits the latency; Done() ends it.
static void Begin(int kind) {
  atomic_fetch_add(&fs.counts[kind], 1);
  int now = atomic_fetch_add(&fs.inFlight, 1) + 1;
  int peak = atomic_load(&fs.peakInFlight);
  while (now > peak && !atomic_compare_exchange_weak(&fs.peakInFlight, &peak, now)) {
  }
  struct timespec left = fs.latency;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static int Done(int result) {
  atomic_fetch_sub(&fs.inFlight, 1);
  return result;
}

// The path below the mirrored folder: "/" is the folder itself.
static const char* Relative(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Begin(kGetattr);
  int rc = fi ? fstat((int)fi->fh, st) : fstatat(fs.source, Relative(path), st, AT_SYMLINK_NOFOLLOW);
  return Done(rc == 0 ? 0 : -errno);
}

static int ReadLink(const char* path, char* buffer, size_t size) {
  Begin(kReadlink);
  if (size == 0) return Done(-EINVAL);
  ssize_t n = readlinkat(fs.source, Relative(path), buffer, size - 1);
  if (n < 0) return Done(-errno);
  buffer[n] = '\0';
  return Done(0);
}

struct Folder {
  DIR* dir;
  struct dirent* entry;  // read but not yet given to the kernel
  off_t offset;
};

static int OpenDir(const char* path, struct fuse_file_info* fi) {
  Begin(kOpendir);
  int fd = openat(fs.source, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Done(-errno);
  struct Folder* folder = calloc(1, sizeof *folder);
  if (!folder) {
    close(fd);
    return Done(-ENOMEM);
  }
  folder->dir = fdopendir(fd);
  if (!folder->dir) {
    int error = errno;
    close(fd);
    free(folder);
    return Done(-error);
  }
  fi->fh = (uint64_t)(uintptr_t)folder;
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  return Done(0);
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  Begin(kReaddir);
  struct Folder* folder = (struct Folder*)(uintptr_t)fi->fh;
  if (offset != folder->offset) {
    seekdir(folder->dir, offset);
    folder->entry = NULL;
    folder->offset = offset;
  }
  for (;;) {
    if (!folder->entry) {
      errno = 0;
      folder->entry = readdir(folder->dir);
      if (!folder->entry) return Done(errno ? -errno : 0);
    }
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = folder->entry->d_ino;
    st.st_mode = (mode_t)DTTOIF(folder->entry->d_type);
    off_t next = telldir(folder->dir);
    if (fill(buffer, folder->entry->d_name, &st, next, 0)) return Done(0);  // the buffer is full
    folder->entry = NULL;
    folder->offset = next;
  }
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Begin(kReleasedir);
  struct Folder* folder = (struct Folder*)(uintptr_t)fi->fh;
  closedir(folder->dir);
  free(folder);
  return Done(0);
}

static int Open(const char* path, struct fuse_file_info* fi) {
  Begin(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return Done(-EROFS);
  int fd = openat(fs.source, Relative(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Done(-errno);
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return Done(0);
}

static int Read(const char* path, char* buffer, size_t size, off_t offset,
                struct fuse_file_info* fi) {
  (void)path;
  Begin(kRead);
  ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return Done(n < 0 ? -errno : (int)n);
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Begin(kRelease);
  close((int)fi->fh);
  return Done(0);
}

static int StatFs(const char* path, struct statvfs* st) {
  (void)path;
  Begin(kStatfs);
  return Done(fstatvfs(fs.source, st) == 0 ? 0 : -errno);
}

static int Access(const char* path, int mask) {
  Begin(kAccess);
  if (mask & W_OK) return Done(-EROFS);
  return Done(faccessat(fs.source, Relative(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno);
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // Nothing cached in the kernel: every use of a name is a lookup, every reading a readdir.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  cfg->use_ino = 1;
  conn->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO |
                            FUSE_CAP_CACHE_SYMLINKS);
  return NULL;
}

// Writes the counts once: at unmount, or as the program ends when libfuse did not call Destroy.
static void WriteStats(void) {
  if (!fs.stats || fs.statsWritten) return;
  fs.statsWritten = 1;
  FILE* out = fopen(fs.stats, "w");
  if (!out) return;
  unsigned long total = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    unsigned long n = atomic_load(&fs.counts[kind]);
    total += n;
    fprintf(out, "%s %lu\n", kKindNames[kind], n);
  }
  fprintf(out, "requests %lu\npeak-in-flight %d\n", total, atomic_load(&fs.peakInFlight));
  fclose(out);
}

static void Destroy(void* data) {
  (void)data;
  WriteStats();
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .readlink = ReadLink,
    .open = Open,
    .read = Read,
    .release = Release,
    .statfs = StatFs,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .init = Init,
    .destroy = Destroy,
    .access = Access,
};

// libfuse 3.14 warns of its own default thread limit whatever the options say: that line alone
// is dropped.
static void Log(enum fuse_log_level level, const char* format, va_list args) {
  (void)level;
  if (strncmp(format, "Ignoring invalid max threads", 28) == 0) return;
  vfprintf(stderr, format, args);
}

static int Usage(void) {
  fprintf(stderr,
          "usage: latency-fs [--latency MS] [--stats FILE] SOURCE MOUNTPOINT [FUSE OPTIONS]\n");
  return 2;
}

int main(int argc, char** argv) {
  double latencyMs = 1.0;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--latency") == 0 && i + 1 < argc) {
      char* end = NULL;
      latencyMs = strtod(argv[++i], &end);
      if (!end || *end || latencyMs < 0 || latencyMs > 10000) {
        fprintf(stderr, "latency-fs: --latency takes milliseconds from 0 to 10000\n");
        return 2;
      }
    } else if (strcmp(argv[i], "--stats") == 0 && i + 1 < argc) {
      fs.stats = argv[++i];
    } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      Usage();
      return 0;
    } else {
      break;
    }
  }
  if (argc - i < 2) return Usage();
  const char* source = argv[i];
  fs.source = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fs.source < 0) {
    fprintf(stderr, "latency-fs: %s: %s\n", source, strerror(errno));
    return 1;
  }
  long long ns = (long long)(latencyMs * 1e6);
  fs.latency.tv_sec = (time_t)(ns / 1000000000);
  fs.latency.tv_nsec = (long)(ns % 1000000000);
  // The stats file is written after libfuse may have changed the working folder.
  char* stats = NULL;
  if (fs.stats) {
    stats = realpath(fs.stats, NULL);
    if (!stats && errno == ENOENT) {
      FILE* touch = fopen(fs.stats, "w");
      if (touch) fclose(touch);
      stats = realpath(fs.stats, NULL);
    }
    if (!stats) {
      fprintf(stderr, "latency-fs: %s: %s\n", fs.stats, strerror(errno));
      return 1;
    }
    fs.stats = stats;
  }

  // libfuse sees its own name, the mount point and what follows it, read only and named.
  int fuseArgc = 0;
  char** fuseArgv = calloc((size_t)(argc + 4), sizeof *fuseArgv);
  if (!fuseArgv) return 1;
  // Threads enough that clients' parallel requests wait side by side; the caller's options,
  // after these, win.
  fuseArgv[fuseArgc++] = argv[0];
  fuseArgv[fuseArgc++] = "-o";
  fuseArgv[fuseArgc++] = "ro,fsname=latency-fs,subtype=latency,max_threads=64";
  for (int k = i + 1; k < argc; ++k) fuseArgv[fuseArgc++] = argv[k];
  fuse_set_log_func(Log);
  int rc = fuse_main(fuseArgc, fuseArgv, &kOperations, NULL);
  WriteStats();
  free(fuseArgv);
  free(stats);
  close(fs.source);
  return rc;
}
