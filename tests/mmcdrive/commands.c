/* MMC and SPC commands of the emulated drive, after the published command descriptions. */
#include "mmcdrive.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

/* Sense keys */
enum { KEY_NOT_READY = 2, KEY_MEDIUM_ERROR = 3, KEY_HARDWARE = 4, KEY_ILLEGAL = 5, KEY_UNIT_ATTENTION = 6, KEY_PROTECT = 7 };
/* SCSI status and Linux sg transport codes */
enum { STATUS_CHECK_CONDITION = 2, DID_TIME_OUT = 0x03, DRIVER_TIMEOUT = 0x06 };
/* Return values of md_drive_status, in the numbering that Linux uses for CDROM_DRIVE_STATUS. */
enum { CDS_NO_DISC = 1, CDS_TRAY_OPEN = 2, CDS_DRIVE_NOT_READY = 3, CDS_DISC_OK = 4 };

/* Session gaps (lead-out, lead-in, pre-gap) in sectors: CD after the first session 6750 + 4500 + 150,
 * after later ones 2250 + 4500 + 150; DVD borders near 12 MiB; BD-R sessions follow each other. */
static const int32_t kCdFirstSessionGap = 11400;
/* Used from the second closed session on; session_gap picks the larger first gap while
   closed_sessions is 1. */
static const int32_t kCdSessionGap = 6900;
/* 6144 sectors of 2048 bytes are 12 MiB. As a multiple of 16 it keeps a start that
   next_track_start has aligned to an ECC block aligned after the gap is added. */
static const int32_t kDvdSessionGap = 6144;
/* The ATIP lead-in start of a blank CD: 97:26:66. */
static const unsigned char kAtipLeadIn[3] = {97, 26, 66};
/* Sectors a reset loses from the drive's buffer. */
static const int32_t kBufferSectors = 2048;
/* Equals kBufferSectors times 2048 bytes. Keep both in step, since one is what the drive reports
   and the other is what a reset loses. */
static const unsigned int kBufferBytes = 4u * 1024u * 1024u;
/* How long a drive that stopped answering keeps a command, at most. */
static const unsigned int kTimeoutCapMs = 1000;
/* Commands the not-ready fault answers with "becoming ready" before the drive is ready. */
static const int kNotReadyCommands = 3;

/* SCSI fields are big-endian. The put and get helpers work byte by byte, so neither host order nor
   alignment matters; bits above the field width are dropped, as put16 of 0x12345 stores 23 45. */
static void put16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
static void put24(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 16);
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)v;
}
static void put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
static uint32_t get16(const unsigned char* p) { return (uint32_t)p[0] << 8 | p[1]; }
/* The casts come before the shifts because an unsigned char promotes to int, where a first byte of
   0x80 or more would not fit after a shift by 24. */
static uint32_t get32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Address 0 is 00:02:00, as 150 frames precede it; a second has 75 frames and a minute 4500.
   Addresses below -150 wrap to the lead-in times near 100 minutes: -11634 gives 438516 frames,
   which is 97:26:66. */
static void lba_to_msf(int32_t lba, unsigned char* msf) {
  int32_t v = lba + 150;
  if (v < 0) v += 450000;
  msf[0] = (unsigned char)(v / 4500);
  msf[1] = (unsigned char)((v / 75) % 60);
  msf[2] = (unsigned char)(v % 75);
}
/* Inverse of lba_to_msf: minutes from 90 up are lead-in times and give negative addresses.
   00:00:00 becomes -150 and 97:26:66 becomes -11634. */
static int32_t msf_to_lba(int m, int s, int f) {
  int32_t v = (m * 60 + s) * 75 + f;
  return m >= 90 ? v - 450150 : v - 150;
}
/* An address field of READ TOC: LBA, or MSF with a zero first byte. */
static void put_address(unsigned char* p, int32_t lba, int msf) {
  if (msf) {
    p[0] = 0;
    lba_to_msf(lba, p + 1);
  } else {
    put32(p, (uint32_t)lba);
  }
}

/* Fills fixed-format sense data (70h, 10 additional bytes, so 18 in use) and sets CHECK CONDITION.
   It does not end the command: the caller has to return before it changes state or sends data. */
static void fail(struct md_command* c, int key, int asc, int ascq) {
  c->status = STATUS_CHECK_CONDITION;
  memset(c->sense, 0, sizeof c->sense);
  c->sense[0] = 0x70;
  c->sense[2] = (unsigned char)key;
  c->sense[7] = 10;
  c->sense[12] = (unsigned char)asc;
  c->sense[13] = (unsigned char)ascq;
}

/* Sends a reply to the host, where dir 1 is the direction towards it. A buffer shorter than the
   reply gets the first bytes without an error, so an INQUIRY with room for 36 bytes receives 36 of
   the 96. */
static void reply(struct md_command* c, const unsigned char* buf, size_t len) {
  if (c->dir != 1 || !c->data) return;
  size_t n = len < c->data_len ? len : c->data_len;
  memcpy(c->data, buf, n);
  c->transferred = (unsigned int)n;
}

/* ---- the medium's layout ---- */

static int32_t track_size(const struct md_track* t) { return t->reserved ? t->reserved : t->written; }
/* A reserved track takes up its whole reservation even when less is written, so the next track
   starts behind the reservation. */
static int32_t track_end(const struct md_track* t) { return t->start + track_size(t); }

/* Sectors in one recording unit: a 64 KiB cluster on BD, a 32 KiB ECC block on DVD, a single
   sector on CD. Track starts, reservations and the reported blocking factor use it. */
static int32_t align_of(int profile) {
  if (md_is_bd(profile)) return 32;
  if (md_is_cd(profile)) return 1;
  return 16;
}

/* Rounds a non-negative v up to a multiple of a: 477 with 16 gives 492 / 16 = 30, then 480. A
   multiple stays as it is. */
static int32_t align_up(int32_t v, int32_t a) { return (v + a - 1) / a * a; }

/* The last track when it is still being written incrementally: it is the drive's incomplete track. */
static struct md_track* incomplete_track(struct md_medium* m) {
  if (m->ntracks == 0) return NULL;
  struct md_track* t = &m->tracks[m->ntracks - 1];
  /* An open reserved track is not returned. Its end is fixed, so another track may begin behind it
     while it is still open. */
  return !t->closed && !t->reserved ? t : NULL;
}

/* The count of closed sessions tells which gap comes next: 1 means the gap right after the first
   session. next_track_start asks for it when the last track belongs to a closed session. */
static int32_t session_gap(const struct md_medium* m) {
  if (md_is_cd(m->profile)) return m->closed_sessions == 1 ? kCdFirstSessionGap : kCdSessionGap;
  if (md_is_bd(m->profile)) return 0;
  return kDvdSessionGap;
}

/* Start of the invisible track: where a new track would begin. */
static int32_t next_track_start(const struct md_medium* m) {
  if (m->ntracks == 0) return 0;
  const struct md_track* t = &m->tracks[m->ntracks - 1];
  /* The end is aligned before the gap is added. A closed DVD+R session of 477 sectors from address
     0 ends at 480 and the next track starts at 6624; on a CD it starts at 477 + 11400 = 11877. */
  int32_t end = align_up(track_end(t), align_of(m->profile));
  /* Within the open session tracks follow each other without a session gap. */
  if (t->session <= m->closed_sessions) end += session_gap(m);
  return end;
}

/* A new track can begin when the disc is open and no track is being written incrementally. The
   cast drops const for incomplete_track, which does not write through the pointer. */
static int has_invisible_track(const struct md_medium* m) {
  return md_is_sequential(m->profile) && !m->disc_closed && !incomplete_track((struct md_medium*)m);
}

/* Sessions count from 1, so a track belongs to the open session when its number is above
   closed_sessions. Each comparison adds 0 or 1. */
static int open_session_tracks(const struct md_medium* m) {
  int n = 0;
  for (int i = 0; i < m->ntracks; i++) n += m->tracks[i].session > m->closed_sessions;
  return n;
}

/* Goes by sectors written, not by reservations, so an untouched reservation does not extend the
   recorded area. */
static int32_t recorded_end(const struct md_medium* m) {
  int32_t end = 0;
  for (int i = 0; i < m->ntracks; i++)
    if (m->tracks[i].start + m->tracks[i].written > end) end = m->tracks[i].start + m->tracks[i].written;
  return end;
}

/* Tells whether all of [lba, lba + n) can be read. The 64-bit sums keep a large address plus
   length from overflowing. */
static int readable(const struct md_drive* d, int32_t lba, int32_t n) {
  const struct md_medium* m = &d->m;
  if (lba < 0 || n < 0) return 0;
  if (md_is_overwrite(m->profile)) return m->formatted && (int64_t)lba + n <= m->capacity;
  if (!md_is_writable(m->profile)) return (int64_t)lba + n <= m->capacity;
  /* Hops from track to track: with tracks at 0 to 99 and 100 to 199, a read of 20 from 90 moves
     pos to 100, then to 200, and passes. A range that touches a session gap or an unwritten part
     finds no track and fails. Each match lies before its track's end, so pos grows and the loop
     ends. */
  int64_t pos = lba, end = (int64_t)lba + n;
  while (pos < end) {
    int found = 0;
    for (int i = 0; i < m->ntracks; i++) {
      const struct md_track* t = &m->tracks[i];
      if (pos >= t->start && pos < (int64_t)t->start + t->written) {
        pos = (int64_t)t->start + t->written;
        found = 1;
        break;
      }
    }
    if (!found) return 0;
  }
  return 1;
}

/* Sectors per second. 1x on CD is 75 sectors, so 48x is 3600. A configured speed wins; the
   defaults are reported to the host but do not slow writes, since do_write sleeps by d->speed
   alone. */
