#pragma once
// The daily run log: "<app>/log/ZelBurnCd_logYYYY-MM-DD.txt", one "HH:MM:SS text" line per text,
// the time in digits whatever the locale. Any thread may write; each call is one
// open-append-close. The text is written literally (never used as a format) and copied to
// standard output, one line each (a line end added unless the text ends with one).

#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zel {

// Writes one line; a null text writes nothing. A folder or file that cannot be written loses
// the line silently.
void WriteRunLog(const char* text);
// Converts UTF-16 to the locale's narrow encoding first.
void WriteRunLog(const QString& text);
void WriteRunLog(const std::u16string& text);
// Writes one line per text (narrow, as RunLogNarrow gives it), all with the same time stamp, in
// one open-append-close and one write: the same bytes as a WriteRunLog call per text at this
// moment, at a fraction of the cost. Each text is echoed as WriteRunLog echoes it.
void WriteRunLogLines(const std::vector<std::string>& texts);

// UTF-16 to the narrow text the log holds (the locale's encoding, UTF-8 here).
std::string RunLogNarrow(const QString& text);

namespace runlog_testing {
// Replaces the clock (local time) used for the date and the time stamp; nullptr restores it.
void SetClock(std::function<std::chrono::system_clock::time_point()> clock);
// Sets the executable path the log folder is derived from and recomputes the folder on the next
// write; an empty path goes back to /proc/self/exe.
void SetExecutablePath(const std::string& path);
// Turns the copy to standard output on or off (on by default).
void SetEchoToStdout(bool on);
// The folder the next line goes to (computed if needed), with its trailing "/".
std::string LogFolder();
}  // namespace runlog_testing

}  // namespace zel
