#pragma once
// The audit of a burn: one XML record per file of the burn's manifest, delivered to the host's
// audit library and written to the run log. Runs on the burn worker.

#include "audit/AuditSink.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zel {

class BurnManifest;

// The type text of every file of a manifest, in its order (ManifestFile::TypeText), looked up
// ahead: the type database's lookup is most of a record's cost, so a burn looks them up while its
// write runs and the audit after the write only assembles the records.
class AuditTypeTexts {
 public:
  // Stops early once `cancelled` answers true; the files left are looked up by the audit itself.
  void LookUp(const BurnManifest& manifest, const std::function<bool()>& cancelled);
  // Null when file `index` was not looked up.
  const QString* Of(std::size_t index) const;

 private:
  std::vector<QString> texts_;         // each distinct text once
  std::vector<std::uint32_t> ofFile_;  // the text of each file, as an index into texts_
};

// What the audit reads for one burn.
struct AuditContext {
  // Text of the selected recorder-list item; nullopt when nothing is selected.
  std::optional<QString> selectedRecorderText;
  // Name of the physical media type stored by the worker before the write.
  QString mediaTypeName;
  // The files as they went into the image or the package.
  const BurnManifest* manifest = nullptr;
  IAuditSink* sink = nullptr;
  // The type texts looked up ahead, if any (the manifest's, unchanged since).
  const AuditTypeTexts* typeTexts = nullptr;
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
