/*
 * Compresses single-row strips on worker threads and writes them to the file in submission order.
 * Submit copies a row into the next slot of a ring and marks it Queued. A worker takes any Queued
 * slot and compresses it, either with an LzwEncoder or by writing it to a one-row in-memory TIFF
 * and keeping the captured bytes, then marks it Done or Failed. WriteReady, called from Submit and
 * Finish, writes the slots in ring order with TIFFWriteRawStrip and frees them. mutex_ guards
 * every slot state and both counters, and only the threads calling Submit and Finish touch the
 * output handle.
 */
#include "engine/formats/tiff/strip_writer.h"

#include <tiffio.h>

#include <cstring>

#include "engine/formats/tiff/lzw_encoder.h"
#include "engine/formats/tiff/tiff_access.h"

namespace trelvi {

// A slot goes Free, Queued, Working, then Done or Failed, and back to Free once WriteReady has
// handled it.
struct ParallelStripWriter::Slot {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> packed;
  std::uint32_t row = 0;
  enum State { Free, Queued, Working, Done, Failed } state = Free;
};

// In a usable worker, scratch or lzw is set, depending on the codec.
struct ParallelStripWriter::Worker {
  TiffCapture capture;
  TIFF* scratch = nullptr;
  // LZW without a predictor: our encoder, which writes libtiff's bytes
  // several times faster; the scratch TIFF is then not needed.
  std::unique_ptr<LzwEncoder> lzw;
  ~Worker() {
    if (scratch) TIFFClose(scratch);
  }
};

std::unique_ptr<ParallelStripWriter> ParallelStripWriter::Create(TIFF* out,
                                                                 int threads) {
  std::uint32_t rps = 0;
  std::uint16_t planar = 0;
  TIFFGetFieldDefaulted(out, TIFFTAG_ROWSPERSTRIP, &rps);
  TIFFGetFieldDefaulted(out, TIFFTAG_PLANARCONFIG, &planar);
  // Only one row per strip, contiguous samples and a stripped file can be handled, and fewer than
  // two threads are not worth the workers.
  if (threads < 2 || rps != 1 || planar != PLANARCONFIG_CONTIG ||
      TIFFIsTiled(out))
    return nullptr;
  const tmsize_t rowBytes = TIFFScanlineSize(out);
  if (rowBytes <= 0) return nullptr;
  std::unique_ptr<ParallelStripWriter> writer(new ParallelStripWriter(
      out, static_cast<std::size_t>(rowBytes), threads));
  // If a worker's scratch TIFF failed to open, the constructor started no threads, so destroying
  // the writer here joins nothing.
  for (const auto& w : writer->workers_)
    if (!w->scratch && !w->lzw) return nullptr;
  return writer;
}

ParallelStripWriter::ParallelStripWriter(TIFF* out, std::size_t rowBytes,
                                         int threads)
    : out_(out), rowBytes_(rowBytes) {
  std::uint32_t width = 0;
  std::uint16_t bits = 0, spp = 0, compression = 0, photometric = 0,
                sampleFormat = SAMPLEFORMAT_UINT;
  TIFFGetField(out, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(out, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(out, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(out, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(out, TIFFTAG_PHOTOMETRIC, &photometric);
  // The floating-point predictor needs to know the samples are floats.
  TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  std::uint16_t predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
  const bool predicts = compression == COMPRESSION_LZW ||
                        compression == COMPRESSION_ADOBE_DEFLATE ||
                        compression == COMPRESSION_DEFLATE ||
                        compression == COMPRESSION_ZSTD;
  if (predicts) TIFFGetFieldDefaulted(out, TIFFTAG_PREDICTOR, &predictor);
  if (compression == COMPRESSION_LZW)
    TIFFGetFieldDefaulted(out, TIFFTAG_FILLORDER, &fillOrder);
  // The codec's level, so that each strip is packed as the output's own
  // codec would pack it.
  int zipLevel = 0, zstdLevel = 0;
  if (compression == COMPRESSION_ADOBE_DEFLATE ||
      compression == COMPRESSION_DEFLATE)
    TIFFGetField(out, TIFFTAG_ZIPQUALITY, &zipLevel);
  if (compression == COMPRESSION_ZSTD)
    TIFFGetField(out, TIFFTAG_ZSTD_LEVEL, &zstdLevel);
  // The own encoder is used only for the case its bytes match: no predictor, MSB-first fill order
  // and an unswapped file.
  const bool ownLzw = compression == COMPRESSION_LZW &&
                      predictor == PREDICTOR_NONE &&
                      fillOrder == FILLORDER_MSB2LSB && !TIFFIsByteSwapped(out);

  for (int i = 0; i < threads; ++i) {
    auto w = std::make_unique<Worker>();
    if (ownLzw) {
      w->lzw = std::make_unique<LzwEncoder>();
      workers_.push_back(std::move(w));
      continue;
    }
    w->scratch = OpenCaptureTiff(w->capture);
    if (w->scratch) {
      // The scratch copies the output's tags with a single row, so writing its strip 0 yields one
      // output strip's bytes.
      TIFFSetField(w->scratch, TIFFTAG_IMAGEWIDTH, width);
      TIFFSetField(w->scratch, TIFFTAG_IMAGELENGTH, 1);
      TIFFSetField(w->scratch, TIFFTAG_BITSPERSAMPLE, bits);
      TIFFSetField(w->scratch, TIFFTAG_SAMPLESPERPIXEL, spp);
      TIFFSetField(w->scratch, TIFFTAG_ROWSPERSTRIP, 1);
      TIFFSetField(w->scratch, TIFFTAG_COMPRESSION, compression);
      TIFFSetField(w->scratch, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(w->scratch, TIFFTAG_PHOTOMETRIC, photometric);
      TIFFSetField(w->scratch, TIFFTAG_SAMPLEFORMAT, sampleFormat);
      if (predictor != PREDICTOR_NONE)
        TIFFSetField(w->scratch, TIFFTAG_PREDICTOR, predictor);
      if (zipLevel != 0) TIFFSetField(w->scratch, TIFFTAG_ZIPQUALITY, zipLevel);
      if (zstdLevel != 0)
        TIFFSetField(w->scratch, TIFFTAG_ZSTD_LEVEL, zstdLevel);
    }
    workers_.push_back(std::move(w));
  }
  // Enough rows in flight to keep every worker busy while the caller reads.
  const std::size_t slots = static_cast<std::size_t>(threads) * 4;
  for (std::size_t i = 0; i < slots; ++i) {
    auto s = std::make_unique<Slot>();
    s->raw.resize(rowBytes_);
    slots_.push_back(std::move(s));
  }
  for (auto& w : workers_) {
    if (!w->scratch && !w->lzw) return;
  }
  for (auto& w : workers_)
    threads_.emplace_back([this, worker = w.get()] { WorkerLoop(*worker); });
}

ParallelStripWriter::~ParallelStripWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void ParallelStripWriter::WorkerLoop(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot* slot = nullptr;
    // A stop ends the wait even when slots are still Queued, so Finish must drain them before the
    // writer is destroyed.
    work_.wait(lock, [&] {
      if (stop_) return true;
      for (auto& s : slots_)
        if (s->state == Slot::Queued) {
          slot = s.get();
          return true;
        }
      return false;
    });
    if (!slot) return;
    // Marking the slot Working keeps other workers off it while it is compressed outside the lock.
    slot->state = Slot::Working;
    lock.unlock();

    bool ok = true;
    if (worker.lzw) {
      worker.lzw->Encode(slot->raw.data(), rowBytes_, slot->packed);
    } else {
      // The capture is cleared so that it holds only the bytes of this strip's write.
      worker.capture.bytes.clear();
      const tmsize_t n =
          TIFFWriteEncodedStrip(worker.scratch, 0, slot->raw.data(),
                                static_cast<tmsize_t>(rowBytes_));
      ok = n >= 0;
      // The swap hands the bytes to the slot and gives the capture the slot's old buffer to reuse.
      if (ok) slot->packed.swap(worker.capture.bytes);
    }

    lock.lock();
    slot->state = ok ? Slot::Done : Slot::Failed;
    done_.notify_all();
  }
}

void ParallelStripWriter::WriteReady(std::unique_lock<std::mutex>& lock,
                                     bool wait) {
  while (written_ < submitted_) {
    // Because at most slots_.size() rows are ever pending, the slot at written_ always holds the
    // oldest unwritten row.
    Slot& slot = *slots_[written_ % slots_.size()];
    if (wait)
      done_.wait(lock, [&] {
        return slot.state == Slot::Done || slot.state == Slot::Failed;
      });
    // Once failed_ is set, Done slots are freed without being written, so the ring still drains
    // but nothing more reaches the file.
    if (slot.state == Slot::Failed) failed_ = true;
    if (slot.state != Slot::Done && slot.state != Slot::Failed) return;
    if (slot.state == Slot::Done && !failed_) {
      // Only this thread touches the output handle.
      lock.unlock();
      const tmsize_t n =
          TIFFWriteRawStrip(out_, slot.row, slot.packed.data(),
                            static_cast<tmsize_t>(slot.packed.size()));
      lock.lock();
      if (n != static_cast<tmsize_t>(slot.packed.size())) failed_ = true;
    }
    slot.state = Slot::Free;
    ++written_;
    wait = false;  // write what is ready, but wait only for the first
  }
}

bool ParallelStripWriter::Submit(std::uint32_t row, const std::uint8_t* data) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Writes whatever is already finished, without blocking.
  WriteReady(lock, false);
  // The ring is full: the oldest row must be written before its slot is reused.
  while (submitted_ - written_ >= slots_.size()) WriteReady(lock, true);
  if (failed_) return false;
  Slot& slot = *slots_[submitted_ % slots_.size()];
  // The slot is Free, so no worker reads it while the row is copied in outside the lock.
  lock.unlock();
  std::memcpy(slot.raw.data(), data, rowBytes_);
  lock.lock();
  slot.row = row;
  slot.state = Slot::Queued;
  ++submitted_;
  // One queued slot wakes one worker.
  work_.notify_one();
  return true;
}

bool ParallelStripWriter::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (written_ < submitted_) WriteReady(lock, true);
  return !failed_;
}

}  // namespace trelvi
