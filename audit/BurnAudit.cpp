#include "audit/BurnAudit.h"

#include "core/RunLog.h"
#include "core/Utf8.h"
#include "layout/BurnManifest.h"

#include <QFile>
#include <QUtf8StringView>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Column texts are read into buffers of 260 units, so at most 259 remain.
constexpr qsizetype kMaxColumnText = 259;
// Characters XML 1.0 cannot carry are moved into this private-use block, as Cygwin does for names
// Windows cannot carry.
constexpr char16_t kEscapeBlock = utf8::kByteEscapeBlock;

bool IsXmlChar(char16_t unit) {
  if (unit == 0x9 || unit == 0xA || unit == 0xD) return true;
  if (unit < 0x20) return false;
  return unit != 0xFFFE && unit != 0xFFFF;
}

}  // namespace

QString EscapeAuditValue(const QString& value) {
  QString out;
  out.reserve(value.size() + 16);
  const qsizetype n = value.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t unit = value.at(i).unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(value.at(i + 1).unicode())) {
      out.append(value.at(i));
      out.append(value.at(++i));
      continue;
    }
    switch (unit) {
      case u'&':
        out.append(u"&amp;");
        continue;
      case u'<':
        out.append(u"&lt;");
        continue;
      case u'>':
        out.append(u"&gt;");
        continue;
      default:
        break;
    }
    if (QChar::isSurrogate(unit)) {
      out.append(QChar(char16_t(0xFFFD)));
    } else if (!IsXmlChar(unit)) {
      out.append(QChar(char16_t(kEscapeBlock + (unit & 0xFF))));
    } else {
      out.append(QChar(unit));
    }
  }
  return out;
}

QString AuditNameText(const QByteArray& nativeName) {
  if (QUtf8StringView(nativeName).isValidUtf8()) return QString::fromUtf8(nativeName);
  QString out;
  out.reserve(nativeName.size());
  const std::string_view bytes(nativeName.constData(), std::size_t(nativeName.size()));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t start = at;
    const char32_t cp = utf8::DecodeAt(bytes, at);
    if (cp == utf8::kInvalid) {
      out.append(QChar(char16_t(kEscapeBlock + static_cast<unsigned char>(bytes[start]))));
    } else {
      const char32_t one[1] = {cp};
      out.append(QString::fromUcs4(one, 1));
    }
  }
  return out;
}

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

namespace {

struct Delivery {
  QString record;
  QString message;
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
  return {record, QStringLiteral("发现刻录文件[") + nameText + QStringLiteral("] ") + pathText, success};
}

}  // namespace

void WriteBurnAudit(const AuditContext& context, bool success) {
  if (context.manifest == nullptr || context.sink == nullptr) return;
  const QString header = BuildDiscHeader(context.selectedRecorderText, context.mediaTypeName);
  // Three stages, each on its own thread: the records are made, their run-log lines written (here),
  // and they are handed to the host's library. Each record's line comes before its delivery.
  RecordQueue made;
  RecordQueue logged;
  std::thread maker([&] {
    for (const ManifestFile& file : context.manifest->Files()) {
      made.Push(Record(header, file.sourcePath, file.Name(), file.TypeText(), file.SizeText(),
                       success && file.written));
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
  while (made.Pop(&batch)) {
    for (Delivery& d : batch) {
      WriteRunLog(d.record);
      logged.Push(std::move(d));
    }
  }
  logged.Close();
  maker.join();
  deliverer.join();
}
