#include "platform/iso/IsoJolietNames.h"

#include <QByteArray>
#include <QStringView>

#include <algorithm>
#include <set>
#include <string_view>

namespace zel {

namespace {

// What Windows refuses in a name, and ';', Joliet's version separator, which libisofs replaces
// with the same character.
constexpr std::u16string_view kForbidden = u"<>:\"/\\|?*;";
constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kReplacement = u'_';
// Extensions libisofs keeps at least this long when it cuts a long file name.
constexpr qsizetype kKeptExtensionUnits = 3;
constexpr int kOutsideJoliet =
    LIBISO_HIDE_ON_RR | LIBISO_HIDE_ON_1999 | LIBISO_HIDE_ON_HFSPLUS | LIBISO_HIDE_ON_FAT;

// The first `units` of `text`, without splitting a surrogate pair.
QString Cut(const QString& text, qsizetype units) {
  if (units >= text.size()) return text;
  if (units > 0 && text[units - 1].isHighSurrogate()) --units;
  return text.left(units);
}

// Where a file's extension starts (its dot), or -1; a leading dot starts no extension.
qsizetype ExtensionDot(const QString& name, bool folder) {
  const qsizetype dot = folder ? -1 : name.lastIndexOf(u'.');
  return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

bool Fits(const QString& name, bool folder) {
  const qsizetype limit = kJolietNameUnits + (ExtensionDot(name, folder) >= 0 ? 1 : 0);
  return name.size() <= limit && name.toUtf8().size() <= kNodeNameBytes;
}

// libisofs' own cut of a name too long for Joliet (the extension kept, three units of it at
// least), so that a name that fits is one libisofs writes as it is.
QString CutToJoliet(const QString& name, bool folder) {
  const qsizetype whole = folder ? -1 : name.lastIndexOf(u'.');
  if (whole < 0 || whole == name.size() - 1) return Cut(name, kJolietNameUnits);
  if (name.size() <= kJolietNameUnits + 1) return name;
  const qsizetype extension = name.size() - whole - 1;
  const qsizetype kept =
      extension > kKeptExtensionUnits
          ? (whole < kJolietNameUnits - kKeptExtensionUnits ? kJolietNameUnits - whole : kKeptExtensionUnits)
          : extension;
  return Cut(name.left(whole), kJolietNameUnits - kept) + u'.' + Cut(name.mid(whole + 1), kept);
}

bool EndsBadly(const QString& name) { return name.endsWith(u'.') || name.endsWith(u' '); }

// Where the part of a name that Windows takes for a device ends (before the first dot, trailing
// spaces left out), when it is one: CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9, also with the
// superscripts ¹ ² ³, in any case.
qsizetype DeviceNameEnd(const QString& name) {
  const qsizetype dot = name.indexOf(u'.');
  QStringView stem = QStringView(name).left(dot < 0 ? name.size() : dot);
  while (stem.endsWith(u' ')) stem.chop(1);
  if (stem.size() != 3 && stem.size() != 4) return -1;
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (stem.compare(QStringView(device), Qt::CaseInsensitive) == 0) return stem.size();
  }
  if (stem.size() != 4) return -1;
  if (stem.left(3).compare(u"COM", Qt::CaseInsensitive) != 0 &&
      stem.left(3).compare(u"LPT", Qt::CaseInsensitive) != 0)
    return -1;
  const char16_t digit = stem[3].unicode();
  const bool number = (digit >= u'0' && digit <= u'9') || digit == u'¹' || digit == u'²' || digit == u'³';
  return number ? stem.size() : -1;
}

// `stem` + `tag` + `rest`, the stem cut (then the rest) until it fits, and no trailing dot or
// space.
QString Compose(const QString& stem, const QString& tag, const QString& rest, bool folder) {
  QString head = stem;
  QString tail = rest;
  QString name = head + tag + tail;
  while (!Fits(name, folder)) {
    if (!head.isEmpty()) {
      head = Cut(head, head.size() - 1);
    } else {
      tail = Cut(tail, tail.size() - 1);
    }
    name = head + tag + tail;
  }
  if (EndsBadly(name)) name.back() = kReplacement;
  return name;
}

// The name with what Windows refuses replaced, not yet told apart from the others.
bool Refused(QChar c) {
  return c.unicode() < kFirstPrintable || kForbidden.find(c.unicode()) != std::u16string_view::npos;
}

QString WindowsName(const QString& name, bool folder) {
  QString out = name;
  // Only a name with something to replace is copied.
  if (std::any_of(name.cbegin(), name.cend(), Refused)) {
    for (QChar& c : out) {
      if (Refused(c)) c = kReplacement;
    }
  }
  out = CutToJoliet(out, folder);
  if (EndsBadly(out)) out.back() = kReplacement;
  const qsizetype device = DeviceNameEnd(out);
  if (device >= 0) out = Compose(out.left(device), QString(kReplacement), out.mid(device), folder);
  return out;
}

// The name with its number, " (2)" and so on, before a file's extension.
QString Numbered(const QString& name, bool folder, int number) {
  const qsizetype dot = ExtensionDot(name, folder);
  const QString tag = QStringLiteral(" (%1)").arg(number);
  if (dot < 0) return Compose(name, tag, QString(), folder);
  return Compose(name.left(dot), tag, name.mid(dot), folder);
}

int AddTwin(IsoImage* image, IsoDir* parent, IsoNode* item, const QString& name, IsoNode** twin) {
  const QByteArray bytes = name.toUtf8();
  int result = 0;
  if (iso_node_get_type(item) == LIBISO_DIR) {
    IsoDir* dir = nullptr;
    result = iso_image_add_new_dir(image, parent, bytes.constData(), &dir);
    *twin = reinterpret_cast<IsoNode*>(dir);
  } else {
    IsoStream* stream = iso_file_get_stream(reinterpret_cast<IsoFile*>(item));
    iso_stream_ref(stream);
    IsoFile* file = nullptr;
    result = iso_image_add_new_file(image, parent, bytes.constData(), stream, &file);
    if (result < 0) iso_stream_unref(stream);
    *twin = reinterpret_cast<IsoNode*>(file);
  }
  if (result < 0) return result;
  iso_node_set_permissions(*twin, iso_node_get_permissions(item));
  iso_node_set_uid(*twin, iso_node_get_uid(item));
  iso_node_set_gid(*twin, iso_node_get_gid(item));
  iso_node_set_atime(*twin, iso_node_get_atime(item));
  iso_node_set_mtime(*twin, iso_node_get_mtime(item));
  iso_node_set_ctime(*twin, iso_node_get_ctime(item));
  iso_node_set_hidden(*twin, kOutsideJoliet);
  return result;
}

}  // namespace

std::vector<QString> WindowsJolietNames(const std::vector<JolietItem>& items) {
  std::vector<QString> names(items.size());
  std::vector<bool> named(items.size(), false);
  std::set<QString> taken;  // case-folded
  for (std::size_t i = 0; i < items.size(); ++i) names[i] = WindowsName(items[i].name, items[i].folder);
  for (const bool earlier : {true, false}) {
    // A name that stays is kept before any other is given, so no renamed item takes it away.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].earlier != earlier || !items[i].exact || names[i] != items[i].name) continue;
      named[i] = taken.insert(names[i].toCaseFolded()).second;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].earlier != earlier || named[i]) continue;
      const QString base = names[i];
      for (int number = 2; !taken.insert(names[i].toCaseFolded()).second; ++number) {
        names[i] = Numbered(base, items[i].folder, number);
      }
      named[i] = true;
    }
  }
  return names;
}

