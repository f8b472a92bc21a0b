#pragma once
// The data of a file of a folder tree on disk. The walk has followed links, so the path names the
// file whose status it gave; a file whose size has changed since is reported to libisofs, which
// then stops the image (see the abort severity in IsoLibrary.cpp) rather than cut or pad it.

#include "platform/iso/IsoFileData.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zel {

class LocalFileData : public FileData {
 public:
  LocalFileData(std::string path, const struct stat& st);
  void Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const override;

 protected:
  int OpenSource() override;
  void CloseSource() override;
  std::int64_t ReadSource(char* into, std::int64_t max) override;

 private:
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  int fd_ = -1;
  std::int64_t left_ = 0;
};

}  // namespace zel
