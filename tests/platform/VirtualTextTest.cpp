// The text form of virtual recorder settings and the configuration calls behind it.

#include "platform/VirtualRecorderSetup.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Configures virtual recorders from lines of key=value items and through direct calls, then looks
// them up to see what they became. The recorders live in one list shared by the whole process, so
// it is emptied before and after each test. The medium files lie in a temporary folder of the
// test's own, and a medium's state is kept beside its file, which is how it outlives the recorder.
// Refused input is checked by its error text and by the list staying as it was.
class VirtualDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveAllVirtualRecorders();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override { RemoveAllVirtualRecorders(); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

TEST_F(VirtualDescription, AcceptedTextsGiveTheirSettings) {
  struct Case {
    QString description;  // %1 is a medium file of the case's own
    QString name;
    QString product;
    std::int32_t type;
    std::int64_t capacity;
    VirtualMediumState state;
    bool damaged;
    bool writeProtected;
    std::int64_t speed;
    bool trayAuto;
  };
  // Keys left out take defaults: type DVD+R, the type's own capacity, speed 0, a tray that closes
  // by itself, a product made of "Virtual" and the type, and a blank medium, or a closed one for
  // DVD-ROM. Spaces around keys and values are dropped, but the product keeps its trailing space.
  // A backslash escapes a comma, an equals sign or itself, so the text A\,B\=C\\D gives A,B=C\D.
  const Case cases[] = {
      {"name=dvd1,type=DVD+R,state=blank,capacity=2295104,speed=0,file=%1,product=DVD-RW DRU-870S ", "dvd1",
       "DVD-RW DRU-870S ", kMediaTypeDvdPlusR, 2295104, VirtualMediumState::kBlank, false, false, 0, true},
      {"name=cd,type=cd-r,file=%1", "cd", "Virtual CD-R", kMediaTypeCdR, 359846, VirtualMediumState::kBlank,
       false, false, 0, true},
      {" name = bd , type=18, state=appendable+write-protected, speed= 4096 ,file=%1,tray=manual", "bd",
       "Virtual BD-R", kMediaTypeBdR, 12219392, VirtualMediumState::kAppendable, false, true, 4096, false},
      {"name=x.y-z_1,state=damaged+write-protected,file=%1", "x.y-z_1", "Virtual DVD+R", kMediaTypeDvdPlusR,
       2295104, VirtualMediumState::kBlank, true, true, 0, true},
      {"name=rom,type=DVD-ROM,file=%1", "rom", "Virtual DVD-ROM", kMediaTypeDvdRom, 2295104,
       VirtualMediumState::kClosed, false, false, 0, true},
      {"name=e,state=none,file=%1,product=A\\,B\\=C\\\\D", "e", "A,B=C\\D", kMediaTypeDvdPlusR, 2295104,
       VirtualMediumState::kNoMedium, false, false, 0, true},
      {"name=cap,type=BD-RE,capacity=1000,state=closed,file=%1", "cap", "Virtual BD-RE", kMediaTypeBdRe, 1000,
       VirtualMediumState::kClosed, false, false, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Recorders of earlier rows stay in the list, and a file can be the medium of only one
    // recorder, so each row needs a file name of its own.
    const QString file = Path(QStringLiteral("m%1.iso").arg(n++));
    QString error;
    ASSERT_TRUE(ConfigureVirtualRecorderFromText(c.description.arg(file), &error))
        << c.description.toStdString() << ": " << error.toStdString();
    const auto info = FindVirtualRecorder(c.name);
    ASSERT_TRUE(info.has_value()) << c.description.toStdString();
    EXPECT_EQ(info->uniqueId, QStringLiteral("virtual:") + c.name);
    EXPECT_EQ(info->product, c.product) << c.description.toStdString();
    EXPECT_EQ(info->mediaType, c.type) << c.description.toStdString();
    EXPECT_EQ(info->capacitySectors, c.capacity) << c.description.toStdString();
    EXPECT_EQ(info->state, c.state) << c.description.toStdString();
    EXPECT_EQ(info->damaged, c.damaged) << c.description.toStdString();
    EXPECT_EQ(info->writeProtected, c.writeProtected) << c.description.toStdString();
    EXPECT_EQ(info->writeSpeed, c.speed) << c.description.toStdString();
    EXPECT_EQ(info->trayClosesAfterEject, c.trayAuto) << c.description.toStdString();
    EXPECT_EQ(info->mediumFile, file);
  }
}

TEST_F(VirtualDescription, RefusedTextsSayWhy) {
  // This recorder holds the file that the last row tries to use, and it is the one still counted
  // at the end.
  ASSERT_TRUE(ConfigureVirtualRecorderFromText(QStringLiteral("name=taken,file=%1").arg(Path("taken.iso"))));
  struct Case {
    QString description;
    QString error;
  };
  // Several rows sit just past a limit: capacity 0, capacity 2147483648 (one more than a signed
  // 32-bit number holds), speed -1 and a name of 65 characters. In a state, two media states
  // cannot be joined and a mark cannot be repeated. Errors about a missing name or an empty item
  // quote the whole text, those about a value only that value and its key.
  const Case cases[] = {
      {"type=DVD+R", "no name in \"type=DVD+R\""},
      {"", "empty item in \"\""},
      {"name=a,,type=CD-R", "empty item in \"name=a,,type=CD-R\""},
      {"name=a,type", "\"type\" has no value"},
      {"name=a,colour=red", "unknown key \"colour\""},
      {"name=a,name=b", "name is given twice"},
      {"name=a,type=DVD", "bad value \"DVD\" for type"},
      {"name=a,type=20", "bad value \"20\" for type"},
      {"name=a,state=full", "bad value \"full\" for state"},
      {"name=a,state=blank+closed", "bad value \"blank+closed\" for state"},
      {"name=a,state=damaged+damaged", "bad value \"damaged+damaged\" for state"},
      {"name=a,capacity=0", "bad value \"0\" for capacity"},
      {"name=a,capacity=2147483648", "bad value \"2147483648\" for capacity"},
      {"name=a,capacity=12k", "bad value \"12k\" for capacity"},
      {"name=a,speed=-1", "bad value \"-1\" for speed"},
      {"name=a,tray=sometimes", "bad value \"sometimes\" for tray"},
      {"name=a,file=", "bad value \"\" for file"},
      {"name=a,product=x\\y", "bad escape in the value of product"},
      {"name=.hidden", "bad recorder name \".hidden\""},
      {"name=a/b", "bad recorder name \"a/b\""},
      {"name=" + QString(65, QLatin1Char('n')),
       "bad recorder name \"" + QString(65, QLatin1Char('n')) + "\""},
      {"name=rom,type=CD-ROM,state=blank,file=" + Path("rom.iso"), "a CD-ROM medium cannot be blank"},
      {"name=other,file=" + Path("taken.iso"), Path("taken.iso") + " is the medium of recorder \"taken\""},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_FALSE(ConfigureVirtualRecorderFromText(c.description, &error)) << c.description.toStdString();
    EXPECT_EQ(error, c.error) << c.description.toStdString();
  }
  // A refused text must leave no half-configured recorder behind, even when its name was valid and
  // came first.
  EXPECT_EQ(ListVirtualRecorders().size(), 1u);
}

TEST_F(VirtualDescription, ASecondTextChangesTheNamedRecorder) {
  const QString file = Path("dvd.iso");
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=dvd,product=First,file=" + file));
  QString error;
  // No file is given this time: the name finds the existing recorder, and keys that are not
  // mentioned keep their values.
  ASSERT_TRUE(ConfigureVirtualRecorderFromText(QStringLiteral("name=dvd,state=closed,speed=100"), &error))
      << error.toStdString();
  auto info = FindVirtualRecorder(QStringLiteral("dvd"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product, QStringLiteral("First"));
  EXPECT_EQ(info->state, VirtualMediumState::kClosed);
  EXPECT_EQ(info->mediaStateBits, 0x4000);
  EXPECT_EQ(info->writeSpeed, 100);
  EXPECT_EQ(info->mediumFile, file);
  // A mark alone keeps the state.
  ASSERT_TRUE(ConfigureVirtualRecorderFromText(QStringLiteral("name=dvd,state=write-protected")));
  info = FindVirtualRecorder(QStringLiteral("dvd"));
  EXPECT_EQ(info->state, VirtualMediumState::kClosed);
  // The closed state's 0x4000 and the write protection's 0x2000 together.
  EXPECT_EQ(info->mediaStateBits, 0x6000);
  // Another type without a capacity takes that type's capacity.
  ASSERT_TRUE(ConfigureVirtualRecorderFromText(QStringLiteral("name=dvd,type=CD-RW,state=blank")));
  info = FindVirtualRecorder(QStringLiteral("dvd"));
  EXPECT_EQ(info->capacitySectors, 359846);
  // The 0x2000 of the step before is gone: a text that names a state without the mark also takes
  // the write protection off.
  EXPECT_EQ(info->mediaStateBits, 0x6);
  ASSERT_EQ(ListVirtualRecorders().size(), 1u);
}

TEST_F(VirtualDescription, TheMediumKeepsItsStateAcrossRestarts) {
  const QString file = Path("kept.iso");
  ASSERT_TRUE(
      ConfigureVirtualRecorderFromText("name=a,type=BD-R,capacity=5000,state=closed+damaged,file=" + file));
  EXPECT_TRUE(QFile::exists(file + ".state"));
  // Stands in for a restart: the recorder is forgotten, but the medium file and its state file
  // stay on disk.
  RemoveAllVirtualRecorders();
  // Another recorder name and no type, capacity or state, so whatever matches below can only have
  // come from the medium's state file.
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=b,product=Again,file=" + file));
  const auto info = FindVirtualRecorder(QStringLiteral("b"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mediaType, kMediaTypeBdR);
  EXPECT_EQ(info->capacitySectors, 5000);
  EXPECT_EQ(info->state, VirtualMediumState::kClosed);
  EXPECT_TRUE(info->damaged);
  EXPECT_EQ(info->product, QStringLiteral("Again"));
}

TEST_F(VirtualDescription, AMediumFileWithoutStateIsJudgedByItsContent) {
  const QString other = Path("other.bin");
  QFile f(other);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The 40000 bytes reach past sector 16 (bytes 32768 to 34815), where an ISO 9660 image has its
  // first volume descriptor; here there are only x characters.
  f.write(QByteArray(40000, 'x'));
  f.close();
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=junk,file=" + other));
  auto info = FindVirtualRecorder(QStringLiteral("junk"));
  EXPECT_EQ(info->state, VirtualMediumState::kBlank);
  EXPECT_TRUE(info->damaged);
  // The medium counts as blank, but the damage shows in the bits instead of the 6 of a usable
  // blank one.
  EXPECT_EQ(info->mediaStateBits, 0x400);

  // Nothing has created sub/dir, so a medium path in a missing folder has to be accepted as well.
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=fresh,file=" + Path("sub/dir/new.iso")));
  info = FindVirtualRecorder(QStringLiteral("fresh"));
  EXPECT_EQ(info->state, VirtualMediumState::kBlank);
  EXPECT_FALSE(info->damaged);
  // A fresh medium is free over its whole capacity, here the default DVD+R one.
  EXPECT_EQ(info->freeSectors, 2295104);
}

TEST_F(VirtualDescription, TrayAndMediumCalls) {
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=t,state=none,tray=manual,file=" + Path("t.iso")));
  EXPECT_EQ(FindVirtualRecorder("t")->mediaStateBits, 0);
  // With no medium there is nothing to put back, so inserting supplies a blank one.
  ASSERT_TRUE(InsertVirtualMedium("t"));
  EXPECT_EQ(FindVirtualRecorder("t")->state, VirtualMediumState::kBlank);
  EXPECT_EQ(FindVirtualRecorder("t")->mediaStateBits, 6);
  // The tray is manual, so it stays open and the bits stay 0 until the medium is inserted again,
  // which brings back the same blank state.
  ASSERT_TRUE(EjectVirtualMedium("t"));
  EXPECT_TRUE(FindVirtualRecorder("t")->trayOpen);
  EXPECT_EQ(FindVirtualRecorder("t")->mediaStateBits, 0);
  ASSERT_TRUE(InsertVirtualMedium("t"));
  EXPECT_EQ(FindVirtualRecorder("t")->mediaStateBits, 6);
  ASSERT_TRUE(SetVirtualRecorderProduct("t", "P "));
  ASSERT_TRUE(SetVirtualMediaType("t", kMediaTypeCdR));
  ASSERT_TRUE(SetVirtualCapacity("t", 1234));
  ASSERT_TRUE(SetVirtualWriteSpeed("t", 75));
  ASSERT_TRUE(SetVirtualDamaged("t", true));
  ASSERT_TRUE(SetVirtualWriteProtected("t", true));
  auto info = FindVirtualRecorder("t");
  EXPECT_EQ(info->product, QStringLiteral("P "));
  EXPECT_EQ(info->mediaType, kMediaTypeCdR);
  EXPECT_EQ(info->capacitySectors, 1234);
  EXPECT_EQ(info->writeSpeed, 75);
  // Write protection (0x2000) plus damage (0x400). The blank medium's 6 is missing, because damage
  // takes the place of the state in the bits.
  EXPECT_EQ(info->mediaStateBits, 0x2400);
  ASSERT_TRUE(SetVirtualMediumState("t", VirtualMediumState::kAppendable));
  // For the same reason a new state does not show while the medium is damaged.
  EXPECT_EQ(FindVirtualRecorder("t")->mediaStateBits, 0x2400);

  QString error;
  EXPECT_FALSE(EjectVirtualMedium("nobody", &error));
  EXPECT_EQ(error, QStringLiteral("no recorder \"nobody\""));
  // Both ends of the message matter: the call is refused and the text repeats the value that was
  // passed.
  EXPECT_FALSE(SetVirtualCapacity("t", 0, &error));
  EXPECT_EQ(error, QStringLiteral("capacity 0 is out of range"));
  EXPECT_FALSE(SetVirtualWriteSpeed("t", -5, &error));
  EXPECT_EQ(error, QStringLiteral("write speed -5 is out of range"));
  EXPECT_FALSE(SetVirtualMediaType("t", 42, &error));
  EXPECT_EQ(error, QStringLiteral("unknown media type 42"));
  EXPECT_TRUE(RemoveVirtualRecorder("t"));
  // The first removal succeeded, so the name is unknown now and a second one fails.
  EXPECT_FALSE(RemoveVirtualRecorder("t", &error));
  EXPECT_EQ(error, QStringLiteral("no recorder \"t\""));
}

TEST_F(VirtualDescription, DefaultRecorderWhenNothingElseIsThere) {
  // The environment belongs to the whole process, so the old value is kept to be restored at the
  // end.
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  // Moves the default medium folder into the temporary folder; otherwise the test would create and
  // rename media in the user's own data folder.
  qputenv("XDG_DATA_HOME", dir_.filePath("data").toLocal8Bit());
  QString error;
  ASSERT_TRUE(EnsureDefaultVirtualRecorder(&error)) << error.toStdString();
  const auto list = ListVirtualRecorders();
  // On a machine with a drive nothing is added.
  if (!list.empty()) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uniqueId, QStringLiteral("virtual:dvd"));
    EXPECT_EQ(list[0].mediaType, kMediaTypeDvdPlusR);
    EXPECT_EQ(list[0].mediaStateBits, 6);
    EXPECT_EQ(list[0].capacitySectors, 2295104);
    EXPECT_EQ(list[0].product, QStringLiteral("Virtual DVD+R"));
    EXPECT_EQ(list[0].mediumFile, dir_.filePath("data") + "/ZelBurnCtlUI/VirtualMedia/dvd.iso");
    EXPECT_EQ(DefaultVirtualMediumFolder(), dir_.filePath("data") + "/ZelBurnCtlUI/VirtualMedia");
    // A second call finds the recorder already there and must not add another.
    ASSERT_TRUE(EnsureDefaultVirtualRecorder());
    EXPECT_EQ(ListVirtualRecorders().size(), 1u);
    // The next run finds that medium written: it is kept aside and a blank one goes in.
    ASSERT_TRUE(SetVirtualMediumState("dvd", VirtualMediumState::kClosed));
    // The closed state has been saved beside the medium, so dropping the recorder and asking for
    // the default again acts like the next start of the program.
    RemoveAllVirtualRecorders();
    ASSERT_TRUE(EnsureDefaultVirtualRecorder(&error)) << error.toStdString();
    EXPECT_EQ(FindVirtualRecorder("dvd")->mediaStateBits, 6);
    const QDir folder(DefaultVirtualMediumFolder());
    // The pattern needs a dash after dvd, so it matches the state of a medium set aside but not
    // dvd.iso.state, which belongs to the new blank one.
    const QStringList kept = folder.entryList({"dvd-*.iso.state"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile state(folder.filePath(kept[0]));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_TRUE(state.readAll().contains("state=closed"));
    // A blank medium stays where it is.
    RemoveAllVirtualRecorders();
    ASSERT_TRUE(EnsureDefaultVirtualRecorder());
    // Still one: the blank medium was used again, not set aside as a second copy.
    EXPECT_EQ(folder.entryList({"dvd-*.iso.state"}, QDir::Files).size(), 1);
  }
  // The second half holds with or without a real drive: once a recorder has been configured, no
  // default one joins it.
  RemoveAllVirtualRecorders();
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=mine,file=" + Path("mine.iso")));
  ASSERT_TRUE(EnsureDefaultVirtualRecorder());
  EXPECT_EQ(ListVirtualRecorders().size(), 1u);
  EXPECT_EQ(ListVirtualRecorders()[0].name, QStringLiteral("mine"));
  // qgetenv gives a null array for a variable that was not set and an empty one for a variable set
  // to nothing, so each is restored as it was.
  if (oldData.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", oldData);
  }
}

}  // namespace
