#include "platform/iso/IsoLibrary.h"

#include "core/RunLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace zel {

namespace {

char* Text(const char* s) { return const_cast<char*>(s); }

}  // namespace

void InitIsoLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Bit 0: leave the process locale alone; names are UTF-8 bytes whatever the locale says.
    iso_init_with_flag(1);
    iso_set_local_charset(Text("UTF-8"), 0);
    // A source that cannot be read while the image streams must end the stream with an error
    // instead of being filled with zeros; the messages behind it are kept for the run log.
    iso_set_abort_severity(Text("MISHAP"));
    iso_set_msgs_severities(Text("MISHAP"), Text("NEVER"), Text(""));
  });
}

void TakeIsoMessages(bool log) {
  int code = 0;
  int imageId = 0;
  std::vector<char> text(ISO_MSGS_MESSAGE_LEN);
  char severity[80];
  while (iso_obtain_msgs(Text("ALL"), &code, &imageId, text.data(), severity) > 0) {
    if (log) WriteRunLog((std::string("libisofs ") + severity + ": " + text.data()).c_str());
  }
}

}  // namespace zel
