#pragma once

// Rows gathered into bands that are compressed on several threads and
// handed back in their order: what the JPEG writer (bands between restart
// markers) and the PNG writer (zlib blocks) share. Band boundaries depend
// on the image alone, never on the number of threads, so the bytes a
// format makes of its bands are the same on one thread or on many.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace trelvi {

// How many threads a compressed output may use; 1 writes on the caller's
// thread alone. Defaults to the number of processors.
void SetCompressionThreads(int threads);
int CompressionThreads();

class OrderedBands {
 public:
  struct Band {
    std::uint64_t Index = 0;     // 0 for the first band
    std::uint32_t FirstRow = 0;  // the image row of Row(0)
    std::uint32_t Rows = 0;      // image rows in the band
    bool Last = false;           // the image's last band
    // The last ContextRows rows of the band before, then the band's own
    // rows, rowBytes each.
    std::uint32_t ContextRows = 0;
    // Each row is Lead zero bytes (a format's own bytes before a row, as
    // PNG's filter byte) and then RowBytes of pixels: Stride bytes apart.
    std::vector<std::uint8_t> Pixels;
    // What the encoder made of the band, and a number it computed along
    // (a checksum); both reused from band to band.
    std::vector<std::uint8_t> Encoded;
    std::uint32_t Check = 0;
    std::size_t RowBytes = 0;
    std::size_t Lead = 0;
    std::size_t Stride = 0;

    // Row i of the band's pixels; -1 is the row before it (with
    // ContextRows > 0).
    const std::uint8_t* Row(std::int64_t i) const {
      return Pixels.data() + Lead +
             static_cast<std::int64_t>(Stride) *
                 (static_cast<std::int64_t>(ContextRows) + i);
    }
  };

  // Compresses bands; one is made for each band in flight at a time, and
  // is used by one thread at a time.
  class Encoder {
   public:
    virtual ~Encoder() = default;
    // Fills band.Encoded (and Check) from the band's rows; false on failure.
    virtual bool Encode(Band& band) = 0;
  };
  using EncoderFactory = std::function<std::unique_ptr<Encoder>()>;
  // Takes each encoded band, in order, on the thread that adds rows (or
  // finishes); false stops the output.
  using Sink = std::function<bool(const Band&)>;

  // bandRows rows per band (the last may have fewer), of rowBytes each
  // behind rowLead zero bytes; contextRows (at most bandRows) rows of the
  // band before are copied in front of each band. Null when the first
  // band's memory cannot be had.
  static std::unique_ptr<OrderedBands> Create(
      std::size_t rowBytes, std::uint32_t height, std::uint32_t bandRows,
      std::uint32_t contextRows, int threads, EncoderFactory makeEncoder,
      Sink sink, std::size_t rowLead = 0);
  ~OrderedBands();
  OrderedBands(const OrderedBands&) = delete;
  OrderedBands& operator=(const OrderedBands&) = delete;

  // Copies the next image row into its band, unless it was put in place
  // already (NextRow); a full band goes to a thread. False once anything
  // failed.
  bool AddRow(const std::uint8_t* row);
  // Where the next row lies in its band, for a caller that fills it there
  // before AddRow; null once anything failed.
  std::uint8_t* NextRow();
  // Waits for every band and sinks the rest; false when anything failed or
  // rows are missing.
  bool Finish();

 private:
  struct Slot;
  OrderedBands(std::size_t rowBytes, std::size_t rowLead, std::uint32_t height,
               std::uint32_t bandRows, std::uint32_t contextRows, int threads,
               EncoderFactory makeEncoder, Sink sink);
  bool StartBand();
  void SubmitBand();
  void EncodeSlot(Slot& slot);
  // Sinks the bands that are ready in order; with wait, waits for the
  // oldest one first.
  void SinkReady(std::unique_lock<std::mutex>& lock, bool wait);
  std::unique_ptr<Encoder> TakeEncoder();

  std::size_t rowBytes_, rowLead_, stride_;
  std::uint32_t height_, bandRows_, contextRows_;
  int threads_;
  EncoderFactory makeEncoder_;
  Sink sink_;

  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<Encoder>> idleEncoders_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t started_ = 0;  // bands begun
  std::uint64_t sunk_ = 0;     // bands handed to the sink
  Slot* filling_ = nullptr;    // the band taking rows
  std::uint32_t rowsAdded_ = 0;
  bool failed_ = false;
};

}  // namespace trelvi