static int32_t max_write_speed_sectors(const struct md_drive* d) {
  if (d->speed) return d->speed;
  if (md_is_cd(d->m.profile) || md_is_cd(d->base_profile)) return 3600; /* 48x */
  if (md_is_bd(d->base_profile)) return 13169;                           /* 6x */
  return 10820;                                                          /* 16x */
}

/* Speed in units of 1000 bytes per second. CD speeds count raw sectors of 2352 bytes, so 3600
   sectors give 8467; DVD at 10820 sectors of 2048 bytes gives 22159. */
static uint32_t speed_kbps(const struct md_drive* d) {
  int bytes = md_is_cd(d->base_profile) ? 2352 : 2048;
  return (uint32_t)((int64_t)max_write_speed_sectors(d) * bytes / 1000);
}

/* The tray is tested first because an ejected drive has has_medium at 0 as well and would
   otherwise report "no disc". Asking here does not use up not_ready_left, as medium_ready does. */
int md_drive_status(const struct md_drive* d) {
  if (d->tray_open) return CDS_TRAY_OPEN;
  if (!d->has_medium) return CDS_NO_DISC;
  if (d->not_ready_left > 0) return CDS_DRIVE_NOT_READY;
  return CDS_DISC_OK;
}

/* Answers a command that needs a medium; returns 0 after failing c. */
static int medium_ready(struct md_drive* d, struct md_command* c) {
  if (!d->has_medium) {
    /* 3Ah is "medium not present"; the qualifier tells a closed tray (1) from an open one (2). */
    fail(c, KEY_NOT_READY, 0x3A, d->tray_open ? 2 : 1);
    return 0;
  }
  if (d->not_ready_left > 0) {
    /* Each refused command brings the drive one step closer to ready: with 2 left, two commands
       fail with "becoming ready" and the third goes through. */
    d->not_ready_left--;
    fail(c, KEY_NOT_READY, 0x04, 0x01);
    return 0;
  }
  return 1;
}

/* The common gate of the commands that change the medium: it must be present and ready, of a
   writable profile, and not write-protected, tested in this order. On 0 the sense data is set and
   the caller just returns. */
static int write_allowed(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return 0;
  if (!md_is_writable(d->m.profile)) {
    fail(c, KEY_ILLEGAL, 0x30, 0x05);
    return 0;
  }
  if (d->write_protected) {
    fail(c, KEY_PROTECT, 0x27, 0x00);
    return 0;
  }
  return 1;
}

/* ---- SPC ---- */

static void cmd_inquiry(struct md_drive* d, struct md_command* c) {
  unsigned char buf[96];
  memset(buf, 0, sizeof buf);
  /* The EVPD bit asks for a vital product data page instead of the standard data. Two pages exist:
     00h, the list of pages, and 80h, the serial number, which ends in the drive's index so that
     drives differ. */
  if (c->cdb[1] & 1) {
    buf[0] = 0x05;
    buf[1] = c->cdb[2];
    if (c->cdb[2] == 0x00) {
      buf[3] = 2;
      buf[5] = 0x80;
      reply(c, buf, 6);
    } else if (c->cdb[2] == 0x80) {
      buf[3] = 8;
      memcpy(buf + 4, "MMCD000", 7);
      buf[11] = (unsigned char)('0' + d->index);
      reply(c, buf, 12);
    } else {
      fail(c, KEY_ILLEGAL, 0x24, 0x00);
    }
    return;
  }
  buf[0] = 0x05; /* CD/DVD device */
  buf[1] = 0x80; /* removable */
  buf[2] = 0x05;
  buf[3] = 0x02;
  /* Additional length: the bytes after this one, 96 - 5 = 91. */
  buf[4] = 91;
  /* Vendor (8), product (16) and revision (4) are padded with spaces and have no terminating zero.
     The strings must already fit their fields, as strlen alone decides how much is copied. */
  memset(buf + 8, ' ', 28);
  memcpy(buf + 8, d->vendor, strlen(d->vendor));
  memcpy(buf + 16, d->product, strlen(d->product));
  memcpy(buf + 32, "1.00", 4);
  reply(c, buf, sizeof buf);
}

/* Describes the present state of the drive, not the last error, which went out with the failed
   command in c->sense. It neither lowers not_ready_left nor clears a pending unit attention. */
static void cmd_request_sense(struct md_drive* d, struct md_command* c) {
  unsigned char buf[18];
  memset(buf, 0, sizeof buf);
  buf[0] = 0x70;
  buf[7] = 10;
  if (!d->has_medium) {
    buf[2] = KEY_NOT_READY;
    buf[12] = 0x3A;
    buf[13] = d->tray_open ? 2 : 1;
  } else if (d->not_ready_left > 0) {
    buf[2] = KEY_NOT_READY;
    buf[12] = 0x04;
    buf[13] = 0x01;
  }
  reply(c, buf, sizeof buf);
}

/* Writes the 36 bytes of mode page 2Ah to p, which must have that much room, and returns the size
   in len. The length byte is 34, as it leaves out the two header bytes. */
static void page_caps(struct md_drive* d, unsigned char* p, size_t* len) {
  memset(p, 0, 36);
  p[0] = 0x2A;
  p[1] = 34;
  p[2] = 0x3F;        /* reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM */
  p[3] = 0x37;        /* writes CD-R, CD-RW, test write, DVD-R, DVD-RAM */
  p[4] = 0xF0 | 0x40; /* buffer underrun free, multi-session */
  p[5] = 0x03;
  p[6] = 0x29 | (d->prevent ? 0x02 : 0); /* tray, eject, lock */
  put16(p + 8, speed_kbps(d));
  put16(p + 12, kBufferBytes / 1024);
  put16(p + 14, speed_kbps(d));
  put16(p + 18, speed_kbps(d));
  put16(p + 20, speed_kbps(d));
  put16(p + 28, speed_kbps(d));
  /* One write speed descriptor follows; its speed is at offset 34. */
  put16(p + 30, 1);
  put16(p + 34, speed_kbps(d));
  *len = 36;
}

/* Byte 0 also serves as the mark that the page is filled in: code elsewhere tests it against 05h.
   The top two bits of byte 3 stay 0, so with the defaults closing a CD or DVD-R session finalizes
   the disc. */
static void default_page05(struct md_drive* d) {
  memset(d->page05, 0, sizeof d->page05);
  d->page05[0] = 0x05;
  d->page05[1] = 0x32;
  d->page05[2] = md_is_cd(d->base_profile) ? 0x41 : 0x40; /* BUFE, TAO on CD */
  d->page05[3] = 0x04;
  d->page05[4] = 0x08;
  d->page05[23] = 150;
}

static void cmd_mode_sense(struct md_drive* d, struct md_command* c) {
  /* The top two bits are the page control: 1 asks for a mask of the changeable bits, and other
     values are answered with the current ones. */
  int page = c->cdb[2] & 0x3F, pc = c->cdb[2] >> 6;
  unsigned char buf[256];
  memset(buf, 0, sizeof buf);
  /* Pages start behind the 8-byte header, so n still being 8 at the end means that no page
     matched. */
  size_t n = 8, len;
  if (d->page05[0] != 0x05) default_page05(d);
  if (page == 0x01 || page == 0x3F) {
    buf[n] = 0x01;
    buf[n + 1] = 10;
    n += 12;
  }
  if (page == 0x05 || page == 0x3F) {
    memcpy(buf + n, d->page05, sizeof d->page05);
    /* The mask declares the whole body of page 05h changeable, while page 2Ah below gets a mask of
       zeros. */
    if (pc == 1) memset(buf + n + 2, 0xFF, sizeof d->page05 - 2);
    n += sizeof d->page05;
  }
  if (page == 0x2A || page == 0x3F) {
    page_caps(d, buf + n, &len);
    if (pc == 1) memset(buf + n + 2, 0, len - 2);
    n += len;
  }
  if (n == 8) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  /* The mode data length does not count its own two bytes. */
  put16(buf, (unsigned)(n - 2));
  reply(c, buf, n);
}

/* Checks the write type and block type against the loaded medium. A CD takes track at once (1) or
   session at once (2) with one of the listed block types; other media take types 0 to 2, whatever
   the block type. */
static int valid_write_page(const struct md_drive* d, const unsigned char* p) {
  int type = p[2] & 0x0F, block = p[4] & 0x0F;
  if (!md_is_cd(d->m.profile)) return type <= 2;
  if (type != 1 && type != 2) return 0;
  return block == 0 || block == 8 || block == 9 || block == 10 || block == 13;
}

static void cmd_mode_select(struct md_drive* d, struct md_command* c) {
  if (c->dir != 0 || c->data_len < 8) {
    fail(c, KEY_ILLEGAL, 0x1A, 0x00);
    return;
  }
  unsigned int n = c->data_len;
  /* Pages follow the 8-byte header and the block descriptors, whose total length is in bytes 6 and
     7; without descriptors the first page is at 8. */
  unsigned int pos = 8 + get16(c->data + 6);
  while (pos + 2 <= n) {
    const unsigned char* p = c->data + pos;
    unsigned int plen = (unsigned int)p[1] + 2;
    /* A page that runs over the end of the list is cut to what was sent; page 05h needs 16 bytes
       of it. */
    if (pos + plen > n) plen = n - pos;
    int code = p[0] & 0x3F;
    if (code == 0x05) {
      if (plen < 16 || !valid_write_page(d, p)) {
        fail(c, KEY_ILLEGAL, 0x26, 0x00);
        return;
      }
      if (d->page05[0] != 0x05) default_page05(d);
      /* Bytes 0 and 1 are left alone, which keeps the "filled in" mark and the full length. If the
         host sends a shorter page, the rest keeps its earlier values. */
      memcpy(d->page05 + 2, p + 2, (plen < sizeof d->page05 ? plen : sizeof d->page05) - 2);
    } else if (code != 0x01 && code != 0x2A) {
      /* Pages 01h and 2Ah are accepted without effect. Any other code fails the command, though a
         page 05h earlier in the same list stays applied. */
      fail(c, KEY_ILLEGAL, 0x26, 0x00);
      return;
    }
    pos += plen;
  }
}

