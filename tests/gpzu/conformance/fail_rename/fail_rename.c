// Loaded into a gpzu run (LD_PRELOAD) to make one output fail to be put in
// place: the first rename or link onto a file named
// $GPZU_TEST_FAIL_RENAME_ONTO (its name without the folder) fails with EIO;
// later ones, and every other name, go through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failed;

static int Refused(const char* to) {
  const char* name = getenv("GPZU_TEST_FAIL_RENAME_ONTO");
  if (failed || !name || !*name || !to) return 0;
  const char* slash = strrchr(to, '/');
  if (strcmp(slash ? slash + 1 : to, name) != 0) return 0;
  failed = 1;
  errno = EIO;
  return 1;
}

int rename(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return Refused(to) ? -1 : next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*next)(int, const char*, int, const char*);
  if (!next) next = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return Refused(to) ? -1 : next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static int (*next)(int, const char*, int, const char*, unsigned);
  if (!next) next = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  return Refused(to) ? -1 : next(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return Refused(to) ? -1 : next(from, to);
}