JolietTwins::~JolietTwins() {
  Clear();
  for (IsoNode* node : earlier_) iso_node_unref(node);
}

void JolietTwins::NoteEarlierItems(IsoDir* root) {
  std::vector<IsoDir*> open{root};
  while (!open.empty()) {
    IsoDir* dir = open.back();
    open.pop_back();
    IsoDirIter* it = nullptr;
    if (iso_dir_get_children(dir, &it) < 0) continue;
    IsoNode* node = nullptr;
    while (iso_dir_iter_next(it, &node) == 1) {
      if (earlier_.insert(node).second) iso_node_ref(node);
      if (iso_node_get_type(node) == LIBISO_DIR) open.push_back(reinterpret_cast<IsoDir*>(node));
    }
    iso_dir_iter_free(it);
  }
}

int JolietTwins::Make(IsoImage* image) {
  Clear();
  const int result = MakeIn(image, iso_image_get_root(image), nullptr);
  if (result < 0) Clear();
  return result;
}

// `twinDir` is the twin of `dir`, or null when `dir` is in the Joliet tree itself.
int JolietTwins::MakeIn(IsoImage* image, IsoDir* dir, IsoDir* twinDir) {
  std::vector<IsoNode*> nodes;
  std::vector<JolietItem> items;
  IsoDirIter* it = nullptr;
  int result = iso_dir_get_children(dir, &it);
  if (result < 0) return result;
  IsoNode* node = nullptr;
  while (iso_dir_iter_next(it, &node) == 1) {
    const IsoNodeType type = iso_node_get_type(node);
    // Links and special files are not in the Joliet tree.
    if (type != LIBISO_FILE && type != LIBISO_DIR) continue;
    const QByteArray bytes(iso_node_get_name(node));
    QString name = QString::fromUtf8(bytes);
    // ASCII is UTF-8 as it is; only other bytes need the round trip to tell.
    const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) == 0; });
    const bool utf8 = ascii || name.toUtf8() == bytes;
    if (!utf8) name.replace(QChar::ReplacementCharacter, QChar(kReplacement));
    nodes.push_back(node);
    items.push_back({name, type == LIBISO_DIR, utf8, earlier_.count(node) != 0});
  }
  iso_dir_iter_free(it);
  const std::vector<QString> names = WindowsJolietNames(items);
  for (std::size_t i = 0; i < nodes.size() && result >= 0; ++i) {
    IsoNode* twin = nullptr;
    if (twinDir != nullptr) {
      result = AddTwin(image, twinDir, nodes[i], names[i], &twin);
    } else if (names[i] != items[i].name || !items[i].exact) {
      result = AddTwin(image, dir, nodes[i], names[i], &twin);
      if (result >= 0) {
        iso_node_ref(nodes[i]);
        twins_.push_back({nodes[i], twin, iso_node_get_hidden(nodes[i])});
        iso_node_set_hidden(nodes[i], twins_.back().hiddenBefore | LIBISO_HIDE_ON_JOLIET);
      }
    }
    if (result >= 0 && items[i].folder) {
      result = MakeIn(image, reinterpret_cast<IsoDir*>(nodes[i]), reinterpret_cast<IsoDir*>(twin));
    }
  }
  return result;
}

void JolietTwins::Clear() {
  for (auto it = twins_.rbegin(); it != twins_.rend(); ++it) {
    iso_node_set_hidden(it->item, it->hiddenBefore);
    iso_node_remove(it->twin);
    iso_node_unref(it->item);
  }
  twins_.clear();
}

QString JolietTwins::JolietNameOf(IsoNode* node) const {
  for (const Twin& twin : twins_) {
    if (twin.item == node) return QString::fromUtf8(iso_node_get_name(twin.twin));
  }
  return QString::fromUtf8(iso_node_get_name(node));
}

}  // namespace zel
