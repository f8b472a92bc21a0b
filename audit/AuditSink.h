#pragma once
// Where audit records go: the host's audit library (BrevaneWriteLogW) in the product, a recording
// or null sink in tests and benchmarks.

#include <QString>

#include <memory>

namespace zel {

class IAuditSink {
 public:
  virtual ~IAuditSink() = default;
  // One record with its readable message and the burn's result.
  virtual void Deliver(const QString& record, const QString& message, bool success) = 0;
};

// The host library's export: (133, "klkz", record, message, "成功"/"失败", "a").
using BrevaneWriteLogWFunction = int (*)(int, const char16_t*, const char16_t*, const char16_t*,
                                         const char16_t*, const char16_t*);

// Delivers through a BrevaneWriteLogW function. A record the function reports it could not store
// (it returns 0), or every record when there is no function, is written to the run log as not
// stored: "审计记录未能保存(<message>, <result>)".
std::unique_ptr<IAuditSink> MakeHostAuditSink(BrevaneWriteLogWFunction function);

// Finds BrevaneWriteLogW in the process (the host loaded its audit library) or in
// libZelZSAudit.so beside the host executable; null when neither has it.
BrevaneWriteLogWFunction ResolveHostAuditFunction();

}  // namespace zel
