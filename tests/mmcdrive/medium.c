/* Drive configuration (MMCDRIVE_CONFIG) and the medium model kept beside the image. */
#include "mmcdrive.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Reads the drive list named by MMCDRIVE_CONFIG and keeps each drive's medium state both in memory
   and in a side file next to its image. The first lookup runs the parser once and yields either
   every configured drive or none. The medium itself is loaded later by md_medium_refresh, which
   chooses between the side file, a wiped image and the image's length, then saves the result.
   md_lock guards this runtime state. It is recursive because code holding it calls stat, fstat and
   write, whose replacements in this library may take it again. */
pthread_mutex_t md_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* Filled once by read_config and sized by ndrives. Pointers into it are handed out, so entries
   must never move. */
static struct md_drive drives[MD_MAX_DRIVES];
static int ndrives;
static pthread_once_t config_once = PTHREAD_ONCE_INIT;

/* The side file's first line; a file without it is not ours. */
static const char kSideMagic[] = "mmcdrive-medium 1";
/* Nine characters, so an image path of at most MD_PATH - 1 characters plus this suffix fits the
   MD_PATH + 16 bytes of md_drive.side. */
static const char kSideSuffix[] = ".mmcdrive";
/* Capacities of common media in 2048-byte sectors. */
static const int32_t kCdCapacity = 359849;      /* 80 min: ATIP lead-out 79:59:74 */
/* Sector counts times 2048 give the bytes: 2295104 is 4,700,372,992, 4173824 is 8,547,991,552 and
   12219392 is 25,025,314,816. */
static const int32_t kDvdCapacity = 2295104;    /* 4.7 GB single layer */
static const int32_t kDvdDlCapacity = 4173824;  /* 8.5 GB double layer */
static const int32_t kBdCapacity = 12219392;    /* 25 GB single layer */

/* Names accepted by the "profile" key. PROF_DVD_RW_RO and PROF_BD_ROM have no name, so a
   configuration line cannot choose them as the base profile. */
static const struct {
  const char* name;
  int profile;
} kProfiles[] = {
    {"CD-R", PROF_CD_R},         {"CD-RW", PROF_CD_RW},       {"DVD-R", PROF_DVD_R},
    {"DVD-RW", PROF_DVD_RW_SEQ}, {"DVD+R", PROF_DVD_PLUS_R},  {"DVD+R-DL", PROF_DVD_PLUS_R_DL},
    {"DVD+RW", PROF_DVD_PLUS_RW}, {"BD-R", PROF_BD_R},        {"BD-RE", PROF_BD_RE},
    {"DVD-ROM", PROF_DVD_ROM},   {"CD-ROM", PROF_CD_ROM},
};

/* Names accepted by the "fault" key. Every kind is nonzero, which lets parse_line use 0 for "no
   such name". */
static const struct {
  const char* name;
  int kind;
} kFaults[] = {
    {"medium-error", FAULT_MEDIUM_ERROR}, {"removed", FAULT_REMOVED}, {"not-ready", FAULT_NOT_READY},
    {"timeout", FAULT_TIMEOUT},           {"reset", FAULT_RESET},     {"busy", FAULT_BUSY},
    {"power-loss", FAULT_POWER_LOSS},
};

/* The match is exact and case-sensitive. The result -1 cannot collide with a profile number, while
   0 would be PROF_NONE. */
int md_profile_from_name(const char* name) {
  for (size_t i = 0; i < sizeof kProfiles / sizeof kProfiles[0]; i++)
    if (strcmp(kProfiles[i].name, name) == 0) return kProfiles[i].profile;
  return -1;
}

int md_is_cd(int p) { return p == PROF_CD_ROM || p == PROF_CD_R || p == PROF_CD_RW; }
int md_is_bd(int p) { return p == PROF_BD_ROM || p == PROF_BD_R || p == PROF_BD_RE; }
/* Overwritable and sequential profiles are disjoint sets: DVD-RW is in one or the other depending
   on its recording mode, and the ROM profiles are in neither, which makes them read-only in
   md_is_writable. */
int md_is_overwrite(int p) { return p == PROF_DVD_PLUS_RW || p == PROF_DVD_RW_RO || p == PROF_BD_RE; }
int md_is_sequential(int p) {
  return p == PROF_CD_R || p == PROF_CD_RW || p == PROF_DVD_R || p == PROF_DVD_RW_SEQ || p == PROF_DVD_PLUS_R ||
         p == PROF_DVD_PLUS_R_DL || p == PROF_BD_R;
}
int md_is_writable(int p) { return md_is_sequential(p) || md_is_overwrite(p); }
/* Erasable cuts across the two write modes: CD-RW and sequential DVD-RW can be erased although
   they are written in order. */
