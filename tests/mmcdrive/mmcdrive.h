/* The MMC drive emulator's shared model: configured drives, their media and the
 * command interpreter. Internal to libmmcdrive.so; the interface for tests is the
 * MMCDRIVE_CONFIG file described in README.md. */
#ifndef MMCDRIVE_H
#define MMCDRIVE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

enum {
  MD_MAX_DRIVES = 8,
  MD_MAX_TRACKS = 99,
  MD_MAX_FAULTS = 8,
  MD_MAX_CUE = 100,
  MD_SECTOR = 2048,
  MD_PATH = 4096,
};

/* Profiles as GET CONFIGURATION reports them. */
enum {
  PROF_NONE = 0x00,
  PROF_CD_ROM = 0x08,
  PROF_CD_R = 0x09,
  PROF_CD_RW = 0x0A,
  PROF_DVD_ROM = 0x10,
  PROF_DVD_R = 0x11,
  PROF_DVD_RW_RO = 0x13,
  PROF_DVD_RW_SEQ = 0x14,
  PROF_DVD_PLUS_RW = 0x1A,
  PROF_DVD_PLUS_R = 0x1B,
  PROF_DVD_PLUS_R_DL = 0x2B,
  PROF_BD_ROM = 0x40,
  PROF_BD_R = 0x41,
  PROF_BD_RE = 0x43,
};

enum md_fault_kind {
  FAULT_MEDIUM_ERROR = 1,
  FAULT_REMOVED,
  FAULT_NOT_READY,
  FAULT_TIMEOUT,
  FAULT_RESET,
  FAULT_BUSY,
  FAULT_POWER_LOSS,
};

struct md_fault {
  int kind;
  int64_t lba;
  int fired;
};

/* A track as the drive records it; session numbers count from 1. */
struct md_track {
  int session;
  int32_t start;
  int32_t written;  /* sectors recorded from start */
  int32_t reserved; /* 0 = not reserved, else fixed size */
  int closed;
  int damaged;
};

struct md_medium {
  int profile;
  int32_t capacity; /* sectors that can hold data */
  int formatted;    /* overwritable media: formatted */
  int fast_blanked; /* DVD-RW minimally blanked: no incremental writing */
  int disc_closed;
  int closed_sessions;
  int ntracks;
  struct md_track tracks[MD_MAX_TRACKS];
};

struct md_cue_entry {
  int tno;
  int index;
  int32_t lba;
};

struct md_drive {
  /* configuration */
  char node[256];
  int index;
  char image[MD_PATH];
  char side[MD_PATH + 16];
  int base_profile;
  char state[32];
  int write_protected;
  int node_mode;
  char vendor[9];
  char product[17];
  int speed; /* sectors per second, 0 = unthrottled */
  int32_t capacity_cfg;
  struct md_fault faults[MD_MAX_FAULTS];
  int nfaults;

  /* runtime */
  int image_fd;
  dev_t image_dev;
  ino_t image_ino;
  int loaded;
  struct stat side_stat; /* the side file as this process last read or wrote it */
  int opens;
  int has_medium;
  int tray_open;
  int medium_taken; /* removed from the tray: closing it brings nothing back */
  int prevent;
  int ua_key, ua_asc, ua_ascq; /* pending unit attention */
  int not_ready_left;
  int dead;  /* stopped answering: every command times out */
  int gone;  /* power lost: the node vanished */
  struct md_medium m;
  unsigned char page05[52];
  struct md_cue_entry cue[MD_MAX_CUE];
  int ncue;
  int32_t sao_next; /* next address of a session at once write, or INT32_MIN */
  int sao_active;
  int sg_reserved;
  int sg_timeout;
};

struct md_command {
  const unsigned char* cdb; /* 16 bytes, zero beyond the command's length */
  int dir; /* -1 none, 0 to drive, 1 from drive */
  unsigned char* data;
  unsigned int data_len;
  unsigned int timeout_ms;
  /* results */
  unsigned int transferred;
  int status; /* 0 good, 2 check condition */
  unsigned char sense[18];
  int host_status;
  int driver_status;
  int transport_error; /* errno to fail the ioctl with */
  unsigned int sleep_ms; /* how long the drive takes (outside the lock) */
};

extern pthread_mutex_t md_lock;

/* real libc entry points, resolved once */
int md_real_open(const char* path, int flags, mode_t mode);
int md_real_close(int fd);

/* config.c / medium.c */
int md_drive_count(void);
struct md_drive* md_drive_at(int i);
struct md_drive* md_find_node(const char* path);
void md_medium_refresh(struct md_drive* d);
void md_medium_save(struct md_drive* d);
int md_is_cd(int profile);
int md_is_bd(int profile);
int md_is_overwrite(int profile);
int md_is_sequential(int profile);
int md_is_writable(int profile);
int md_is_erasable(int profile);
int32_t md_default_capacity(int profile);
int md_profile_from_name(const char* name);

/* commands.c */
void md_execute(struct md_drive* d, struct md_command* c);
int md_drive_status(const struct md_drive* d);

#endif
