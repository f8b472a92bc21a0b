/*
 * Takes one unpacking from opened archive to exit code, with input, output and file access
 * supplied by the functions in `flow`. One password object is filled by readPassword, tested by
 * CheckPassword and then used again by Unpack. The destination is made only once a password has
 * been accepted. The status in Unpack's report alone picks the final message and exit code.
 */
#include "tools/zelunzip/ConsoleFlow.h"

#include <string_view>

namespace {

// The archive password, wiped on every way out.
class ArchivePassword {
 public:
  ArchivePassword() = default;
  // Wipes the whole buffer, not just length_ bytes, so what a longer earlier try left behind goes
  // too.
  ~ArchivePassword() { WipeSecret(bytes_, sizeof bytes_); }
  ArchivePassword(const ArchivePassword&) = delete;
  ArchivePassword& operator=(const ArchivePassword&) = delete;

  ArchivePasswordBuffer& bytes() { return bytes_; }
  std::size_t* length() { return &length_; }
  // The view points into bytes_, so it must not outlive this object, and it reflects the latest
  // readPassword call.
  std::string_view View() const { return std::string_view(bytes_, length_); }

 private:
  ArchivePasswordBuffer bytes_ = {};
  std::size_t length_ = 0;
};

std::string Counts(const UnpackReport& report, const std::string& destination) {
  return std::to_string(report.files) + " 个文件, " + std::to_string(report.folders) + " 个文件夹到 " +
         destination;
}

// Empty when nothing was renamed; otherwise it begins with "; " so that callers can append it
// straight after the counts.
std::string Renamed(const UnpackReport& report) {
  if (report.renamed == 0) return {};
  return "; " + std::to_string(report.renamed) + " 个文件另存为新名称 (" + std::to_string(report.renamed) +
         " files saved under a distinct name)";
}

}  // namespace

int RunConsoleFlow(const ConsoleFlow& flow) {
  std::string error;
  std::unique_ptr<zipread::ByteSource> source = flow.openArchive(&error);
  // Without a source, Open is skipped and `error` keeps what openArchive wrote. The source is
  // declared first, so it is destroyed after the archive opened on it.
  std::unique_ptr<zipread::Archive> archive = source ? zipread::Archive::Open(*source, &error) : nullptr;
  if (!archive) {
    flow.err("ZelUnZip: 无法打开压缩包 (cannot open the archive) " + flow.archiveShown + ": " + error + "\n");
    return kExitFailed;
  }
  UnpackCallbacks callbacks;
  callbacks.message = [&flow](const std::string& line) { flow.err(line + "\n"); };
  const ExistingChoice onExisting = flow.overwrite ? ExistingChoice::Replace : ExistingChoice::Keep;
  callbacks.existing = [onExisting](const std::string&) { return onExisting; };

  ArchivePassword password;
  // Starting as WrongPassword lets the loop begin, and also gives the right exit code if no
  // password is ever entered.
  UnpackStatus status = UnpackStatus::WrongPassword;
  for (int attempt = 0; attempt < flow.attempts && status == UnpackStatus::WrongPassword; ++attempt) {
    switch (flow.readPassword(password.bytes(), password.length())) {
      case PasswordEntry::Given:
        break;
      case PasswordEntry::NotGiven:
        flow.err("ZelUnZip: 未输入口令 (no password given)\n");
        // Continues the for loop, not the switch: CheckPassword is skipped but the try is used up.
        // With attempts = 3, two empty entries leave one try.
        continue;
      case PasswordEntry::Underivable:
        flow.err("ZelUnZip: 无法计算口令 (cannot derive the password): SHA-1 unavailable\n");
        return kExitFailed;
    }
    status = CheckPassword(*archive, password.View(), callbacks);
    if (status == UnpackStatus::WrongPassword)
      flow.err("ZelUnZip: 口令错误 (wrong password): 无法解开 " + flow.archiveShown + "\n");
    if (status == UnpackStatus::Failed) return kExitFailed;
  }
  if (status != UnpackStatus::Ok) return kExitWrongPassword;

  std::unique_ptr<Destination> target = flow.makeDestination();
  const UnpackReport report = Unpack(*archive, *target, password.View(), callbacks);
  switch (report.status) {
    case UnpackStatus::Ok:
      flow.out("ZelUnZip: 已解压 " + Counts(report, flow.destinationShown) + " (unpacked " +
               std::to_string(report.files) + " files, " + std::to_string(report.folders) + " folders)" +
               Renamed(report) + "\n");
      return kExitOk;
    case UnpackStatus::Kept:
      flow.out("ZelUnZip: 已解压 " + Counts(report, flow.destinationShown) + Renamed(report) + "; " +
               std::to_string(report.kept) + " 个现有文件未覆盖 (" + std::to_string(report.kept) +
               " existing files kept; --overwrite replaces them)\n");
      return kExitKept;
    case UnpackStatus::Refused:
      flow.out("ZelUnZip: 已解压 " + Counts(report, flow.destinationShown) + "; " +
               std::to_string(report.refused) + " 个条目被拒绝 (" + std::to_string(report.refused) +
               " entries were refused)" + Renamed(report) + "\n");
      return kExitRefused;
    case UnpackStatus::WrongPassword:
      return kExitWrongPassword;
    case UnpackStatus::Failed:
    case UnpackStatus::Cancelled:
      return kExitFailed;
  }
  // A status that no case names ends as a failure.
  return kExitFailed;
}