int md_is_erasable(int p) {
  return p == PROF_CD_RW || p == PROF_DVD_RW_SEQ || p == PROF_DVD_RW_RO || p == PROF_DVD_PLUS_RW || p == PROF_BD_RE;
}

/* The dual layer test must come before the last line, which takes whatever is neither CD nor BD
   for a single layer DVD. */
int32_t md_default_capacity(int p) {
  if (md_is_cd(p)) return kCdCapacity;
  if (p == PROF_DVD_PLUS_R_DL) return kDvdDlCapacity;
  if (md_is_bd(p)) return kBdCapacity;
  return kDvdCapacity;
}

/* The promise that no drive is emulated holds because read_config returns after any error before
   it publishes its parsed drives. */
static void config_error(const char* file, int line, const char* what, const char* value) {
  fprintf(stderr, "mmcdrive: %s:%d: %s '%s'; no drive is emulated\n", file, line, what, value);
}

/* Cuts text that is too long without reporting it and always terminates dst, so size must be at
   least 1. A 9-byte vendor field keeps 8 characters. */
static void copy_text(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

/* Parses one "key=value,..." line into d; returns 0 or -1 after reporting. */
static int parse_line(char* line, struct md_drive* d, const char* file, int lineno) {
  memset(d, 0, sizeof *d);
  /* After the memset this would be 0, a valid descriptor number, and open_image would believe the
     image was already open. */
  d->image_fd = -1;
  d->node_mode = 0660;
  copy_text(d->vendor, sizeof d->vendor, "MMCDRIVE");
  copy_text(d->product, sizeof d->product, "Emulated Writer");
  /* INT32_MIN marks that no session at once write has an address yet, because 0 and negative
     numbers can be real addresses. */
  d->sao_next = INT32_MIN;
  char* save = NULL;
  int have_profile = 0, have_state = 0;
  /* The line is cut up in place, so no value can hold a comma, and empty items between commas are
     skipped. A key given twice keeps its last value, except "fault", which adds an entry each
     time. */
  for (char* item = strtok_r(line, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
    char* eq = strchr(item, '=');
    if (!eq) {
      config_error(file, lineno, "item without '='", item);
      return -1;
    }
    *eq = 0;
    const char* key = item;
    const char* value = eq + 1;
    if (strcmp(key, "node") == 0) {
      if (value[0] != '/' || strlen(value) >= sizeof d->node) {
        config_error(file, lineno, "node must be an absolute path", value);
        return -1;
      }
      copy_text(d->node, sizeof d->node, value);
    } else if (strcmp(key, "profile") == 0) {
      d->base_profile = md_profile_from_name(value);
      if (d->base_profile < 0) {
        config_error(file, lineno, "unknown profile", value);
        return -1;
      }
      have_profile = 1;
    } else if (strcmp(key, "state") == 0) {
      char buf[64];
      /* Works on a copy, so that the error message below can still show the whole value. */
      copy_text(buf, sizeof buf, value);
      /* For example, "closed+write-protected" sets the flag and leaves "closed" to be checked and
         stored. */
      char* plus = strstr(buf, "+write-protected");
      if (plus) {
        d->write_protected = 1;
        *plus = 0;
      }
      if (strcmp(buf, "blank") && strcmp(buf, "appendable") && strcmp(buf, "closed") && strcmp(buf, "none") &&
          strcmp(buf, "tray-open")) {
        config_error(file, lineno, "unknown state", value);
        return -1;
      }
      copy_text(d->state, sizeof d->state, buf);
      have_state = 1;
    } else if (strcmp(key, "image") == 0) {
      if (strlen(value) >= MD_PATH || value[0] == 0) {
        config_error(file, lineno, "bad image path", value);
        return -1;
      }
      copy_text(d->image, sizeof d->image, value);
      snprintf(d->side, sizeof d->side, "%s%s", value, kSideSuffix);
    } else if (strcmp(key, "vendor") == 0) {
      copy_text(d->vendor, sizeof d->vendor, value);
    } else if (strcmp(key, "product") == 0) {
      copy_text(d->product, sizeof d->product, value);
    } else if (strcmp(key, "speed") == 0 || strcmp(key, "capacity") == 0 || strcmp(key, "mode") == 0) {
      char* end = NULL;
      long v = strtol(value, &end, strcmp(key, "mode") == 0 ? 8 : 10);
      /* Zero and negative numbers are refused, and so is an empty value, which strtol turns into
         0. An unthrottled drive is therefore configured by leaving "speed" out. */
      if (!end || *end || v <= 0 || v > INT32_MAX) {
        config_error(file, lineno, "bad number", value);
        return -1;
      }
      /* The first letter is enough to tell the three keys of this branch apart. The mode was read
         as octal, so "mode=660" gives 0660. */
      if (key[0] == 's') d->speed = (int)v;
      else if (key[0] == 'c') d->capacity_cfg = (int32_t)v;
      else d->node_mode = (int)(v & 0777);
    } else if (strcmp(key, "fault") == 0) {
      char buf[64];
      copy_text(buf, sizeof buf, value);
      /* An address may follow the name: "medium-error@5000" gives that kind with lba 5000, and
         without '@' the lba stays 0. */
      char* at = strchr(buf, '@');
      int64_t lba = 0;
      if (at) {
        *at = 0;
        char* end = NULL;
        lba = strtoll(at + 1, &end, 10);
        if (!end || *end || lba < 0) {
          config_error(file, lineno, "bad fault address", value);
          return -1;
        }
      }
      int kind = 0;
      for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; i++)
        if (strcmp(kFaults[i].name, buf) == 0) kind = kFaults[i].kind;
      /* A full fault table ends up here too, with the same message as an unknown name. */
      if (!kind || d->nfaults == MD_MAX_FAULTS) {
        config_error(file, lineno, "unknown fault", value);
        return -1;
      }
      d->faults[d->nfaults].kind = kind;
      d->faults[d->nfaults].lba = lba;
      d->nfaults++;
    } else {
      config_error(file, lineno, "unknown key", key);
      return -1;
    }
  }
  /* Needs have_profile because a missing profile would otherwise look like a base_profile of 0. */
  if (!d->node[0] || !have_profile || !have_state || !d->image[0]) {
    config_error(file, lineno, "node, profile, state and image are required", "");
    return -1;
  }
  /* Loading a blank medium truncates its image, which must not happen to a disc that can only be
     read. */
  if (!md_is_writable(d->base_profile) && strcmp(d->state, "blank") == 0) {
    config_error(file, lineno, "a read-only medium cannot be blank", d->state);
    return -1;
  }
  return 0;
}

static void read_config(void) {
  const char* file = getenv("MMCDRIVE_CONFIG");
  if (!file || !*file) return;
  /* The library's own open would look the path up among the drives and so enter pthread_once again
     from inside its init routine, which would hang. */
  int fd = md_real_open(file, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "mmcdrive: cannot open MMCDRIVE_CONFIG '%s': %s; no drive is emulated\n", file, strerror(errno));
    return;
  }
  static char text[65536];
  size_t len = 0;
  for (;;) {
    /* Collects short reads until the end of the file or until 65535 bytes are held. One byte stays
       free for the terminator. */
    ssize_t r = read(fd, text + len, sizeof text - 1 - len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += (size_t)r;
    if (len == sizeof text - 1) break;
  }
  md_real_close(fd);
  text[len] = 0;
  struct md_drive parsed[MD_MAX_DRIVES];
  int count = 0, lineno = 0;
  char* save = NULL;
  for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
    lineno++;
    while (*line == ' ' || *line == '\t') line++;
    size_t l = strlen(line);
    while (l && (line[l - 1] == ' ' || line[l - 1] == '\r' || line[l - 1] == '\t')) line[--l] = 0;
    if (!*line || *line == '#') continue;
    if (count == MD_MAX_DRIVES) {
      config_error(file, lineno, "too many drives", line);
      return;
    }
    if (parse_line(line, &parsed[count], file, lineno) < 0) return;
    /* md_find_node returns the first match, so a second drive with the same node could never be
       reached. */
    for (int i = 0; i < count; i++)
      if (strcmp(parsed[i].node, parsed[count].node) == 0) {
        config_error(file, lineno, "node named twice", parsed[count].node);
        return;
      }
    parsed[count].index = count;
    count++;
  }
  /* Publishes the drives only after every line has passed. The early returns above leave ndrives
     at 0. */
  memcpy(drives, parsed, sizeof(struct md_drive) * (size_t)count);
  ndrives = count;
}

