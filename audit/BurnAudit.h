#pragma once
// The audit of a burn: one XML record per file of the burn's manifest, delivered to the host's
// audit library and written to the run log. Runs on the burn worker.

#include "audit/AuditSink.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zel {

class BurnManifest;

// What the audit reads for one burn.
struct AuditContext {
  // Text of the selected recorder-list item; nullopt when nothing is selected.
  std::optional<QString> selectedRecorderText;
  // Name of the physical media type stored by the worker before the write.
  QString mediaTypeName;
  // The files as they went into the image or the package.
  const BurnManifest* manifest = nullptr;
  IAuditSink* sink = nullptr;
};

// One record per file of the manifest, in its order, with the result "成功" when the write
// succeeded and the file is on the disc, "失败" otherwise. The folders are not read again. The
// records are made and delivered on threads of the audit's own: the sink is called one record at a
// time and in order, each after its run-log line; every record was delivered when this returns.
void WriteBurnAudit(const AuditContext& context, bool success);

// "<CDType>product</CDType><CDProperty>media</CDProperty>".
QString BuildDiscHeader(const std::optional<QString>& selectedRecorderText, const QString& mediaTypeName);

// XML character data of an inserted value: "&", "<", ">" become entity references. Characters that
// XML 1.0 cannot carry at all (NUL and the controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, lone surrogates) are written as the bytes of their UTF-8 form, each as U+F000
// plus the byte, as a file name's text writes bytes (core/NativeName.h), so the record stays
// well-formed and the name can be recovered.
QString EscapeAuditValue(const QString& value);

// A file name as the audit shows it: UTF-8 decoded; a byte that is not part of valid UTF-8, and
// each byte of a character already in U+F000..U+F0FF, is written as U+F000 plus the byte, so two
// different names never read the same (core/NativeName.h).
QString AuditNameText(const QByteArray& nativeName);

}  // namespace zel
