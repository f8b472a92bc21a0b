#include "audit/BurnAudit.h"

#include "core/NativeNameText.h"
#include "core/RunLog.h"
#include "layout/BurnManifest.h"

#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel {

namespace {

// Column texts are read into buffers of 260 units, so at most 259 remain.
constexpr qsizetype kMaxColumnText = 259;

}  // namespace

QString EscapeAuditValue(const QString& value) {
  // Most values hold nothing XML cannot carry: they skip the conversion.
  const bool carried = std::none_of(value.cbegin(), value.cend(), [](QChar c) {
    return c.isSurrogate() || nativename::kXmlEscapes.Has(c.unicode());
  });
  const QString text = carried ? value : EscapeNameText(value, nativename::kXmlEscapes);
  QString out;
  out.reserve(text.size() + 16);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'&':
        out.append(u"&amp;");
        break;
      case u'<':
        out.append(u"&lt;");
        break;
      case u'>':
        out.append(u"&gt;");
        break;
      default:
        out.append(c);
    }
  }
  return out;
}

QString AuditNameText(const QByteArray& nativeName) { return NativeNameText(nativeName); }

QString BuildDiscHeader(const std::optional<QString>& selectedRecorderText, const QString& mediaTypeName) {
  QString recorder;
  QString medium;
  if (selectedRecorderText) {
    const QString& text = *selectedRecorderText;
    const qsizetype open = text.indexOf(u'[');
    const qsizetype close = text.indexOf(u']');
    if (open >= 0 && close >= 0) recorder = text.mid(open + 1, close - open - 1);
    medium = mediaTypeName;
  }
  return QStringLiteral("<CDType>") + EscapeAuditValue(recorder) + QStringLiteral("</CDType><CDProperty>") +
         EscapeAuditValue(medium) + QStringLiteral("</CDProperty>");
}

void AuditTypeTexts::LookUp(const BurnManifest& manifest, const std::function<bool()>& cancelled) {
  texts_.clear();
  ofFile_.clear();
  ofFile_.reserve(manifest.Size());
  // Files of one type follow each other in a tree, so the previous file's text is tried first.
  QHash<QString, std::uint32_t> known;
  for (const ManifestFile& file : manifest.Files()) {
    if (cancelled && cancelled()) return;
    const QString text = file.TypeText();
    if (ofFile_.empty() || texts_[ofFile_.back()] != text) {
      auto it = known.constFind(text);
      if (it == known.constEnd()) {
        it = known.insert(text, std::uint32_t(texts_.size()));
        texts_.push_back(text);
      }
      ofFile_.push_back(it.value());
    } else {
      ofFile_.push_back(ofFile_.back());
    }
  }
}

const QString* AuditTypeTexts::Of(std::size_t index) const {
  return index < ofFile_.size() ? &texts_[ofFile_[index]] : nullptr;
}

namespace {

struct Delivery {
  QString record;
  QString message;
  std::string line;  // the record as the run log holds it
  bool success = false;
};

// Records in order from one thread to the next, in batches so the hand-offs are few. Bounded, so
// a slow stage holds the one before it back instead of the records piling up.
class RecordQueue {
 public:
  void Push(Delivery delivery) {
    filling_.push_back(std::move(delivery));
    if (filling_.size() >= kBatch) Hand();
  }
  // Nothing more comes; what was pushed still goes out.
  void Close() {
    Hand();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }
  // The next batch in order; false once the queue is closed and empty.
  bool Pop(std::vector<Delivery>* batch) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !waiting_.empty() || closed_; });
    if (waiting_.empty()) return false;
    *batch = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    room_.notify_one();
    return true;
  }

 private:
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kMaxBatchesWaiting = 8;

  void Hand() {
    if (filling_.empty()) return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < kMaxBatchesWaiting; });
    waiting_.push_back(std::move(filling_));
    filling_.clear();
    lock.unlock();
    ready_.notify_one();
  }

  std::vector<Delivery> filling_;  // the pushing thread's alone
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<Delivery>> waiting_;
  bool closed_ = false;
};

Delivery Record(const QString& header, const QByteArray& path, const QByteArray& name,
                const QString& typeText, const QString& sizeText, bool success) {
  const QString pathText = AuditNameText(path);
  const QString nameText = AuditNameText(name);
  const QString type = typeText.left(kMaxColumnText);
  const QString size = sizeText.left(kMaxColumnText);

  QString record;
  record.reserve(header.size() + pathText.size() + nameText.size() + 160);
  record += header;
  record += u"<BurnFiles><File><FileName>";
  record += EscapeAuditValue(nameText);
  record += u"</FileName><FileType>";
  record += EscapeAuditValue(type);
  record += u"</FileType><FileSize>";
  record += EscapeAuditValue(size);
  record += u"</FileSize><FilePath>";
  record += EscapeAuditValue(pathText);
  record += u"</FilePath></File></BurnFiles>";
  std::string line = RunLogNarrow(record);
  return {std::move(record), QStringLiteral("发现刻录文件[") + nameText + QStringLiteral("] ") + pathText,
          std::move(line), success};
}

}  // namespace

void WriteBurnAudit(const AuditContext& context, bool success) {
  if (context.manifest == nullptr || context.sink == nullptr) return;
  const QString header = BuildDiscHeader(context.selectedRecorderText, context.mediaTypeName);
  // Three stages, each on its own thread: the records are made, their run-log lines written (here,
  // a batch in one append), and they are handed to the host's library. Each record's line comes
  // before its delivery.
  RecordQueue made;
  RecordQueue logged;
  std::thread maker([&] {
    const auto& files = context.manifest->Files();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const ManifestFile& file = files[i];
      const QString* ahead = context.typeTexts != nullptr ? context.typeTexts->Of(i) : nullptr;
      made.Push(Record(header, file.sourcePath, file.Name(), ahead != nullptr ? *ahead : file.TypeText(),
                       file.SizeText(), success && file.written));
    }
    made.Close();
  });
  std::thread deliverer([&] {
    std::vector<Delivery> batch;
    while (logged.Pop(&batch)) {
      for (const Delivery& d : batch) context.sink->Deliver(d.record, d.message, d.success);
    }
  });
  std::vector<Delivery> batch;
  std::vector<std::string> lines;
  while (made.Pop(&batch)) {
    lines.clear();
    for (Delivery& d : batch) lines.push_back(std::move(d.line));
    WriteRunLogLines(lines);
    for (Delivery& d : batch) logged.Push(std::move(d));
  }
  logged.Close();
  maker.join();
  deliverer.join();
}

}  // namespace zel