/* ---- GET CONFIGURATION ---- */

static const int kDriveProfiles[] = {PROF_BD_RE,      PROF_BD_R,       PROF_BD_ROM,  PROF_DVD_PLUS_R_DL,
                                     PROF_DVD_PLUS_R, PROF_DVD_PLUS_RW, PROF_DVD_RW_SEQ, PROF_DVD_RW_RO,
                                     PROF_DVD_R,      PROF_DVD_ROM,    PROF_CD_RW,   PROF_CD_R,
                                     PROF_CD_ROM};

/* A GET CONFIGURATION reply under construction. n counts the bytes used, the 8-byte header
   included; rt and start are the request's type and first feature and decide what add_feature lets
   through. */
struct feature_out {
  unsigned char* buf;
  size_t n, cap;
  int rt;
  int start;
};

/* Appends one feature descriptor if the request wants it. Type 0 takes all features from start on,
   type 1 the current ones among them, type 2 just the feature start itself. Callers add features
   in ascending code order, which is the order of the reply. */
static void add_feature(struct feature_out* o, int code, int version, int current, const unsigned char* body,
                        size_t body_len) {
  if (code < o->start) return;
  if (o->rt == 1 && !current) return;
  if (o->rt == 2 && code != o->start) return;
  /* A descriptor that does not fit is left out whole, so the reply does not end in half a
     descriptor. */
  if (o->n + 4 + body_len > o->cap) return;
  unsigned char* p = o->buf + o->n;
  put16(p, (unsigned)code);
  /* Version from bit 2 up, persistent in bit 1, current in bit 0: feature 0001h with version 2
     gives 8 + 2 + 1 = 0Bh. */
  p[2] = (unsigned char)(version << 2 | (code < 3 ? 2 : 0) | (current ? 1 : 0));
  p[3] = (unsigned char)body_len;
  if (body_len) memcpy(p + 4, body, body_len);
  o->n += 4 + body_len;
}

static void cmd_get_configuration(struct md_drive* d, struct md_command* c) {
  /* The static buffer is shared by all calls and drives, so two commands must not build their
     replies here at the same time. */
  static unsigned char buf[2048];
  memset(buf, 0, sizeof buf);
  /* Profile 0 stands for "no medium"; features that depend on a medium are then still listed, but
     not as current. */
  int p = d->has_medium ? d->m.profile : 0;
  int cd = md_is_cd(p), dvd = p >= 0x10 && p < 0x40, bd = md_is_bd(p);
  struct feature_out o = {buf, 8, sizeof buf, c->cdb[1] & 3, (int)get16(c->cdb + 2)};
  /* Scratch body for one feature after the other, cleared or refilled in between. The profile list
     is the largest: 13 entries of 4 bytes take 52 of the 64, so the table can grow to 16 entries. */
  unsigned char b[64];

  memset(b, 0, sizeof b);
  size_t nprof = 0;
  for (size_t i = 0; i < sizeof kDriveProfiles / sizeof kDriveProfiles[0]; i++) {
    put16(b + 4 * nprof, (unsigned)kDriveProfiles[i]);
    b[4 * nprof + 2] = kDriveProfiles[i] == p;
    nprof++;
  }
  add_feature(&o, 0x0000, 0, 1, b, 4 * nprof);
  memset(b, 0, sizeof b);
  put32(b, 1); /* SCSI family */
  b[4] = 1;
  add_feature(&o, 0x0001, 2, 1, b, 8);
  memset(b, 0, sizeof b);
  b[0] = 0x02;
  add_feature(&o, 0x0002, 1, 1, b, 4);
  b[0] = 0x29 | (d->prevent ? 0x04 : 0);
  add_feature(&o, 0x0003, 0, 1, b, 4);
  memset(b, 0, sizeof b);
  put32(b, MD_SECTOR);
  put16(b + 4, (unsigned)align_of(p ? p : PROF_DVD_ROM));
  add_feature(&o, 0x0010, 0, p != 0, b, 8);
  memset(b, 0, sizeof b);
  add_feature(&o, 0x001D, 0, cd || dvd, b, 0);
  add_feature(&o, 0x001E, 2, cd, b, 4);
  add_feature(&o, 0x001F, 1, dvd, b, 4);
  /* Random writing becomes current once the medium is formatted, the same condition that do_write
     checks. */
  int random_w = d->has_medium && md_is_overwrite(p) && d->m.formatted;
  put32(b, (uint32_t)(d->m.capacity - 1));
  put32(b + 4, MD_SECTOR);
  put16(b + 8, (unsigned)align_of(p ? p : PROF_DVD_PLUS_RW));
  add_feature(&o, 0x0020, 0, random_w, b, 12);
  memset(b, 0, sizeof b);
  /* A minimally blanked DVD-RW loses the incremental feature here, which leaves the host disc at
     once as the way to write it. */
  int incremental = p == PROF_CD_R || p == PROF_CD_RW || p == PROF_DVD_R ||
                    (p == PROF_DVD_RW_SEQ && !d->m.fast_blanked);
  put16(b, 0x0101 | 0x0400 | 0x2000); /* raw audio, mode 1, mode 2 form 1, mode 2 */
  b[2] = 0x01;                        /* BUF */
  b[3] = 1;                           /* one link size */
  b[4] = cd ? 7 : 16;
  add_feature(&o, 0x0021, 1, incremental, b, 8);
  memset(b, 0, sizeof b);
  add_feature(&o, 0x0023, 0, p == PROF_DVD_PLUS_RW || p == PROF_DVD_RW_SEQ || p == PROF_DVD_RW_RO || p == PROF_BD_RE,
              b, 8);
  b[0] = 0x80;
  add_feature(&o, 0x0024, 0, p == PROF_BD_RE, b, 4);
  memset(b, 0, sizeof b);
  add_feature(&o, 0x0026, 0, p == PROF_DVD_RW_RO, b, 0);
  add_feature(&o, 0x0027, 0, p == PROF_CD_RW, b, 4);
  b[0] = 0x01;
  add_feature(&o, 0x002A, 1, p == PROF_DVD_PLUS_RW, b, 4);
  add_feature(&o, 0x002B, 0, p == PROF_DVD_PLUS_R || p == PROF_DVD_PLUS_R_DL, b, 4);
  b[0] = 0x0F;
  add_feature(&o, 0x002C, 0, p == PROF_DVD_RW_RO, b, 4);
  memset(b, 0, sizeof b);
  b[0] = 0x46; /* BUF, test write, CD-RW */
  put16(b + 2, 0x2501);
  add_feature(&o, 0x002D, 2, p == PROF_CD_R || p == PROF_CD_RW, b, 4);
  memset(b, 0, sizeof b);
  b[0] = 0x66; /* BUF, SAO, test write, CD-RW */
  put24(b + 1, 0x00FFFF);
  add_feature(&o, 0x002E, 0, p == PROF_CD_R || p == PROF_CD_RW, b, 4);
  memset(b, 0, sizeof b);
  b[0] = 0x46; /* BUF, test write, DVD-RW */
  add_feature(&o, 0x002F, 1, p == PROF_DVD_R || p == PROF_DVD_RW_SEQ, b, 4);
  memset(b, 0, sizeof b);
  b[0] = 0x01;
  add_feature(&o, 0x003B, 0, p == PROF_DVD_PLUS_R_DL, b, 4);
  memset(b, 0, sizeof b);
  b[8] = 0x02; /* BD-RE class 0 version 1 */
  b[16] = 0x02;
  b[24] = 0x02;
  add_feature(&o, 0x0040, 1, bd, b, 28);
  add_feature(&o, 0x0041, 1, p == PROF_BD_R || p == PROF_BD_RE, b, 28);
  memset(b, 0, sizeof b);
  b[0] = 0x1F; /* read buffer capacity block, SET CD SPEED, page 2A speeds, write speed, streaming */
  add_feature(&o, 0x0107, 4, 1, b, 4);
  memcpy(b, "MMCD000", 7);
  b[7] = (unsigned char)('0' + d->index);
  add_feature(&o, 0x0108, 0, 1, b, 8);

  /* The length leaves out its own four bytes and tells the full size even when reply cuts the
     data, so a host can ask again with a larger buffer. */
  put32(buf, (uint32_t)(o.n - 4));
  put16(buf + 6, (unsigned)p);
  reply(c, buf, o.n);
}

static void cmd_get_event_status(struct md_drive* d, struct md_command* c) {
  unsigned char buf[8];
  memset(buf, 0, sizeof buf);
  /* Events are answered by polling only; a request without the polled bit is refused. */
  if (!(c->cdb[1] & 1)) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  buf[3] = 0x10; /* media class supported */
  /* Bit 4 of the request mask is the media class. If the host did not ask for it, the answer is a
     bare header that says no event is available. */
  if (!(c->cdb[4] & 0x10)) {
    buf[2] = 0x80;
    put16(buf, 2);
    reply(c, buf, 4);
    return;
  }
  put16(buf, 6);
  /* The event code in byte 4 stays 0, "no change"; the host learns the state from byte 5, with the
     medium in bit 1 and the open tray in bit 0. */
  buf[2] = 0x04;
  buf[5] = (unsigned char)((d->has_medium ? 2 : 0) | (d->tray_open ? 1 : 0));
  reply(c, buf, 8);
}

/* ---- media information ---- */

