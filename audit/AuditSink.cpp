#include "audit/AuditSink.h"

#include "core/AppFolder.h"
#include "core/RunLog.h"

#include <dlfcn.h>

namespace zel {

namespace {

constexpr int kAuditType = 133;
const QString kRecordNotStored = QStringLiteral("审计记录未能保存(%1, %2)");

const char16_t* Utf16(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

class HostAuditSink final : public IAuditSink {
 public:
  explicit HostAuditSink(BrevaneWriteLogWFunction function) : function_(function) {}
  void Deliver(const QString& record, const QString& message, bool success) override {
    const QString result = success ? QStringLiteral("成功") : QStringLiteral("失败");
    // The library answers 0 for a record it could not store; a lost record is never silent.
    if (function_ != nullptr &&
        function_(kAuditType, u"klkz", Utf16(record), Utf16(message), Utf16(result), u"a") != 0) {
      return;
    }
    WriteRunLog(kRecordNotStored.arg(message, result));
  }

 private:
  BrevaneWriteLogWFunction function_;
};

}  // namespace

std::unique_ptr<IAuditSink> MakeHostAuditSink(BrevaneWriteLogWFunction function) {
  return std::make_unique<HostAuditSink>(function);
}

BrevaneWriteLogWFunction ResolveHostAuditFunction() {
  if (void* found = ::dlsym(RTLD_DEFAULT, "BrevaneWriteLogW")) {
    return reinterpret_cast<BrevaneWriteLogWFunction>(found);
  }
  const std::string library = ApplicationFolderNative() + "/libZelZSAudit.so";
  // Kept loaded for the life of the process, as a host library is.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<BrevaneWriteLogWFunction>(::dlsym(handle, "BrevaneWriteLogW"));
}

}  // namespace zel
