// Writes the fuzz target's seed archives made by our own archive writer into the folder given as
// the argument: a package with folders, Chinese and escaped names, stored and deflated entries
// (encrypted with the fuzz target's password), one without a password, and an empty one.

#include "secure/ArchiveNames.h"
#include "secure/ArchiveWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

using namespace zel;


int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zip_reader_fuzz_seeds FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  const QString source = folder + QStringLiteral("/source.tmp");
  QFile file(source);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  for (int i = 0; i < 2000; ++i) file.write(QByteArray::number(i * 7919) + ' ');
  file.close();
  struct Seed {
    const char* name;
    QByteArray password;
  } seeds[] = {{"own-encrypted.zip", "867122598"}, {"own-plain.zip", ""}};
  for (const Seed& seed : seeds) {
    auto writer = ArchiveWriter::Create(folder + QStringLiteral("/") + QString::fromLatin1(seed.name), seed.password);
    if (!writer) return 1;
    writer->AddFolderEntry(QStringLiteral("资料"));
    writer->AddEntryFromFile(QStringLiteral("资料/报告.txt"), source);
    writer->AddEntryFromFile(QStringLiteral("资料/archive.zip"), source);
    writer->AddEntryFromFile(ArchiveNameOfNative(QByteArray("bs\\..\\n\xfe.bin")), source);
    writer->AddFolderEntry(QStringLiteral("empty"));
    if (!writer->Close().ok()) return 1;
  }
  auto empty = ArchiveWriter::Create(folder + QStringLiteral("/own-empty.zip"), "867122598");
  if (!empty || !empty->Close().ok()) return 1;
  QFile::remove(source);
  return 0;
}