static void cmd_read_capacity(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  const struct md_medium* m = &d->m;
  /* The reply holds the last address, not a count: 477 recorded sectors from 0 give 476. A blank
     or unformatted medium gives 0. */
  int32_t last = 0;
  if (md_is_overwrite(m->profile)) last = m->formatted ? m->capacity - 1 : 0;
  else if (!md_is_writable(m->profile)) last = m->capacity - 1;
  else if (recorded_end(m) > 0) last = recorded_end(m) - 1;
  unsigned char buf[8];
  put32(buf, (uint32_t)last);
  put32(buf + 4, MD_SECTOR);
  reply(c, buf, 8);
}

/* Number of the track a new write goes to (the incomplete or invisible track). */
static int writable_track_number(const struct md_medium* m) {
  /* The incomplete track is the last one, so its number is ntracks; otherwise the invisible track
     comes one after the last. */
  return incomplete_track((struct md_medium*)m) ? m->ntracks : m->ntracks + 1;
}

static void cmd_read_disc_info(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  if (c->cdb[1] & 7) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  const struct md_medium* m = &d->m;
  unsigned char buf[34];
  memset(buf, 0, sizeof buf);
  put16(buf, 32);
  int status, last_state, sessions, first_last, last_last;
  int32_t lead_in = -1, lead_out = -1;
  /* Overwritable and read-only media appear as one complete session with one track, except that an
     unformatted one has disc status 0, blank. */
  if (!md_is_sequential(m->profile)) {
    status = md_is_overwrite(m->profile) && !m->formatted ? 0 : 2;
    last_state = 3;
    sessions = 1;
    first_last = last_last = 1;
    if (m->profile == PROF_DVD_PLUS_RW) buf[7] = m->formatted ? 3 : 0;
  } else {
    /* Disc status: 0 blank, 1 appendable, 2 complete. The state of the last session is 0 empty, 1
       incomplete, 3 complete. */
    status = m->disc_closed ? 2 : m->ntracks == 0 ? 0 : 1;
    last_state = m->disc_closed ? 3 : open_session_tracks(m) ? 1 : 0;
    /* The open session counts even while it is empty: a blank disc has 1 session, a disc with one
       closed session that can be appended to has 2. */
    sessions = m->closed_sessions + (m->disc_closed ? 0 : 1);
    if (m->disc_closed && sessions == 0) sessions = 1;
    last_last = m->disc_closed ? m->ntracks : writable_track_number(m);
    first_last = last_last;
    int last_session = m->disc_closed ? m->closed_sessions : m->closed_sessions + 1;
    /* Looks for the first track of the last session. If that session is still empty, first_last
       stays at the number of the track to be written next. */
    for (int i = 0; i < m->ntracks; i++)
      if (m->tracks[i].session == last_session) {
        first_last = i + 1;
        break;
      }
    /* On a closed disc both addresses stay -1, which goes out as FF bytes: no further session is
       possible. */
    if (!m->disc_closed) {
      lead_in = next_track_start(m);
      lead_out = m->capacity;
    }
  }
  buf[2] = (unsigned char)((md_is_erasable(m->profile) ? 0x10 : 0) | last_state << 2 | status);
  buf[3] = 1;
  buf[4] = (unsigned char)sessions;
  buf[9] = (unsigned char)(sessions >> 8);
  buf[5] = (unsigned char)first_last;
  buf[10] = (unsigned char)(first_last >> 8);
  buf[6] = (unsigned char)last_last;
  buf[11] = (unsigned char)(last_last >> 8);
  buf[7] |= 0x20; /* unrestricted use */
  if (md_is_cd(m->profile)) {
    if (lead_in < 0) {
      memset(buf + 16, 0xFF, 8);
    } else {
      /* After the first session, the next lead-in starts 4500 lead-in and 150 pre-gap sectors
         before the next track. With that track at 11877 it starts at 7227, reported as 01:38:27. */
      if (m->ntracks == 0) memcpy(buf + 17, kAtipLeadIn, 3);
      else lba_to_msf(lead_in - 150 - 4500, buf + 17);
      lba_to_msf(lead_out, buf + 21);
    }
  } else {
    put32(buf + 16, (uint32_t)lead_in);
    put32(buf + 20, (uint32_t)lead_out);
  }
  reply(c, buf, sizeof buf);
}

/* Fills the 36 bytes at buf for a track number that the caller has checked: 1 to ntracks, or
   ntracks + 1 for the invisible track. */
static void track_info(const struct md_drive* d, int number, unsigned char* buf) {
  const struct md_medium* m = &d->m;
  memset(buf, 0, 36);
  put16(buf, 34);
  buf[2] = (unsigned char)number;
  buf[32] = (unsigned char)(number >> 8);
  int32_t blocking = align_of(m->profile);
  if (!md_is_sequential(m->profile)) {
    buf[3] = 1;
    buf[5] = 0x04;
    buf[6] = (unsigned char)(md_is_overwrite(m->profile) ? 0x31 : 0x01); /* packet, fixed packet */
    put32(buf + 16, md_is_overwrite(m->profile) ? (uint32_t)m->capacity : 0);
    put32(buf + 20, (uint32_t)blocking);
    put32(buf + 24, (uint32_t)m->capacity);
    put32(buf + 28, (uint32_t)(m->capacity - 1));
    if (md_is_overwrite(m->profile)) buf[7] = 0x01;
    return;
  }
  if (number <= m->ntracks) {
    const struct md_track* t = &m->tracks[number - 1];
    buf[3] = (unsigned char)t->session;
    buf[33] = (unsigned char)(t->session >> 8);
    buf[5] = (unsigned char)(0x04 | (t->damaged ? 0x20 : 0));
    /* Bit 7 marks a reservation, bit 5 a track still open for incremental writing, and the low
       bits data mode 1. */
    buf[6] = (unsigned char)((t->reserved ? 0x80 : 0) | (t->closed ? 0 : 0x20) | 0x01);
    put32(buf + 8, (uint32_t)t->start);
    int writable = !t->closed && !m->disc_closed;
    /* An open track without a reservation claims the rest of the disc, as its end is not known
       yet; a closed one shrinks to what was written. */
    int32_t size = t->reserved ? t->reserved : t->closed ? t->written : m->capacity - t->start;
    if (writable) {
      /* Validity flags: bit 0 says that the next writable address is meaningful, bit 1 below that
         the last recorded address is. */
      buf[7] = 0x01;
      put32(buf + 12, (uint32_t)(t->start + t->written));
      put32(buf + 16, (uint32_t)(size - t->written));
    }
    if (t->written > 0) {
      buf[7] |= 0x02;
      put32(buf + 28, (uint32_t)(t->start + t->written - 1));
    }
    put32(buf + 20, (uint32_t)blocking);
    put32(buf + 24, (uint32_t)size);
    return;
  }
  /* the invisible track */
  int32_t start = next_track_start(m);
  /* The session gap can put the next start beyond the end of the disc; the free space is then 0
     instead of negative. */
  int32_t free_blocks = m->capacity > start ? m->capacity - start : 0;
  buf[3] = (unsigned char)(m->closed_sessions + 1);
  buf[33] = (unsigned char)((m->closed_sessions + 1) >> 8);
  buf[5] = 0x04;
  buf[6] = 0x40 | 0x20 | 0x01; /* blank, incremental, mode 1 */
  buf[7] = 0x01;
  put32(buf + 8, (uint32_t)start);
  put32(buf + 12, (uint32_t)start);
  put32(buf + 16, (uint32_t)free_blocks);
  put32(buf + 20, (uint32_t)blocking);
  put32(buf + 24, (uint32_t)free_blocks);
}

static void cmd_read_track_info(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  const struct md_medium* m = &d->m;
  /* Says what value means: 0 a sector address, 1 a track number, 2 a session number. */
  int type = c->cdb[1] & 3;
  uint32_t value = get32(c->cdb + 2);
  int last = md_is_sequential(m->profile) ? (has_invisible_track(m) ? m->ntracks + 1 : m->ntracks) : 1;
  int number = -1;
  if (type == 1) {
    /* Track number FFh asks for the track that takes new data. A closed disc without an unfinished
       track has none, and the command fails. */
    if (value == 0xFF && md_is_sequential(m->profile)) number = has_invisible_track(m) || incomplete_track((struct md_medium*)m) ? writable_track_number(m) : -1;
    else if (value >= 1 && value <= (uint32_t)last) number = (int)value;
  } else if (type == 0) {
    /* The search uses the start and size that track_info reports, so an address in the free area
       finds the open or the invisible track. */
    for (int i = 1; i <= last && number < 0; i++) {
      unsigned char t[36];
      track_info(d, i, t);
      uint32_t start = get32(t + 8), size = get32(t + 24);
      if (value >= start && value < start + size) number = i;
    }
  } else if (type == 2) {
    for (int i = 0; i < m->ntracks && number < 0; i++)
      if ((uint32_t)m->tracks[i].session == value) number = i + 1;
    /* The invisible track answers for the next session when that session has no track of its own
       yet. */
    if (number < 0 && has_invisible_track(m) && value == (uint32_t)m->closed_sessions + 1) number = m->ntracks + 1;
    if (!md_is_sequential(m->profile) && value == 1) number = 1;
  }
  if (number < 0) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  unsigned char buf[36];
  track_info(d, number, buf);
  reply(c, buf, sizeof buf);
}

/* Tracks of complete sessions, the ones a TOC lists. */
static int toc_tracks(const struct md_medium* m) {
  if (!md_is_sequential(m->profile)) return 1;
  int n = 0;
  for (int i = 0; i < m->ntracks; i++) n += m->tracks[i].session <= m->closed_sessions && m->tracks[i].closed;
  return n;
}

/* i is an index into the track array, not a track number, and is ignored on media without
   sequential tracks. There the single track runs from 0 to the capacity, or to 0 when unformatted. */
