#include "audit/BurnAudit.h"

#include "core/NativeNameText.h"
#include "core/RunLog.h"
#include "layout/BurnManifest.h"

#include <QHash>
#include <QStringEncoder>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel {

namespace {

// Column texts are read into buffers of 260 units, so at most 259 remain.
constexpr qsizetype kMaxColumnText = 259;

// Appends `text` as XML character data of a value: "&", "<", ">" as entity references, the runs
// between them at once.
void AppendEntities(QString& out, QStringView text) {
  qsizetype run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c != u'&' && c != u'<' && c != u'>') continue;
    out.append(text.mid(run, i - run));
    out.append(c == u'&' ? u"&amp;" : c == u'<' ? u"&lt;" : u"&gt;");
    run = i + 1;
  }
  out.append(text.mid(run));
}

// Appends EscapeAuditValue(value) without a string of its own.
void AppendAuditValue(QString& out, QStringView value) {
  // Most values hold nothing XML cannot carry: they skip the conversion.
  const bool carried = std::none_of(value.cbegin(), value.cend(), [](QChar c) {
    return c.isSurrogate() || nativename::kXmlEscapes.Has(c.unicode());
  });
  if (carried) {
    AppendEntities(out, value);
  } else {
    AppendEntities(out, EscapeNameText(value.toString(), nativename::kXmlEscapes));
  }
}

}  // namespace

QString EscapeAuditValue(const QString& value) {
  QString out;
  out.reserve(value.size() + 16);
  AppendAuditValue(out, value);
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

using Batch = std::vector<Delivery>;

// Batches the last stage is done with, back to the first: their strings keep their buffers, so
// the records made into them need no allocation, and no thread frees what another allocated.
class SpentBatches {
 public:
  void Give(Batch batch) {
    std::lock_guard lock(mutex_);
    spent_.push_back(std::move(batch));
  }
  // Empty when none is back yet.
  Batch Take() {
    std::lock_guard lock(mutex_);
    if (spent_.empty()) return {};
    Batch batch = std::move(spent_.back());
    spent_.pop_back();
    return batch;
  }

 private:
  std::mutex mutex_;
  std::vector<Batch> spent_;
};

// Records in order from one thread to the next, in batches so the hand-offs are few. Bounded, so
// a slow stage holds the one before it back instead of the records piling up.
class RecordQueue {
 public:
  // Batches to fill come from `spent` when it has some.
  explicit RecordQueue(SpentBatches* spent = nullptr) : spent_(spent) {}

  // The next record to fill in, after the ones before it: a spent one, whose contents are to be
  // replaced, or a new one.
  Delivery& Next() {
    if (used_ == kBatch) Hand();
    if (used_ == filling_.size()) filling_.emplace_back();
    return filling_[used_++];
  }
  // A whole batch, after the records filled in so far.
  void PushBatch(Batch batch) {
    Hand();
    filling_ = std::move(batch);
    used_ = filling_.size();
    Hand();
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
  bool Pop(Batch* batch) {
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
  static constexpr std::size_t kBatch = 128;
  static constexpr std::size_t kMaxBatchesWaiting = 4;

  void Hand() {
    if (used_ == 0) return;
    filling_.resize(used_);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < kMaxBatchesWaiting; });
    waiting_.push_back(std::move(filling_));
    lock.unlock();
    ready_.notify_one();
    filling_ = spent_ != nullptr ? spent_->Take() : Batch();
    used_ = 0;
  }

  SpentBatches* const spent_;
  Batch filling_;         // the pushing thread's alone
  std::size_t used_ = 0;  // records of filling_ filled in
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Batch> waiting_;
  bool closed_ = false;
};

// The name in a path's text: the text of ManifestFile::Name(), since a name's text is the tail of
// its path's text ("/" is always itself, and no character's bytes span it).
QStringView NameInPathText(QStringView path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// Makes the records of one audit. What many files share is made once: the header, and the escaped
// texts of a type or size, of which a burn has few.
class RecordMaker {
 public:
  RecordMaker(QString header, bool success) : header_(std::move(header)), success_(success) {}

  // Fills `d` in, replacing what it held; its strings' buffers are used again.
  void Make(const ManifestFile& file, const QString* typeAhead, Delivery& d) {
    file.SourcePathInto(&path_);
    const QStringView pathText = PathText(path_);
    const QStringView nameText = NameInPathText(pathText);
    const QString& type = EscapedType(typeAhead != nullptr ? *typeAhead : file.TypeText());
    const QString& size = EscapedSize(file);

    d.record.resize(0);
    d.record.reserve(header_.size() + 2 * (pathText.size() + nameText.size()) + type.size() + size.size() +
                     kRecordMarkupUnits);
    d.record += header_;
    d.record += u"<BurnFiles><File><FileName>";
    AppendAuditValue(d.record, nameText);
    d.record += u"</FileName><FileType>";
    d.record += type;
    d.record += u"</FileType><FileSize>";
    d.record += size;
    d.record += u"</FileSize><FilePath>";
    AppendAuditValue(d.record, pathText);
    d.record += u"</FilePath></File></BurnFiles>";

    d.message.resize(0);
    d.message.reserve(kMessageHead.size() + nameText.size() + pathText.size() + 2);
    d.message += kMessageHead;
    d.message += nameText;
    d.message += u"] ";
    d.message += pathText;

    // As RunLogNarrow converts it, straight into the line.
    d.line.resize(std::size_t(narrow_.requiredSpace(d.record.size())));
    char* end = narrow_.appendToBuffer(d.line.data(), d.record);
    d.line.resize(std::size_t(end - d.line.data()));
    d.success = success_ && file.written;
  }

 private:
  // "<BurnFiles><File><FileName></FileName>…</BurnFiles>" with room to spare.
  static constexpr qsizetype kRecordMarkupUnits = 128;
  static constexpr std::size_t kMaxSizesKept = 1 << 16;
  static constexpr QStringView kMessageHead = u"发现刻录文件[";

  // The path's text (AuditNameText), in a buffer kept from file to file. The bytes of an ASCII path
  // are their own text.
  QStringView PathText(const std::string& path) {
    pathUnits_.resize(path.size());
    unsigned char bits = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto byte = static_cast<unsigned char>(path[i]);
      bits |= byte;
      pathUnits_[i] = byte;
    }
    if (bits >= 0x80) pathUnits_ = nativename::TextOfName(path);
    return QStringView(pathUnits_.data(), qsizetype(pathUnits_.size()));
  }

  const QString& EscapedType(const QString& type) {
    if (lastType_ == nullptr || lastType_->first != type) {
      auto it = types_.find(type);
      if (it == types_.end()) it = types_.emplace(type, EscapeAuditValue(type.left(kMaxColumnText))).first;
      lastType_ = &*it;
    }
    return lastType_->second;
  }

  // A file's size text depends on its size alone (a folder's is empty).
  const QString& EscapedSize(const ManifestFile& file) {
    if (file.isFolder) return noSize_;
    const auto it = sizes_.find(file.size);
    if (it != sizes_.end()) return it->second;
    QString text = EscapeAuditValue(file.SizeText().left(kMaxColumnText));
    if (sizes_.size() >= kMaxSizesKept) {
      unkeptSize_ = std::move(text);
      return unkeptSize_;
    }
    return sizes_.emplace(file.size, std::move(text)).first->second;
  }

  const QString header_;
  const bool success_;
  std::string path_;  // the source path's bytes, in a buffer kept from file to file
  std::u16string pathUnits_;
  QStringEncoder narrow_{QStringEncoder::System, QStringConverter::Flag::Stateless};
  std::map<QString, QString> types_;
  const std::pair<const QString, QString>* lastType_ = nullptr;
  std::unordered_map<std::uint64_t, QString> sizes_;
  const QString noSize_;
  QString unkeptSize_;
};

}  // namespace

