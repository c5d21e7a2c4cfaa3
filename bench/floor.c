/* The platform's floor for a search: one pass over the tree with opendir/readdir, one stat for
   each name that matches, nothing printed or kept. Usage: floor FOLDER PATTERN */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* pattern;
static unsigned long long matched, bytes;

static void walk(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (entry->d_type == DT_DIR) {
      walk(fd, n);
    } else if (fnmatch(pattern, n, FNM_CASEFOLD) == 0) {
      struct stat st;
      if (fstatat(fd, n, &st, 0) == 0 && !S_ISDIR(st.st_mode)) {
        ++matched;
        bytes += (unsigned long long)st.st_size;
      }
    }
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor FOLDER PATTERN\n");
    return 2;
  }
  pattern = strcmp(argv[2], "*.*") == 0 ? "*" : argv[2];
  walk(AT_FDCWD, argv[1]);
  fprintf(stderr, "%llu files, %llu bytes\n", matched, bytes);
  return 0;
}
