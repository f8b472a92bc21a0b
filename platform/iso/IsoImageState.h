#pragma once
// What every object of one image shares: the libisofs image, the items marked hidden and the
// Joliet twins of the last write.

#include "platform/iso/IsoJolietNames.h"
#include "platform/iso/IsoLibrary.h"

#include <set>

namespace zel {

struct ImageState {
  IsoImage* image = nullptr;
  std::set<IsoNode*> hidden;  // each holds a node reference
  JolietTwins twins;

  ImageState() = default;
  ImageState(const ImageState&) = delete;
  ImageState& operator=(const ImageState&) = delete;
  ~ImageState() {
    twins.Clear();
    for (IsoNode* node : hidden) iso_node_unref(node);
    if (image != nullptr) iso_image_unref(image);
  }
  void SetHidden(IsoNode* node, bool on) {
    auto it = hidden.find(node);
    if (on && it == hidden.end()) {
      iso_node_ref(node);
      hidden.insert(node);
    } else if (!on && it != hidden.end()) {
      hidden.erase(it);
      iso_node_unref(node);
    }
  }
};

}  // namespace zel