/* Concurrent first callers wait here until the parser has finished, so none of them sees a
   half-filled table. */
static void ensure_config(void) { pthread_once(&config_once, read_config); }

int md_drive_count(void) {
  ensure_config();
  return ndrives;
}

/* Neither loads the configuration nor checks i: call md_drive_count first and stay below its
   result. */
struct md_drive* md_drive_at(int i) { return &drives[i]; }

/* Compares strings exactly. Relative paths and doubled slashes have to be resolved by the caller,
   as path_node does. */
struct md_drive* md_find_node(const char* path) {
  if (!path) return NULL;
  ensure_config();
  for (int i = 0; i < ndrives; i++)
    if (strcmp(drives[i].node, path) == 0) return &drives[i];
  return NULL;
}

/* ---- the medium kept beside the image ---- */

static int open_image(struct md_drive* d) {
  /* One descriptor is kept open for as long as the same image stays in place. Its device and
     inode, recorded below, are what identify the drive's descriptors and reveal a replaced image. */
  if (d->image_fd >= 0) return 0;
  d->image_fd = md_real_open(d->image, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  /* An image that may not be written can still serve as a medium for reading. */
  if (d->image_fd < 0) d->image_fd = md_real_open(d->image, O_RDONLY | O_CLOEXEC, 0);
  struct stat st;
  if (d->image_fd < 0 || fstat(d->image_fd, &st) != 0) return -1;
  d->image_dev = st.st_dev;
  d->image_ino = st.st_ino;
  return 0;
}

/* Returns 0 only for a file that starts with the magic line and names a nonzero profile. On -1, m
   may be partly filled and must not be used. Lines of an unknown form are ignored. */
static int read_side(struct md_drive* d, struct md_medium* m, char* init, size_t init_size) {
  int fd = md_real_open(d->side, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  char text[16384];
  ssize_t len = read(fd, text, sizeof text - 1);
  md_real_close(fd);
  if (len <= 0) return -1;
  text[len] = 0;
  if (strncmp(text, kSideMagic, strlen(kSideMagic)) != 0) return -1;
  memset(m, 0, sizeof *m);
  init[0] = 0;
  char* save = NULL;
  for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
    char word[64];
    int a, b, c, e, f, g;
    /* The line formats must match what md_medium_save writes. The profile is read with %i because
       it is stored in hexadecimal, such as 0x1b. */
    if (sscanf(line, "init %63s", word) == 1) copy_text(init, init_size, word);
    else if (sscanf(line, "profile %i", &a) == 1) m->profile = a;
    else if (sscanf(line, "capacity %d", &a) == 1) m->capacity = a;
    else if (sscanf(line, "formatted %d", &a) == 1) m->formatted = a;
    else if (sscanf(line, "fast-blanked %d", &a) == 1) m->fast_blanked = a;
    else if (sscanf(line, "disc-closed %d", &a) == 1) m->disc_closed = a;
    else if (sscanf(line, "closed-sessions %d", &a) == 1) m->closed_sessions = a;
    else if (sscanf(line, "track %d %d %d %d %d %d", &a, &b, &c, &e, &f, &g) == 6 && m->ntracks < MD_MAX_TRACKS) {
      struct md_track* t = &m->tracks[m->ntracks++];
      t->session = a;
      t->start = b;
      t->written = c;
      t->reserved = e;
      t->closed = f;
      t->damaged = g;
    }
  }
  return m->profile ? 0 : -1;
}

static void remember_side(struct md_drive* d) {
  /* When there is no side file the zeroed record differs from any real one, so a file that appears
     later counts as changed. */
  if (stat(d->side, &d->side_stat) != 0) memset(&d->side_stat, 0, sizeof d->side_stat);
}

/* Writes a temporary file and renames it over the side file, so a reader in another process finds
   the old or the new contents but no mixture. The process id in the name keeps two savers apart.
   Without a profile there is no medium to record. */
void md_medium_save(struct md_drive* d) {
  if (!d->m.profile) return;
  char tmp[MD_PATH + 32];
  snprintf(tmp, sizeof tmp, "%s.%d", d->side, (int)getpid());
  int fd = md_real_open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[16384];
  const struct md_medium* m = &d->m;
  int n = snprintf(text, sizeof text,
                   "%s\ninit %s:0x%02x\nprofile 0x%02x\ncapacity %d\nformatted %d\nfast-blanked %d\n"
                   "disc-closed %d\nclosed-sessions %d\n",
                   kSideMagic, d->state, d->base_profile, m->profile, m->capacity, m->formatted, m->fast_blanked,
                   m->disc_closed, m->closed_sessions);
  /* A track line takes at most 78 characters, so stopping 80 short of the end keeps n within the
     buffer. */
  for (int i = 0; i < m->ntracks && n < (int)sizeof text - 80; i++) {
    const struct md_track* t = &m->tracks[i];
    n += snprintf(text + n, sizeof text - (size_t)n, "track %d %d %d %d %d %d\n", t->session, t->start, t->written,
                  t->reserved, t->closed, t->damaged);
  }
  int ok = write(fd, text, (size_t)n) == n;
  /* Only a fully written and flushed file may replace the old one. Otherwise the temporary file is
     removed and the previous side file stays. */
  ok = fsync(fd) == 0 && ok;
  md_real_close(fd);
  if (!ok || rename(tmp, d->side) != 0) unlink(tmp);
  /* Records our own write, which md_medium_refresh would otherwise take for a change by another
     process. */
  remember_side(d);
}

/* One session holding the whole image, as a disc written elsewhere. */
static void medium_from_image(struct md_drive* d, struct md_medium* m) {
  struct stat st;
  int32_t sectors = 0;
  /* Rounds up to whole sectors: 5000 bytes become (5000 + 2047) / 2048 = 3. */
  if (fstat(d->image_fd, &st) == 0) sectors = (int32_t)((st.st_size + MD_SECTOR - 1) / MD_SECTOR);
  /* Overwritable media are described by the formatted flag alone and get no track here. */
  if (md_is_overwrite(m->profile)) {
    m->formatted = 1;
    return;
  }
  if (sectors == 0) return;
  m->ntracks = 1;
  m->tracks[0] = (struct md_track){.session = 1, .start = 0, .written = sectors, .closed = 1};
  m->closed_sessions = 1;
  if (!md_is_writable(m->profile)) m->capacity = sectors;
}

static void medium_load(struct md_drive* d) {
  if (open_image(d) < 0) return;
  /* Set before the early returns below, so a drive without a medium is not loaded again at each
     open. If the image could not be opened, the next refresh tries again. */
  d->loaded = 1;
  d->tray_open = strcmp(d->state, "tray-open") == 0;
  if (strcmp(d->state, "none") == 0) return;
  struct md_medium side;
  char init[64], want[64];
  int have_side = read_side(d, &side, init, sizeof init) == 0;
  /* Identifies the configuration the side file was started from, for example "blank:0x09". If it
     still matches, recorded progress is kept. Otherwise a disc configured as blank would be wiped
     again by each new process that opens it. */
  snprintf(want, sizeof want, "%s:0x%02x", d->state, d->base_profile);
  struct md_medium* m = &d->m;
  memset(m, 0, sizeof *m);
  m->profile = d->base_profile;
  m->capacity = d->capacity_cfg ? d->capacity_cfg : md_default_capacity(d->base_profile);
  int closed = strcmp(d->state, "closed") == 0;
  if (have_side && strcmp(init, want) == 0) {
    *m = side;
  } else if (strcmp(d->state, "blank") == 0) {
    /* The configuration now asks for a blank disc, so the old contents go and the zeroed medium
       set up above stands. */
    if (ftruncate(d->image_fd, 0) != 0) return;
  } else if (have_side) {
    *m = side;
    /* The configuration changed but did not ask for a blank disc: the recorded tracks are kept and
       only the closed flag follows the new state. */
    m->disc_closed = closed;
  } else {
    medium_from_image(d, m);
    m->disc_closed = closed || !md_is_writable(m->profile);
  }
  /* With the tray open the medium is still described in d->m, so that closing the tray can bring
     it back. */
  d->has_medium = !d->tray_open;
  md_medium_save(d);
}

/* Reads the medium at the first open, again when another process changed it since, and anew when the image
 * file was replaced. */
void md_medium_refresh(struct md_drive* d) {
  struct stat image;
  /* Compares the file now at the path with the one held open. If the path no longer exists, the
     current medium is kept. */
  if (d->loaded && stat(d->image, &image) == 0 && (image.st_ino != d->image_ino || image.st_dev != d->image_dev)) {
    /* another file was put in the image's place: a new medium */
    md_real_close(d->image_fd);
    d->image_fd = -1;
    d->loaded = 0;
  }
  if (!d->loaded) {
    medium_load(d);
    return;
  }
  struct stat st;
  if (stat(d->side, &st) != 0) return;
  /* A save renames a new file into place, so the inode usually changes even when size and times
     happen to agree. */
  if (st.st_ino == d->side_stat.st_ino && st.st_size == d->side_stat.st_size &&
      st.st_mtim.tv_sec == d->side_stat.st_mtim.tv_sec && st.st_mtim.tv_nsec == d->side_stat.st_mtim.tv_nsec)
    return;
  struct md_medium side;
  char init[64];
  /* If the file cannot be parsed the medium in memory stays. Its stat is remembered all the same,
     so it is not parsed again until it changes. */
  if (read_side(d, &side, init, sizeof init) == 0) d->m = side;
  remember_side(d);
}
