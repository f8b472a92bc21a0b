#pragma once
// The fixture of the end-to-end tests that burn onto one virtual DVD recorder "dvd" of the staged
// host, each test in a folder of its own that is emptied afterwards.

#include "E2eSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

class DvdHostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(driver_.Ready()) << "no staged host (ZEL_STAGE_DIR)"; }
  void TearDown() override { EmptyFolder(driver_.Folder()); }

  QString Image() const { return driver_.PathOf(QStringLiteral("dvd.iso")); }

  // The source paths the audit records name, sorted.
  QStringList AuditedPaths() const {
    static const QRegularExpression kPath(QStringLiteral("<FilePath>(.*)</FilePath>"));
    QStringList paths;
    for (const QJsonObject& record : AuditRecords(driver_.AuditStore()))
      paths << kPath.match(record.value(QStringLiteral("record")).toString()).captured(1);
    paths.sort();
    return paths;
  }

  HostDriver driver_;
};
