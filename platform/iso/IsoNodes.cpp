/*
 * Puts file and directory nodes into a libisofs tree and copies permissions, owner and times onto
 * them, so that the disc carries the attributes the caller passes in.
 */
#include "platform/iso/IsoNodes.h"

#include <utility>

namespace zel {

int AddFileNode(IsoImage* image, IsoDir* parent, const char* name, IsoStream* stream, mode_t mode, uid_t uid,
                gid_t gid, time_t atime, time_t mtime, time_t ctime, IsoNode** added) {
  if (stream == nullptr) return int(ISO_OUT_OF_MEM);
  IsoFile* file = nullptr;
  const int result = iso_image_add_new_file(image, parent, name, stream, &file);
  if (result < 0) {
    // On failure libisofs has not taken the stream, so its reference is dropped here; callers must
    // not unref it in either case.
    iso_stream_unref(stream);
    return result;
  }
  IsoNode* node = reinterpret_cast<IsoNode*>(file);
  // The mask drops the file type bits, which the node already has: 0100644 becomes 0644.
  iso_node_set_permissions(node, mode & 07777);
  iso_node_set_uid(node, uid);
  iso_node_set_gid(node, gid);
  iso_node_set_atime(node, atime);
  iso_node_set_mtime(node, mtime);
  iso_node_set_ctime(node, ctime);
  if (added != nullptr) *added = node;
  return result;
}

int AddDirectoryNode(IsoImage* image, IsoDir* parent, const char* name, const struct stat& st, IsoDir** dir) {
  const int result = iso_image_add_new_dir(image, parent, name, dir);
  if (result < 0) return result;
  IsoNode* node = reinterpret_cast<IsoNode*>(*dir);
  iso_node_set_permissions(node, st.st_mode & 07777);
  iso_node_set_uid(node, st.st_uid);
  iso_node_set_gid(node, st.st_gid);
  iso_node_set_atime(node, st.st_atime);
  iso_node_set_mtime(node, st.st_mtime);
  iso_node_set_ctime(node, st.st_ctime);
  return result;
}

}  // namespace zel
