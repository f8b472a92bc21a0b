#pragma once
// Reads the small files of an image ahead of libisofs' generator, on threads of their own and in
// the order the generator asks for them, so that its one thread (which also computes the checksum
// tags) only copies the data.
//
// A file that is not ready when the generator opens it is read by the generator as before. A file
// read ahead keeps its bytes until the generator takes them, even when it asks in another order
// than foreseen (a second read would go by the file's path); such files only narrow the window of
// at most kMaxFiles files and about kMaxBytes bytes held ahead of the generator.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zel {

// What reading one whole file gave.
struct AheadData {
  int openResult = 0;  // the open's libisofs result: 1, 2, 3 or an error code
  std::unique_ptr<char[]> bytes;
  std::int64_t fill = 0;
  int readResult = 0;  // 0, or the libisofs error code the read ended with after `fill` bytes
};

class IAheadFile {
 public:
  virtual ~IAheadFile() = default;
  virtual std::int64_t AheadSize() const = 0;
  // Opens, reads the whole file (at most AheadSize() bytes) and closes it. Runs on a read-ahead
  // thread, never while the generator reads the same file.
  virtual void ReadWhole(AheadData* out) = 0;
};

class ReadAhead {
 public:
  // A few milliseconds of the generator's work: enough to keep it fed, small beside its own trees.
  static constexpr std::size_t kMaxFiles = 256;
  static constexpr std::int64_t kMaxBytes = 4 << 20;
  static constexpr int kThreads = 2;
  // Sleeping threads wake once this much of the window is free.
  static constexpr std::size_t kRefillFiles = 64;
  static constexpr std::int64_t kRefillBytes = 1 << 20;

  // `inOrder`: the files in the order the generator is expected to open them.
  explicit ReadAhead(std::vector<IAheadFile*> inOrder);
  ~ReadAhead();  // stops the threads once their current file is read
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The generator opens the file at `index`: true with `*data` when it was read ahead (waiting
  // for a read under way); false when the generator reads it itself. Each file is handed out once.
  bool Take(std::size_t index, AheadData* data);

  // The files, in the order given.
  const std::vector<IAheadFile*>& Files() const { return files_; }

 private:
  void Run();
  bool RoomToRefillLocked() const;

  // A large image has very many small files, so only the order is kept per file; what a read
  // ahead needs lives in `flights_` while it is read and not taken. A file before both `next_`
  // and `passed_` that is not there has been taken or is left to the generator.
  std::vector<IAheadFile*> files_;
  // By index: null while being read, then its data.
  std::unordered_map<std::size_t, std::unique_ptr<AheadData>> flights_;
  std::mutex mutex_;
  std::condition_variable room_;   // read-ahead threads wait for the generator to move on
  std::condition_variable ready_;  // the generator waits for a file being read
  std::size_t next_ = 0;           // the next file to read ahead
  std::size_t passed_ = 0;         // the generator has opened files up to here
  std::int64_t bytesAhead_ = 0;
  int sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zel
