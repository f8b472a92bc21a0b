#pragma once
// The audit of a burn: one XML record per burned file, delivered to the host's audit library and
// written to the run log. Runs on the burn worker; every failure is silent and local to one file.

#include "audit/AuditSink.h"

#include <QByteArray>
#include <QString>

#include <optional>

class DiscLayout;

// What the audit reads from the window for one burn.
struct AuditContext {
  // Text of the selected recorder-list item; nullopt when nothing is selected.
  std::optional<QString> selectedRecorderText;
  // Name of the physical media type stored by the worker before the write.
  QString mediaTypeName;
  const DiscLayout* layout = nullptr;
  IAuditSink* sink = nullptr;
};

// Audits every file of the layout with the result of the write (true: the write succeeded).
void WriteBurnAudit(const AuditContext& context, bool success);

// "<CDType>product</CDType><CDProperty>media</CDProperty>".
QString BuildDiscHeader(const std::optional<QString>& selectedRecorderText, const QString& mediaTypeName);

// Walks the folder on disk depth first, in directory order, and audits every file below it.
void AuditFolder(const QString& header, const QByteArray& folderPath, bool success, IAuditSink& sink);

// Builds and delivers the record of one file; a file that no longer exists gives nothing.
void AuditFile(const QString& header, const QByteArray& path, const QByteArray& name, bool success,
               IAuditSink& sink);

// XML character data of an inserted value: "&", "<", ">" become entity references. Characters that
// XML 1.0 cannot carry at all (controls other than tab, line feed and carriage return, lone
// surrogates, U+FFFE, U+FFFF) are written as U+F000 plus their value, so the record stays
// well-formed and the name can be recovered.
QString EscapeAuditValue(const QString& value);

// A file name as the audit shows it: UTF-8 decoded; a byte that is not part of valid UTF-8 is
// written as U+F000 plus the byte, so two different names never read the same.
QString AuditNameText(const QByteArray& nativeName);
