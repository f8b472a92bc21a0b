// The compression threads of the archive writer and the hand-off of pieces to them: small files
// in batches, the pieces of a large file one by one.

#include "secure/ArchiveWriterImpl.h"

#include <system_error>

namespace zel {

void ArchiveWriter::Impl::Start(int threads) {
  writer = std::thread([this] { WriterLoop(); });
  // As many compression threads as the system grants (a process or memory limit may refuse some),
  // down to one; the pieces in flight are budgeted by the threads that run.
  workers.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    {
      std::lock_guard<std::mutex> lock(m);
      ++busyWorkers;
    }
    try {
      workers.emplace_back([this, i] { WorkerLoop(*deflaters[i]); });
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> lock(m);
        --busyWorkers;
      }
      if (workers.empty()) throw;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(m);
  maxPiecesInFlight = workers.size() * zipwrite::kPiecesPerThread;
  maxBytesInFlight = workers.size() * zipwrite::kBytesPerThread;
}

void ArchiveWriter::Impl::Stop() {
  SubmitSmallFiles();
  {
    std::lock_guard<std::mutex> lock(m);
    if (stopping) return;
    stopping = true;
  }
  workCv.notify_all();
  writerCv.notify_all();
  for (auto& t : workers) t.join();
  if (writer.joinable()) writer.join();
}

void ArchiveWriter::Impl::WorkerLoop(deflate_pieces::PieceDeflater& deflater) {
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    if (jobs.empty()) {
      if (stopping) return;
      --busyWorkers;
      workCv.wait(lock, [&] { return stopping || !jobs.empty(); });
      ++busyWorkers;
      continue;
    }
    const Batch batch = std::move(jobs.front());
    jobs.pop_front();
    queuedBytes -= batch.charge;
    lock.unlock();
    for (const zipwrite::Job& job : batch.jobs)
      zipwrite::CompressPiece(deflater, cipher.get(), buffers, *job.entry, *job.piece);
    lock.lock();
    bool wakeWriter = false;
    for (const zipwrite::Job& job : batch.jobs) {
      job.piece->done = true;
      wakeWriter = wakeWriter ||
                   (writerWaiting && writerEntry == job.entry && writerIndex < job.entry->pieces.size() &&
                    job.entry->pieces[writerIndex].get() == job.piece);
    }
    if (wakeWriter) {
      lock.unlock();
      writerCv.notify_one();
      lock.lock();
    }
  }
}

// Called with the lock held after queueing a job: a sleeping thread is woken only when more work
// waits than the running ones will soon get to, so a run of tiny files does not wake a thread per
// file.
bool ArchiveWriter::Impl::NeedAnotherWorker() const {
  return busyWorkers < workers.size() && queuedBytes > busyWorkers * zipwrite::kQueuedBytesPerBusyWorker;
}

// Hands the small files gathered so far to the compression threads, and a writer that waits for
// an entry to their entries: before, it could only have written a header and waited again.
void ArchiveWriter::Impl::SubmitSmallFiles() {
  if (smallFiles.jobs.empty()) return;
  bool wakeWorker, wakeWriter;
  {
    std::lock_guard<std::mutex> lock(m);
    queuedBytes += smallFiles.charge;
    jobs.push_back(std::move(smallFiles));
    wakeWorker = NeedAnotherWorker();
    wakeWriter = writerWaiting && writerEntry == nullptr;
  }
  smallFiles = Batch();
  if (wakeWorker) workCv.notify_one();
  if (wakeWriter) writerCv.notify_one();
}

void ArchiveWriter::Impl::Enqueue(std::unique_ptr<PendingEntry> entry) {
  if (entry->wholeInOnePiece) {
    // A small file waits in the batch; its entry is queued for the writer at once, in order, and
    // the writer is woken when the batch is handed over, not for every file.
    Piece* piece = entry->pieces.front().get();
    smallFiles.jobs.push_back({entry.get(), piece});
    smallFiles.charge += piece->charge;
    {
      std::lock_guard<std::mutex> lock(m);
      entries.push_back(std::move(entry));
    }
    if (smallFiles.jobs.size() >= zipwrite::kBatchEntries || smallFiles.charge >= zipwrite::kBatchBytes)
      SubmitSmallFiles();
    return;
  }
  SubmitSmallFiles();
  bool wakeWorker, wakeWriter;
  {
    std::lock_guard<std::mutex> lock(m);
    for (auto& piece : entry->pieces) {
      jobs.push_back({{{entry.get(), piece.get()}}, piece->charge});
      queuedBytes += piece->charge;
    }
    entries.push_back(std::move(entry));
    wakeWorker = NeedAnotherWorker();
    wakeWriter = writerWaiting && writerEntry == nullptr;
  }
  if (wakeWorker) workCv.notify_one();
  if (wakeWriter) writerCv.notify_one();
}

void ArchiveWriter::Impl::AddPiece(PendingEntry& entry, std::unique_ptr<Piece> piece) {
  bool wakeWorker;
  {
    std::lock_guard<std::mutex> lock(m);
    jobs.push_back({{{&entry, piece.get()}}, piece->charge});
    queuedBytes += piece->charge;
    entry.pieces.push_back(std::move(piece));
    wakeWorker = NeedAnotherWorker();
  }
  if (wakeWorker) workCv.notify_one();
}

void ArchiveWriter::Impl::EndInput(PendingEntry& entry, bool readFailed) {
  bool wakeWriter;
  {
    std::lock_guard<std::mutex> lock(m);
    entry.inputComplete = true;
    entry.readFailed = readFailed;
    wakeWriter = writerWaiting && writerEntry == &entry;
  }
  if (wakeWriter) writerCv.notify_one();
}

}  // namespace zel