static void toc_track(const struct md_medium* m, int i, int32_t* start, int32_t* end) {
  if (!md_is_sequential(m->profile)) {
    *start = 0;
    *end = md_is_writable(m->profile) ? (m->formatted ? m->capacity : 0) : m->capacity;
    return;
  }
  *start = m->tracks[i].start;
  *end = m->tracks[i].start + track_size(&m->tracks[i]);
}

static void cmd_read_toc(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  const struct md_medium* m = &d->m;
  int msf = (c->cdb[1] & 2) != 0;
  int format = c->cdb[2] & 0x0F;
  /* Older hosts put the format in the top two bits of the last CDB byte; it counts when the
     regular field is 0. */
  if (format == 0 && (c->cdb[9] >> 6)) format = c->cdb[9] >> 6;
  int ntoc = toc_tracks(m);
  int sessions = md_is_sequential(m->profile) ? m->closed_sessions : 1;
  /* Room for an 11-byte entry per track plus six per session, where the full TOC below uses at
     most four (A0, A1, A2, B0). */
  static unsigned char buf[4 + 11 * (MD_MAX_TRACKS + 6 * MD_MAX_TRACKS)];
  memset(buf, 0, sizeof buf);
  size_t n = 4;
  if (format == 4) {
    if (!md_is_cd(m->profile) || m->profile == PROF_CD_ROM) {
      fail(c, KEY_ILLEGAL, 0x24, 0x00);
      return;
    }
    buf[4] = 0x45;
    buf[6] = (unsigned char)(0x80 | (m->profile == PROF_CD_RW ? 0x40 : 0));
    memcpy(buf + 8, kAtipLeadIn, 3);
    lba_to_msf(m->capacity, buf + 12);
    n = 28;
    put16(buf, (unsigned)(n - 2));
    reply(c, buf, n);
    return;
  }
  /* A medium without a complete session has no TOC, so a blank disc and a disc whose first session
     is still open are both refused. */
  if (ntoc == 0 || (md_is_overwrite(m->profile) && !m->formatted)) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  if (format == 0) {
    int first = c->cdb[6] ? c->cdb[6] : 1;
    int32_t start = 0, end = 0;
    /* AAh asks for the lead-out entry alone and is therefore exempt from the range check. */
    if (first > ntoc && first != 0xAA) {
      fail(c, KEY_ILLEGAL, 0x24, 0x00);
      return;
    }
    for (int i = 0, no = 1; i < (md_is_sequential(m->profile) ? m->ntracks : 1); i++) {
      if (md_is_sequential(m->profile) && !(m->tracks[i].session <= m->closed_sessions && m->tracks[i].closed))
        continue;
      toc_track(m, i, &start, &end);
      if (no >= first && first != 0xAA) {
        buf[n + 1] = 0x14;
        buf[n + 2] = (unsigned char)no;
        put_address(buf + n + 4, start, msf);
        n += 8;
      }
      /* Counts the tracks the TOC lists, including those before the first one asked for. The loop
         visits them all, so end finishes as the end of the last one, which the lead-out entry
         needs. */
      no++;
    }
    buf[n + 1] = 0x14;
    buf[n + 2] = 0xAA;
    put_address(buf + n + 4, end, msf);
    n += 8;
    buf[2] = 1;
    buf[3] = (unsigned char)ntoc;
  } else if (format == 1) {
    /* Session info: the first track of the last complete session and its address. Media without
       sequential tracks skip the loop and keep track 1 at address 0. */
    int32_t start = 0, end = 0;
    int first_of_last = 1;
    for (int i = 0, no = 1; md_is_sequential(m->profile) && i < m->ntracks; i++) {
      if (!(m->tracks[i].session <= m->closed_sessions && m->tracks[i].closed)) continue;
      /* Matches where the session begins, that is, where the previous array entry belongs to
         another session. */
      if (m->tracks[i].session == sessions && (i == 0 || m->tracks[i - 1].session != sessions)) {
        first_of_last = no;
        toc_track(m, i, &start, &end);
      }
      no++;
    }
    buf[2] = 1;
    buf[3] = (unsigned char)sessions;
    buf[n + 1] = 0x14;
    buf[n + 2] = (unsigned char)first_of_last;
    put_address(buf + n + 4, start, msf);
    n += 8;
  } else if (format == 2) {
    if (!md_is_cd(m->profile)) {
      fail(c, KEY_ILLEGAL, 0x24, 0x00);
      return;
    }
    buf[2] = 1;
    buf[3] = (unsigned char)sessions;
    /* Track numbers run on across sessions, so this counter is not reset in the loop. */
    int no = 1;
    for (int s = 1; s <= sessions; s++) {
      int first = 0, last = 0;
      int32_t end = 0;
      for (int i = 0, k = 1; i < m->ntracks; i++) {
        if (!(m->tracks[i].session <= m->closed_sessions && m->tracks[i].closed)) continue;
        if (m->tracks[i].session == s) {
          if (!first) first = k;
          last = k;
          end = track_end(&m->tracks[i]);
        }
        k++;
      }
      unsigned char* e = buf + n;
      /* Each session opens with three pointers: A0 holds its first track number, A1 its last, A2
         the start of its lead-out. */
      e[0] = (unsigned char)s, e[1] = 0x14, e[3] = 0xA0, e[8] = (unsigned char)first;
      e += 11;
      e[0] = (unsigned char)s, e[1] = 0x14, e[3] = 0xA1, e[8] = (unsigned char)last;
      e += 11;
      e[0] = (unsigned char)s, e[1] = 0x14, e[3] = 0xA2;
      lba_to_msf(end, e + 8);
      n += 33;
      for (int i = 0; i < m->ntracks; i++) {
        if (!(m->tracks[i].session <= m->closed_sessions && m->tracks[i].closed) || m->tracks[i].session != s)
          continue;
        e = buf + n;
        e[0] = (unsigned char)s, e[1] = 0x14, e[3] = (unsigned char)no++;
        lba_to_msf(m->tracks[i].start, e + 8);
        n += 11;
      }
      /* Pointer B0 tells where the next session's program area starts. The last session of a
         closed disc gets none, which shows the host that nothing can follow. */
      if (s < sessions || !m->disc_closed) {
        e = buf + n;
        e[0] = (unsigned char)s, e[1] = 0x54, e[3] = 0xB0;
        int32_t next = s < sessions ? 0 : next_track_start(m);
        for (int i = 0; s < sessions && i < m->ntracks; i++)
          if (m->tracks[i].session == s + 1) {
            next = m->tracks[i].start;
            break;
          }
        lba_to_msf(next, e + 4);
        e[7] = 2;
        lba_to_msf(m->capacity, e + 8);
        n += 11;
      }
    }
  } else {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  put16(buf, (unsigned)(n - 2));
  reply(c, buf, n);
}

/* Sectors of a BD-RE spare area of the given clusters, at most a quarter of a small test medium. */
static int32_t bd_spare(int32_t full, uint32_t clusters) {
  /* 0x3000 clusters are 393216 sectors. On a medium of 100000 sectors the limit is 25000, rounded
     down to whole clusters: 781 * 32 = 24992. The product is taken in 64 bits because it can
     exceed an int32_t. */
  int64_t spare = (int64_t)clusters * 32;
  return (int32_t)(spare > full / 4 ? full / 4 / 32 * 32 : spare);
}

static void cmd_read_format_capacities(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  const struct md_medium* m = &d->m;
  unsigned char buf[96];
  memset(buf, 0, sizeof buf);
  /* Offers are computed from the size of the whole medium, not from m->capacity, which an earlier
     BD-RE format may have reduced by the spare area. */
  int32_t full = d->capacity_cfg ? d->capacity_cfg : md_default_capacity(d->base_profile);
  size_t n = 12;
  /* A CD-RW is erasable but is offered no format; it is renewed by BLANK. */
  int formattable = md_is_erasable(m->profile) && m->profile != PROF_CD_RW;
  put32(buf + 4, (uint32_t)(formattable && !m->formatted ? full : m->capacity));
  /* Descriptor type 1 means unformatted, with the largest possible capacity; type 2 means that the
     current capacity is given. */
  buf[8] = formattable && !m->formatted ? 1 : 2;
  put24(buf + 9, MD_SECTOR);
  if (m->profile == PROF_DVD_PLUS_RW) {
    put32(buf + n, (uint32_t)full);
    /* The format type sits in the upper six bits of this byte, hence the shift; cmd_format_unit
       shifts it back. */
    buf[n + 4] = 0x26 << 2;
    n += 8;
  } else if (m->profile == PROF_BD_RE) {
    /* full format with the default spare area, then its variants: spare clusters 0x3000, 0x5000, 0x1000,
     * and no spare (type 31h) */
    static const struct {
      int type;
      uint32_t spare_clusters;
    } kBdFormats[] = {{0x00, 0x3000}, {0x30, 0x3000}, {0x30, 0x5000}, {0x30, 0x1000}, {0x31, 0x800}};
    for (size_t i = 0; i < sizeof kBdFormats / sizeof kBdFormats[0]; i++) {
      int32_t spare = kBdFormats[i].type == 0x31 ? 0 : bd_spare(full, kBdFormats[i].spare_clusters);
      put32(buf + n, (uint32_t)(full - spare));
      buf[n + 4] = (unsigned char)(kBdFormats[i].type << 2);
      put24(buf + n + 5, kBdFormats[i].spare_clusters);
      n += 8;
    }
  } else if (m->profile == PROF_DVD_RW_SEQ || m->profile == PROF_DVD_RW_RO) {
    put32(buf + n, (uint32_t)full);
    buf[n + 4] = 0x00;
    put24(buf + n + 5, 16);
    n += 8;
    put32(buf + n, (uint32_t)full);
    buf[n + 4] = 0x15 << 2;
    put24(buf + n + 5, 16);
    n += 8;
  }
  buf[3] = (unsigned char)(n - 4);
  reply(c, buf, n);
}

static void cmd_read_disc_structure(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  const struct md_medium* m = &d->m;
  int format = c->cdb[7];
  static unsigned char buf[4 + 2048];
  memset(buf, 0, sizeof buf);
  int dvd = m->profile >= 0x10 && m->profile < 0x40;
  if (format == 0x00 && dvd) {
    int book = m->profile == PROF_DVD_R ? 2 : m->profile == PROF_DVD_RW_SEQ || m->profile == PROF_DVD_RW_RO ? 3
               : m->profile == PROF_DVD_PLUS_RW ? 9 : m->profile == PROF_DVD_PLUS_R ? 0xA
               : m->profile == PROF_DVD_PLUS_R_DL ? 0xE : 0;
    put16(buf, 2050);
    buf[4] = (unsigned char)(book << 4 | 1);
    buf[5] = 0x0F;
    buf[6] = (unsigned char)((m->profile == PROF_DVD_PLUS_R_DL ? 0x20 : 0) |
                             (m->profile == PROF_DVD_ROM ? 1 : md_is_erasable(m->profile) ? 4 : 2));
    /* Physical sector numbers of the DVD data area begin at 030000h, so address 0 lies there and
       the last sector at 030000h + capacity - 1. */
    put32(buf + 8, 0x030000);
    put32(buf + 12, (uint32_t)(0x030000 + m->capacity - 1));
    put32(buf + 16, (uint32_t)(0x030000 + m->capacity - 1));
    reply(c, buf, 4 + 2048);
    return;
  }
  fail(c, KEY_ILLEGAL, 0x24, 0x00);
}

static void cmd_get_performance(struct md_drive* d, struct md_command* c) {
  unsigned char buf[8 + 16];
  memset(buf, 0, sizeof buf);
  int type = c->cdb[10];
  uint32_t kbps = speed_kbps(d);
  /* Without a medium the range ends at the default capacity of the drive's base profile. */
  uint32_t end = (uint32_t)((d->has_medium ? d->m.capacity : md_default_capacity(d->base_profile)) - 1);
  if (type == 0x00) {
    buf[4] = (unsigned char)((c->cdb[1] >> 2) & 2);
    put32(buf + 12, kbps);
    put32(buf + 16, end);
    put32(buf + 20, kbps);
  } else if (type == 0x03) {
    buf[8] = 0x01;
    put32(buf + 12, end);
    put32(buf + 16, kbps);
    put32(buf + 20, kbps);
  } else {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  put32(buf, sizeof buf - 4);
  reply(c, buf, sizeof buf);
}

static void cmd_read_buffer_capacity(struct md_drive* d, struct md_command* c) {
  (void)d;
  /* do_write puts data into the image within the command, so the buffer is reported as empty, with
     its full size free. When the host asks in blocks, 4 MiB become 2048 sectors. */
  unsigned char buf[12];
  memset(buf, 0, sizeof buf);
  put16(buf, 10);
  if (c->cdb[1] & 1) {
    put32(buf + 8, kBufferBytes / MD_SECTOR);
  } else {
    put32(buf + 4, kBufferBytes);
    put32(buf + 8, kBufferBytes);
  }
  reply(c, buf, sizeof buf);
}

/* ---- reading ---- */

static const struct md_fault* fault_in(const struct md_drive* d, int kind, int64_t lba, int64_t n) {
  /* Returns the first match in the order of the list, not the one with the lowest address. Faults
     that have fired are passed over. */
  for (int i = 0; i < d->nfaults; i++) {
    const struct md_fault* f = &d->faults[i];
    if (f->kind == kind && !f->fired && f->lba >= lba && f->lba < lba + n) return f;
  }
  return NULL;
}

static int image_io(struct md_drive* d, int write, unsigned char* data, int32_t lba, int32_t n) {
  /* Loops because pread and pwrite may move fewer bytes than asked or be interrupted by a signal.
     lba must not be negative, since it becomes the file offset. */
  size_t total = (size_t)n * MD_SECTOR, done = 0;
  off_t off = (off_t)lba * MD_SECTOR;
  while (done < total) {
    ssize_t r = write ? pwrite(d->image_fd, data + done, total - done, off + (off_t)done)
                      : pread(d->image_fd, data + done, total - done, off + (off_t)done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    /* On a read this is the end of the image file. On a write, no progress counts as an error,
       which also keeps the loop from running forever. */
    if (r == 0) {
      if (write) return -1;
      memset(data + done, 0, total - done); /* unwritten sectors read as zeros */
      break;
    }
    done += (size_t)r;
  }
  return 0;
}

static void do_read(struct md_drive* d, struct md_command* c, int32_t lba, int32_t n) {
  if (!medium_ready(d, c)) return;
  /* A transfer length of 0 is no error; it succeeds without data. */
  if (n == 0) return;
  if (!readable(d, lba, n)) {
    fail(c, KEY_ILLEGAL, 0x21, 0x00);
    return;
  }
  /* One bad sector fails the whole request and no data is returned. The fault is not marked as
     fired, so a retry fails again. */
  if (fault_in(d, FAULT_MEDIUM_ERROR, lba, n)) {
    fail(c, KEY_MEDIUM_ERROR, 0x11, 0x00);
    return;
  }
  /* Sector data is not cut to fit as reply does it: a buffer smaller than the request is refused. */
  if (c->dir != 1 || c->data_len < (unsigned)n * MD_SECTOR) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  if (image_io(d, 0, c->data, lba, n) < 0) {
    fail(c, KEY_MEDIUM_ERROR, 0x11, 0x00);
    return;
  }
  c->transferred = (unsigned)n * MD_SECTOR;
}

/* ---- writing ---- */

static struct md_track* write_target(struct md_drive* d, int32_t lba) {
  struct md_medium* m = &d->m;
  for (int i = 0; i < m->ntracks; i++) {
    struct md_track* t = &m->tracks[i];
    /* An open track accepts data at its next writable address alone, and a reserved one until its
       reservation is full. */
    if (!t->closed && t->start + t->written == lba && (!t->reserved || t->written < t->reserved)) return t;
  }
  /* A write at the start of the invisible track creates the track before the write has succeeded.
     do_write therefore calls drop_empty_track on its error paths, or an empty track would remain. */
  if (has_invisible_track(m) && lba == next_track_start(m) && m->ntracks < MD_MAX_TRACKS) {
    struct md_track* t = &m->tracks[m->ntracks++];
    *t = (struct md_track){.session = m->closed_sessions + 1, .start = lba};
    return t;
  }
  return NULL;
}

static void drop_empty_track(struct md_medium* m, struct md_track* t) {
  /* Only the last track is removed, since positions in the array are track numbers. The pointer t
     must not be used as a track afterwards. */
  if (t->written == 0 && !t->reserved && t == &m->tracks[m->ntracks - 1]) m->ntracks--;
}

/* Applies a fault in [lba, lba + n): returns the sectors to write before failing, or -1 if none applies. */
static int32_t apply_write_fault(struct md_drive* d, int32_t lba, int32_t n, int* kind) {
  /* The order is a priority: if two faults lie in the same write, the kind listed first wins,
     whatever their addresses. */
  static const int kinds[] = {FAULT_MEDIUM_ERROR, FAULT_REMOVED, FAULT_NOT_READY, FAULT_TIMEOUT, FAULT_RESET,
                              FAULT_POWER_LOSS};
  for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
    struct md_fault* f = (struct md_fault*)fault_in(d, kinds[k], lba, n);
    if (!f) continue;
    *kind = f->kind;
    /* A medium error stays armed like a real bad spot; the other kinds happen once. */
    if (f->kind != FAULT_MEDIUM_ERROR) f->fired = 1;
    /* A fault at sector 1000 in a write of 32 from 992 gives 8: sectors 992 to 999 are good. */
    return (int32_t)(f->lba - lba);
  }
  return -1;
}

/* Sets the state and the answer that follow from a write fault. t is NULL on overwritable media
   and in session at once, where no track is being extended. */
static void finish_write_fault(struct md_drive* d, struct md_command* c, struct md_track* t, int kind) {
  switch (kind) {
    case FAULT_MEDIUM_ERROR:
      if (t) t->damaged = 1;
      fail(c, KEY_MEDIUM_ERROR, 0x0C, 0x00);
      break;
    case FAULT_REMOVED:
      d->has_medium = 0;
      d->tray_open = 1;
      /* Keeps cmd_start_stop from bringing the medium back when the tray is loaded again. */
      d->medium_taken = 1;
      fail(c, KEY_UNIT_ATTENTION, 0x3A, 0x00);
      break;
    case FAULT_NOT_READY:
      /* The failing write is itself the first of the kNotReadyCommands refusals, so two more
         follow. */
      d->not_ready_left = kNotReadyCommands - 1;
      fail(c, KEY_NOT_READY, 0x04, 0x01);
      break;
    case FAULT_TIMEOUT:
      d->dead = 1;
      break;
    case FAULT_RESET:
      /* The next writable address moves back by the lost buffer: 5000 written sectors become 2952,
         and a track shorter than the buffer becomes empty. */
      if (t) t->written = t->written > kBufferSectors ? t->written - kBufferSectors : 0;
      fail(c, KEY_UNIT_ATTENTION, 0x29, 0x00);
      break;
    case FAULT_POWER_LOSS:
      if (t) t->damaged = 1;
      d->gone = 1;
      c->transport_error = EIO;
      break;
    default:
      break;
  }
}

static void do_write(struct md_drive* d, struct md_command* c, int32_t lba, int32_t n) {
  if (!write_allowed(d, c)) return;
  struct md_medium* m = &d->m;
  if (n == 0) return;
  /* The sector size is not in the command; it follows from the data length, which must therefore
     divide evenly by n. */
  if (c->dir != 0 || c->data_len % (unsigned)n != 0) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  unsigned int block = c->data_len / (unsigned)n;
  struct md_track* t = NULL;
  if (md_is_overwrite(m->profile)) {
    if (!m->formatted) {
      fail(c, KEY_ILLEGAL, 0x30, 0x10);
      return;
    }
    if (lba < 0 || (int64_t)lba + n > m->capacity) {
      fail(c, KEY_ILLEGAL, 0x21, 0x00);
      return;
    }
  } else if (d->sao_active) {
    /* Session at once takes sectors strictly in sequence, beginning at the first track address of
       the cue sheet, which may be negative. */
    if (lba != d->sao_next) {
      fail(c, KEY_ILLEGAL, 0x21, 0x02);
      return;
    }
  } else {
    if (m->disc_closed) {
      fail(c, KEY_ILLEGAL, 0x21, 0x02);
      return;
    }
    t = write_target(d, lba);
    if (!t) {
      fail(c, KEY_ILLEGAL, 0x21, 0x02);
      return;
    }
    int32_t limit = t->reserved ? t->start + t->reserved : m->capacity;
    if ((int64_t)lba + n > limit) {
      drop_empty_track(m, t);
      fail(c, KEY_ILLEGAL, 0x21, 0x00);
      return;
    }
  }
  /* Other sector sizes, such as those with raw data, pass in session at once; they move sao_next
     on but are not stored. */
  if (block != MD_SECTOR && !d->sao_active) {
    if (t) drop_empty_track(m, t);
    fail(c, KEY_ILLEGAL, 0x64, 0x00);
    return;
  }
  int kind = 0;
  int32_t good = apply_write_fault(d, lba, n, &kind);
  int32_t count = good >= 0 ? good : n;
  /* With these faults no sector of the failing write is kept, not even those before the fault. */
  if (kind == FAULT_RESET || kind == FAULT_TIMEOUT || kind == FAULT_NOT_READY) count = 0;
  /* Sectors before address 0 (the pre-gap of a CD written at once) and those of other sizes are not kept. */
  int32_t first = lba < 0 ? -lba : 0;
  /* With lba -150 and 160 sectors, the first 150 are skipped and 10 are stored from address 0. */
  if (block == MD_SECTOR && count > first &&
      image_io(d, 1, c->data + (size_t)first * MD_SECTOR, lba + first, count - first) < 0) {
    if (t) drop_empty_track(m, t);
    fail(c, KEY_MEDIUM_ERROR, 0x0C, 0x00);
    return;
  }
  if (d->sao_active) d->sao_next += count;
  else if (t) t->written += count;
  /* Time the transfer takes at the configured speed: 32 sectors at 3600 per second give 8 ms. */
  if (d->speed) c->sleep_ms = (unsigned)((int64_t)count * 1000 / d->speed);
  if (kind) {
    finish_write_fault(d, c, t, kind);
    if (t && t->written == 0 && kind != FAULT_NOT_READY) drop_empty_track(m, t);
    if (t && kind == FAULT_NOT_READY) drop_empty_track(m, t);
    /* An ordinary write leaves its progress in memory; the state is saved here after a fault, or
       later by a flush or close. */
    md_medium_save(d);
  }
}

/* Closes the open session; a CD or DVD-R without the next-session flag of page 05 is finalized. */
static void close_session(struct md_drive* d, int finalize) {
  struct md_medium* m = &d->m;
  /* Marks all tracks closed, drops a last one that got no data, and counts a session if the open
     one still has tracks. A second call finds no open tracks and adds no session; a disc without
     any session is not finalized either. */
  for (int i = 0; i < m->ntracks; i++) m->tracks[i].closed = 1;
  if (m->ntracks && m->tracks[m->ntracks - 1].written == 0 && !m->tracks[m->ntracks - 1].reserved) m->ntracks--;
  if (open_session_tracks(m)) m->closed_sessions++;
  if (finalize && m->closed_sessions > 0) m->disc_closed = 1;
}

/* The multi-session field in the top two bits of byte 3 allows a next session when it is 3.
   Without a page 05h the disc stays open. */
static int page05_multi(const struct md_drive* d) {
  return d->page05[0] == 0x05 ? (d->page05[3] >> 6) == 3 : 1;
}

static void commit_sao(struct md_drive* d) {
  struct md_medium* m = &d->m;
  /* INT32_MIN marks a cue sheet without a lead-out entry; its last track then ends before it
     starts and is skipped below. */
  int32_t leadout = INT32_MIN;
  for (int i = 0; i < d->ncue; i++)
    if (d->cue[i].tno == 0xAA) leadout = d->cue[i].lba;
  for (int i = 0; i < d->ncue && m->ntracks < MD_MAX_TRACKS; i++) {
    const struct md_cue_entry* e = &d->cue[i];
    /* A track starts at its index 1; index 0 is the pre-gap before it. */
    if (e->tno < 1 || e->tno > 99 || e->index != 1) continue;
    int32_t end = leadout;
    /* The track ends where the next track number appears, its pre-gap included, or at the lead-out
       AAh. */
    for (int k = i + 1; k < d->ncue; k++)
      if (d->cue[k].tno != e->tno) {
        end = d->cue[k].lba;
        break;
      }
    /* Counts what really arrived: if the lead-out is at 477 but writing stopped at 300, a track
       from 0 gets 300 sectors. A track that got nothing is left out. */
    if (end > d->sao_next) end = d->sao_next;
    if (end <= e->lba) continue;
    m->tracks[m->ntracks++] =
        (struct md_track){.session = m->closed_sessions + 1, .start = e->lba, .written = end - e->lba, .closed = 1};
  }
  d->sao_active = 0;
  d->ncue = 0;
  close_session(d, !page05_multi(d));
}

static void cmd_sync_cache(struct md_drive* d, struct md_command* c) {
  if (!medium_ready(d, c)) return;
  struct md_medium* m = &d->m;
  /* Has to come first: it turns the written sectors into closed tracks, so the track at once step
     below finds none open. */
  if (d->sao_active) commit_sao(d);
  /* In track at once mode a CD drive closes the track when the cache is flushed (libburn sends no CLOSE
   * TRACK between the tracks of a session). */
  struct md_track* open_track = incomplete_track(m);
  if (md_is_cd(m->profile) && d->page05[0] == 0x05 && (d->page05[2] & 0x0F) == 1 && open_track) {
    open_track->closed = 1;
    drop_empty_track(m, open_track);
  }
  /* Write type 2 on DVD-R and DVD-RW. The session is closed with finalize set, whatever the
     multi-session field says. */
  int dao = d->page05[0] == 0x05 && (d->page05[2] & 0x0F) == 2;
  if (dao && (m->profile == PROF_DVD_R || m->profile == PROF_DVD_RW_SEQ) && m->ntracks) {
    struct md_track* t = &m->tracks[m->ntracks - 1];
    /* disc at once ends with the flush; the drive pads the reservation's ECC block */
    if (t->reserved && !t->closed && t->written > 0) close_session(d, 1);
  }
  md_medium_save(d);
}

static void cmd_close(struct md_drive* d, struct md_command* c) {
  if (!write_allowed(d, c)) return;
  struct md_medium* m = &d->m;
  int func = c->cdb[2] & 7;
  if (!md_is_sequential(m->profile)) {
    /* On overwritable media functions up to 2 succeed without doing anything, as there is no track
       or session to close. */
    if (func > 2) fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  switch (func) {
    case 1: {
      /* FFh stands for the last track. A number that matches no track, or a track already closed,
         is not an error. */
      unsigned number = get16(c->cdb + 4);
      struct md_track* t = NULL;
      if (number >= 1 && number <= (unsigned)m->ntracks) t = &m->tracks[number - 1];
      else if (number == 0xFF && m->ntracks) t = &m->tracks[m->ntracks - 1];
      if (t && !t->closed) {
        t->closed = 1;
        drop_empty_track(m, t);
      }
      break;
    }
    case 2:
      /* Function 2 leaves DVD+R and BD-R open for another session. On CD and DVD-R the
         multi-session field of page 05h decides. */
      close_session(d, (md_is_cd(m->profile) || m->profile == PROF_DVD_R || m->profile == PROF_DVD_RW_SEQ) &&
                           !page05_multi(d));
      break;
    case 3:
    case 5:
    case 6:
      close_session(d, 1);
      break;
    default:
      fail(c, KEY_ILLEGAL, 0x24, 0x00);
      return;
  }
  md_medium_save(d);
}

static void cmd_reserve_track(struct md_drive* d, struct md_command* c) {
  if (!write_allowed(d, c)) return;
  struct md_medium* m = &d->m;
  if (!md_is_sequential(m->profile) || (c->cdb[1] & 1)) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  if (m->disc_closed || !has_invisible_track(m) || m->ntracks == MD_MAX_TRACKS) {
    fail(c, KEY_ILLEGAL, 0x2C, 0x00);
    return;
  }
  /* Rounded up to whole recording units: 477 sectors on a DVD reserve 480. */
  int32_t size = align_up((int32_t)get32(c->cdb + 5), align_of(m->profile));
  int32_t start = next_track_start(m);
  if (size <= 0 || (int64_t)start + size > m->capacity) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  m->tracks[m->ntracks++] = (struct md_track){.session = m->closed_sessions + 1, .start = start, .reserved = size};
  md_medium_save(d);
}

static void cmd_send_cue_sheet(struct md_drive* d, struct md_command* c) {
  if (!write_allowed(d, c)) return;
  struct md_medium* m = &d->m;
  /* The host must have chosen session at once by MODE SELECT first, since the default for CD is
     track at once. An unfinished incremental track also bars the cue sheet. */
  if (!md_is_cd(m->profile) || (d->page05[2] & 0x0F) != 2 || m->disc_closed || incomplete_track(m)) {
    fail(c, KEY_ILLEGAL, 0x2C, 0x00);
    return;
  }
  if (c->dir != 0 || c->data_len % 8 != 0 || c->data_len == 0) {
    fail(c, KEY_ILLEGAL, 0x26, 0x00);
    return;
  }
  d->ncue = 0;
  d->sao_next = INT32_MIN;
  for (unsigned i = 0; i < c->data_len / 8 && d->ncue < MD_MAX_CUE; i++) {
    const unsigned char* e = c->data + 8 * i;
    struct md_cue_entry* q = &d->cue[d->ncue++];
    q->tno = e[1];
    q->index = e[2];
    q->lba = msf_to_lba(e[5], e[6], e[7]);
    /* The first entry with a real track number gives the address at which writing must begin. A
       pre-gap entry at 00:00:00 makes that -150. */
    if (q->tno >= 1 && q->tno <= 99 && d->sao_next == INT32_MIN) d->sao_next = q->lba;
  }
  if (d->sao_next == INT32_MIN) {
    fail(c, KEY_ILLEGAL, 0x26, 0x00);
    return;
  }
  d->sao_active = 1;
}

static void cmd_blank(struct md_drive* d, struct md_command* c) {
  if (!write_allowed(d, c)) return;
  struct md_medium* m = &d->m;
  int type = c->cdb[1] & 7;
  if (m->profile != PROF_CD_RW && m->profile != PROF_DVD_RW_SEQ && m->profile != PROF_DVD_RW_RO) {
    fail(c, KEY_ILLEGAL, 0x30, 0x05);
    return;
  }
  if (type > 1) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  /* Everything about the medium is cleared except its capacity, which must be saved across the
     memset. */
  int32_t capacity = m->capacity;
  memset(m, 0, sizeof *m);
  m->capacity = capacity;
  /* A DVD-RW in restricted overwrite goes back to sequential recording here. */
  m->profile = d->base_profile == PROF_DVD_RW_SEQ ? PROF_DVD_RW_SEQ : d->base_profile;
  /* Remembered after a minimal blank (type 1): cmd_get_configuration then no longer offers
     incremental writing. */
  m->fast_blanked = d->base_profile == PROF_DVD_RW_SEQ && type == 1;
  d->sao_active = 0;
  if (ftruncate(d->image_fd, 0) != 0) {
    fail(c, KEY_HARDWARE, 0x44, 0x00);
    return;
  }
  md_medium_save(d);
}

static void cmd_format_unit(struct md_drive* d, struct md_command* c) {
  if (!write_allowed(d, c)) return;
  struct md_medium* m = &d->m;
  /* The parameter list is needed: a 4-byte header and one 8-byte format descriptor make 12 bytes. */
  if (!(c->cdb[1] & 0x10) || c->dir != 0 || c->data_len < 12) {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  const unsigned char* desc = c->data + 4;
  int type = desc[4] >> 2;
  int32_t blocks = (int32_t)get32(desc);
  int32_t full = d->capacity_cfg ? d->capacity_cfg : md_default_capacity(d->base_profile);
  int32_t capacity = full;
  if (m->profile == PROF_DVD_PLUS_RW && type == 0x26) {
  } else if (m->profile == PROF_BD_RE && (type == 0x00 || type == 0x30 || type == 0x31)) {
    capacity = type == 0x31 ? full : full - bd_spare(full, 0x3000);
    /* The host's block count is used if it lies between 1 and the whole medium; otherwise the size
       with the default spare area stands. */
    if (blocks > 0 && blocks <= full) capacity = blocks;
  } else if ((m->profile == PROF_DVD_RW_SEQ || m->profile == PROF_DVD_RW_RO) &&
             (type == 0x00 || type == 0x13 || type == 0x15)) {
    /* Formatting turns a DVD-RW into a restricted overwrite medium, which has no list of tracks
       and sessions, so the old one is dropped. */
    m->profile = PROF_DVD_RW_RO;
    m->ntracks = 0;
    m->closed_sessions = 0;
    m->disc_closed = 0;
  } else {
    fail(c, KEY_ILLEGAL, 0x24, 0x00);
    return;
  }
  /* a full format overwrites the whole medium */
  if (ftruncate(d->image_fd, 0) != 0) {
    fail(c, KEY_HARDWARE, 0x44, 0x00);
    return;
  }
  m->formatted = 1;
  m->capacity = capacity;
  md_medium_save(d);
}

static void cmd_start_stop(struct md_drive* d, struct md_command* c) {
  int loej = c->cdb[4] & 2, start = c->cdb[4] & 1;
  /* Without the load/eject bit the command would just start or stop the motor, so it succeeds
     without effect. */
  if (!loej) return;
  if (!start) {
    if (d->prevent) {
      fail(c, KEY_ILLEGAL, 0x53, 0x02);
      return;
    }
    /* d->m is left intact by an eject, so loading the tray again finds the same medium. */
    md_medium_save(d);
    d->has_medium = 0;
    d->tray_open = 1;
    return;
  }
  if (!d->tray_open) return;
  d->tray_open = 0;
  if (strcmp(d->state, "none") != 0 && d->m.profile && !d->medium_taken) {
    d->has_medium = 1;
    /* Loading queues "medium may have changed", which md_execute reports to the next command that
       does not pass it. */
    d->ua_key = KEY_UNIT_ATTENTION;
    d->ua_asc = 0x28;
    d->ua_ascq = 0;
  }
}

/* Commands a unit attention does not hold up (MMC: GET CONFIGURATION and GET EVENT STATUS too). */
static int passes_unit_attention(int op) { return op == 0x12 || op == 0x03 || op == 0x46 || op == 0x4A; }

/* Runs one command and leaves the result in c. A dead drive is handled first, then a pending unit
   attention, and only then is the operation code looked at; an unknown code fails with 20h. */
void md_execute(struct md_drive* d, struct md_command* c) {
  const unsigned char* cdb = c->cdb;
  int op = cdb[0];
  c->status = 0;
  if (d->dead) {
    /* The host's own timeout is waited out up to one second, so a long timeout does not hold up
       the tests. */
    c->sleep_ms = c->timeout_ms < kTimeoutCapMs ? c->timeout_ms : kTimeoutCapMs;
    c->host_status = DID_TIME_OUT;
    c->driver_status = DRIVER_TIMEOUT;
    return;
  }
  if (d->ua_key && !passes_unit_attention(op)) {
    fail(c, d->ua_key, d->ua_asc, d->ua_ascq);
    /* A unit attention is reported once; the command that met it was not run, and the host has to
       repeat it. */
    d->ua_key = 0;
    return;
  }
  /* Handlers such as cmd_send_cue_sheet read page05 without testing its mark, so it is filled in
     before any of them runs. */
  if (d->page05[0] != 0x05) default_page05(d);
  switch (op) {
    case 0x00:
      medium_ready(d, c);
      break;
    case 0x03:
      cmd_request_sense(d, c);
      break;
    case 0x04:
      cmd_format_unit(d, c);
      break;
    case 0x12:
      cmd_inquiry(d, c);
      break;
    case 0x1B:
      cmd_start_stop(d, c);
      break;
    case 0x1E:
      d->prevent = cdb[4] & 3;
      break;
    case 0x23:
      cmd_read_format_capacities(d, c);
      break;
    case 0x25:
      cmd_read_capacity(d, c);
      break;
    case 0x28:
      do_read(d, c, (int32_t)get32(cdb + 2), (int32_t)get16(cdb + 7));
      break;
    case 0xA8:
      do_read(d, c, (int32_t)get32(cdb + 2), (int32_t)get32(cdb + 6));
      break;
    case 0xBE:
      /* READ CD is supported for plain user data; a request for headers, sync or error correction
         bytes is refused. */
      if ((cdb[9] & 0xF8) != 0x10) fail(c, KEY_ILLEGAL, 0x24, 0x00);
      else do_read(d, c, (int32_t)get32(cdb + 2), (int32_t)(cdb[6] << 16 | cdb[7] << 8 | cdb[8]));
      break;
    case 0x2A:
      /* The address is signed: FFFFFF6Ah becomes -150, the start of a CD's first pre-gap. */
      do_write(d, c, (int32_t)get32(cdb + 2), (int32_t)get16(cdb + 7));
      break;
    case 0xAA:
      do_write(d, c, (int32_t)get32(cdb + 2), (int32_t)get32(cdb + 6));
      break;
    case 0x35:
      cmd_sync_cache(d, c);
      break;
    case 0x43:
      cmd_read_toc(d, c);
      break;
    case 0x46:
      cmd_get_configuration(d, c);
      break;
    case 0x4A:
      cmd_get_event_status(d, c);
      break;
    case 0x51:
      cmd_read_disc_info(d, c);
      break;
    case 0x52:
      cmd_read_track_info(d, c);
      break;
    case 0x53:
      cmd_reserve_track(d, c);
      break;
    case 0x55:
      cmd_mode_select(d, c);
      break;
    case 0x5A:
      cmd_mode_sense(d, c);
      break;
    case 0x5B:
      cmd_close(d, c);
      break;
    case 0x5C:
      cmd_read_buffer_capacity(d, c);
      break;
    case 0x5D:
      cmd_send_cue_sheet(d, c);
      break;
    case 0xA1:
      cmd_blank(d, c);
      break;
    case 0xAC:
      cmd_get_performance(d, c);
      break;
    case 0xAD:
      cmd_read_disc_structure(d, c);
      break;
    /* The speed commands are accepted without effect; the speed stays the configured or default
       one. */
    case 0xB6:
    case 0xBB:
      break;
    default:
      fail(c, KEY_ILLEGAL, 0x20, 0x00);
      break;
  }
}
