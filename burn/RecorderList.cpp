/*
 * Wraps the platform's disc master, which Initialize has to create before the count and
 * identifiers can be read. Platform results go into `hr_`, successes included, while the error
 * text changes only on a failure.
 */
#include "burn/RecorderList.h"

#include "platform/HResult.h"

namespace zel {

bool CRecorderList::Initialize() {
  master_.reset();
  std::unique_ptr<IDiscMaster> master;
  HRESULT hr = BurnPlatform().CreateDiscMaster(&master);
  // Success without an object is turned into an error, so the code below can use `master_` without
  // a null check.
  if (Succeeded(hr) && !master) hr = E_POINTER;
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("不能初始化IDiscMaster2 - 错误:") + HResultHex(hr);
    return false;
  }
  master_ = std::move(master);

  bool supported = false;
  hr = master_->IsSupportedEnvironment(&supported);
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("获得刻录支持环境失败 - 错误:") + HResultHex(hr);
    return false;
  }
  // Here `hr_` still holds a success code; only the return value and the text tell of the failure.
  if (!supported) {
    errorText_ = QStringLiteral("没有可以刻录的设备被检测!");
    return false;
  }
  return true;
}

std::int32_t CRecorderList::GetCount() {
  if (!master_) return 0;
  std::int32_t count = 0;
  const HRESULT hr = master_->GetCount(&count);
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("IDiscMaster2->get_Count failed! - Error:") + HResultHex(hr);
    return 0;
  }
  return count;
}

QString CRecorderList::GetUniqueId(std::int32_t index) {
  if (!master_) return QString();
  QString id;
  const HRESULT hr = master_->GetItem(index, &id);
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("IDiscMaster2->get_Item(%1) failed! - Error:").arg(index) + HResultHex(hr);
    return QString();
  }
  return id;
}

QString CRecorderList::GetErrorText() const { return errorText_; }

HRESULT CRecorderList::GetLastHResult() const { return hr_; }

}  // namespace zel
