#pragma once
// The enumeration of the machine's recorders, alive for one rescan. Failures keep their HRESULT
// and an error text; the text is never cleared by a later successful call.

#include "platform/BurnPlatform.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace zel {

class CRecorderList {
 public:
  CRecorderList() = default;
  CRecorderList(const CRecorderList&) = delete;
  CRecorderList& operator=(const CRecorderList&) = delete;
  ~CRecorderList() = default;

  // True only when the enumeration object exists and reports a supported environment.
  bool Initialize();
  // 0 without an enumeration object or when the count cannot be read.
  std::int32_t GetCount();
  // Empty when the identifier cannot be read.
  QString GetUniqueId(std::int32_t index);
  QString GetErrorText() const;
  HRESULT GetLastHResult() const;

 private:
  std::unique_ptr<IDiscMaster> master_;
  HRESULT hr_ = S_OK;
  QString errorText_;
};

}  // namespace zel