void WriteBurnAudit(const AuditContext& context, bool success) {
  if (context.manifest == nullptr || context.sink == nullptr) return;
  const QString header = BuildDiscHeader(context.selectedRecorderText, context.mediaTypeName);
  // Three stages, each on its own thread: the records are made, their run-log lines written (here,
  // a batch in one append), and they are handed to the host's library. Each record's line comes
  // before its delivery.
  SpentBatches spent;
  RecordQueue made(&spent);
  RecordQueue logged;
  std::thread maker([&] {
    RecordMaker records(header, success);
    const auto& files = context.manifest->Files();
    for (std::size_t i = 0; i < files.size(); ++i) {
      records.Make(files[i], context.typeTexts != nullptr ? context.typeTexts->Of(i) : nullptr, made.Next());
    }
    made.Close();
  });
  std::thread deliverer([&] {
    Batch batch;
    while (logged.Pop(&batch)) {
      for (const Delivery& d : batch) context.sink->Deliver(d.record, d.message, d.success);
      spent.Give(std::move(batch));
    }
  });
  Batch batch;
  std::vector<std::string> lines;
  while (made.Pop(&batch)) {
    // Lent to the run log and given back, so the buffers go round with their records.
    lines.resize(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) lines[i].swap(batch[i].line);
    WriteRunLogLines(lines);
    for (std::size_t i = 0; i < batch.size(); ++i) lines[i].swap(batch[i].line);
    logged.PushBatch(std::move(batch));
  }
  logged.Close();
  maker.join();
  deliverer.join();
}

}  // namespace zel
