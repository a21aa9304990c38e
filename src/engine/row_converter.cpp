#include "engine/row_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/sample_convert.h"

namespace trelvi {

namespace {

// ---------------------------------------------------------------------------
// Depth and byte order: one sample at a time, the same for every channel.

template <class T>
T Swap(T v) {
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>((v >> 8) | (v << 8));
  } else if constexpr (sizeof(T) == 4) {
    if constexpr (std::is_floating_point_v<T>) {
      return std::bit_cast<T>(
          __builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    } else {
      return __builtin_bswap32(v);
    }
  } else {
    return v;
  }
}

template <class T, bool Swapped>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (Swapped) v = Swap(v);
  return v;
}

template <class T, bool Swapped>
void Store(std::uint8_t* p, T v) {
  if constexpr (Swapped) v = Swap(v);
  std::memcpy(p, &v, sizeof v);
}

template <class S, class D>
D ConvertSample(S v) {
  if constexpr (std::is_same_v<S, D>) {
    return v;
  } else if constexpr (std::is_same_v<S, std::uint8_t>) {
    if constexpr (std::is_same_v<D, std::uint16_t>)
      return ByteToWord(v);
    else
      return ByteToFloat(v);
  } else if constexpr (std::is_same_v<S, std::uint16_t>) {
    if constexpr (std::is_same_v<D, std::uint8_t>)
      return WordToByte(v);
    else
      return WordToFloat(v);
  } else {
    if constexpr (std::is_same_v<D, std::uint8_t>)
      return FloatToByte(v);
    else
      return FloatToWord(v);
  }
}

using SampleFn = void (*)(const std::uint8_t* src, std::uint8_t* dst,
                          std::size_t samples);

template <class S, class D, bool SwapIn, bool SwapOut>
void ConvertSamples(const std::uint8_t* src, std::uint8_t* dst,
                    std::size_t samples) {
  for (std::size_t i = 0; i < samples; ++i)
    Store<D, SwapOut>(
        dst + i * sizeof(D),
        ConvertSample<S, D>(Load<S, SwapIn>(src + i * sizeof(S))));
}

template <class S, class D>
SampleFn SampleStep(bool swapIn, bool swapOut) {
  if (swapIn)
    return swapOut ? ConvertSamples<S, D, true, true>
                   : ConvertSamples<S, D, true, false>;
  return swapOut ? ConvertSamples<S, D, false, true>
                 : ConvertSamples<S, D, false, false>;
}

template <class S>
SampleFn SampleStepTo(SampleType to, bool swapIn, bool swapOut) {
  switch (to) {
    case SampleType::U8:
      return SampleStep<S, std::uint8_t>(swapIn, swapOut);
    case SampleType::U16:
      return SampleStep<S, std::uint16_t>(swapIn, swapOut);
    case SampleType::F32:
      break;
  }
  return SampleStep<S, float>(swapIn, swapOut);
}

SampleFn ChooseSampleStep(SampleType from, SampleType to, bool swapIn,
                          bool swapOut) {
  switch (from) {
    case SampleType::U8:
      return SampleStepTo<std::uint8_t>(to, swapIn, swapOut);
    case SampleType::U16:
      return SampleStepTo<std::uint16_t>(to, swapIn, swapOut);
    case SampleType::F32:
      break;
  }
  return SampleStepTo<float>(to, swapIn, swapOut);
}

// ---------------------------------------------------------------------------
// Channels: whole samples moved, in one sample type.

constexpr unsigned kMaxChannels = 5;

struct ChannelMap {
  unsigned FromChannels = 0, ToChannels = 0;
  // The source channel of each destination channel; kOpaque for an alpha
  // the source does not have.
  unsigned Source[kMaxChannels] = {};
};
constexpr unsigned kOpaque = 255;

using MapFn = void (*)(const std::uint8_t* src, std::uint8_t* dst,
                       std::size_t pixels, const ChannelMap& map);

template <class T>
constexpr T OpaqueValue() {
  if constexpr (std::is_floating_point_v<T>)
    return T{1};
  else
    return static_cast<T>(~T{0});
}

// Samples are moved through memcpy, so that nothing depends on where in a
// buffer a row starts (a crop's first column, say).
template <class T>
void Move(const std::uint8_t* in, unsigned from, std::uint8_t* out,
          unsigned to) {
  std::memcpy(out + to * sizeof(T), in + from * sizeof(T), sizeof(T));
}

template <class T>
void PutOpaque(std::uint8_t* out, unsigned to) {
  Store<T, false>(out + to * sizeof(T), OpaqueValue<T>());
}

// Any map, one channel at a time.
template <class T>
void MapChannels(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                 const ChannelMap& map) {
  const unsigned inCh = map.FromChannels, outCh = map.ToChannels;
  for (std::size_t x = 0; x < pixels;
       ++x, src += inCh * sizeof(T), dst += outCh * sizeof(T))
    for (unsigned c = 0; c < outCh; ++c) {
      if (map.Source[c] == kOpaque)
        PutOpaque<T>(dst, c);
      else
        Move<T>(src, map.Source[c], dst, c);
    }
}

// The common ones, with their channel counts known to the compiler: RGB
// to RGBA (KRO outputs) and RGBA to RGB (TIFF, RAW and PSD outputs of
// images with alpha).
template <class T>
void AddAlpha3(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
               const ChannelMap&) {
  for (std::size_t x = 0; x < pixels;
       ++x, src += 3 * sizeof(T), dst += 4 * sizeof(T)) {
    std::memcpy(dst, src, 3 * sizeof(T));
    PutOpaque<T>(dst, 3);
  }
}

template <class T>
void DropAlpha4(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                const ChannelMap&) {
  for (std::size_t x = 0; x < pixels;
       ++x, src += 4 * sizeof(T), dst += 3 * sizeof(T))
    std::memcpy(dst, src, 3 * sizeof(T));
}

template <class T>
MapFn ChooseMapFor(const ChannelMap& map) {
  const bool keepsColours =
      map.Source[0] == 0 && map.Source[1] == 1 && map.Source[2] == 2;
  if (map.FromChannels == 3 && map.ToChannels == 4 && keepsColours &&
      map.Source[3] == kOpaque)
    return AddAlpha3<T>;
  if (map.FromChannels == 4 && map.ToChannels == 3 && keepsColours)
    return DropAlpha4<T>;
  return MapChannels<T>;
}

MapFn ChooseMap(SampleType type, const ChannelMap& map) {
  switch (type) {
    case SampleType::U8:
      return ChooseMapFor<std::uint8_t>(map);
    case SampleType::U16:
      return ChooseMapFor<std::uint16_t>(map);
    case SampleType::F32:
      break;
  }
  return ChooseMapFor<float>(map);
}

// Where each channel of `to` comes from in `from`; false when the colour
// models do not convert.
bool MapBetween(const PixelFormat& from, const PixelFormat& to,
                ChannelMap& map) {
  map.FromChannels = from.Channels();
  map.ToChannels = to.Channels();
  const unsigned colours = to.ColorChannels();
  if (from.Model == to.Model) {
    for (unsigned c = 0; c < colours; ++c) map.Source[c] = c;
  } else if (from.Model == ColorModel::Grey && to.Model == ColorModel::Rgb) {
    for (unsigned c = 0; c < colours; ++c) map.Source[c] = 0;
  } else {
    return false;
  }
  if (to.Alpha)
    map.Source[colours] = from.Alpha ? from.ColorChannels() : kOpaque;
  return true;
}

bool IsIdentity(const ChannelMap& map) {
  if (map.FromChannels != map.ToChannels) return false;
  for (unsigned c = 0; c < map.ToChannels; ++c)
    if (map.Source[c] != c) return false;
  return true;
}

// Pixels converted per step when both stages run, through a buffer on the
// stack: small enough for any thread's stack, large enough that the loops
// run long.
constexpr std::size_t kChunkPixels = 1024;

}  // namespace

struct RowConverter::Plan {
  SampleFn Samples = nullptr;  // null: the samples stay as they are
  MapFn Map = nullptr;         // null: the channels stay as they are
  ChannelMap Channels;
  // The channels are moved before the samples change when that moves
  // fewer of them (alpha dropped), after otherwise.
  bool MapFirst = false;
  unsigned FromPixelBytes = 0, ToPixelBytes = 0;
  // The pixel between the two steps.
  unsigned MiddlePixelBytes = 0;
  SampleType MapType = SampleType::U8;
};

ByteOrder BigEndianOrder() {
  return std::endian::native == std::endian::big ? ByteOrder::Native
                                                 : ByteOrder::Swapped;
}
ByteOrder LittleEndianOrder() {
  return std::endian::native == std::endian::little ? ByteOrder::Native
                                                    : ByteOrder::Swapped;
}

std::optional<RowConverter> RowConverter::Between(const PixelFormat& from,
                                                  const PixelFormat& to,
                                                  ByteOrder fromOrder,
                                                  ByteOrder toOrder) {
  auto plan = std::make_unique<Plan>();
  if (!MapBetween(from, to, plan->Channels)) return std::nullopt;
  // One-byte samples have no byte order.
  const bool swapIn =
      fromOrder == ByteOrder::Swapped && from.Sample != SampleType::U8;
  const bool swapOut =
      toOrder == ByteOrder::Swapped && to.Sample != SampleType::U8;
  if (from.Sample != to.Sample || swapIn || swapOut)
    plan->Samples = ChooseSampleStep(from.Sample, to.Sample, swapIn, swapOut);
  plan->MapFirst = plan->Channels.ToChannels < plan->Channels.FromChannels;
  // Moving whole samples does not care for their byte order, but an
  // opaque alpha is written in the machine's order: the map then runs
  // before the samples are swapped, or after they are.
  plan->MapType = plan->MapFirst ? from.Sample : to.Sample;
  if (!IsIdentity(plan->Channels))
    plan->Map = ChooseMap(plan->MapType, plan->Channels);
  plan->FromPixelBytes = from.PixelBytes();
  plan->ToPixelBytes = to.PixelBytes();
  plan->MiddlePixelBytes = plan->MapFirst ? to.Channels() * from.SampleBytes()
                                          : from.Channels() * to.SampleBytes();
  return RowConverter(from, to, std::move(plan));
}

RowConverter::RowConverter(const PixelFormat& from, const PixelFormat& to,
                           std::unique_ptr<Plan> plan)
    : from_(from), to_(to), plan_(std::move(plan)) {}

RowConverter::RowConverter(RowConverter&&) noexcept = default;
RowConverter& RowConverter::operator=(RowConverter&&) noexcept = default;
RowConverter::~RowConverter() = default;

bool RowConverter::IsCopy() const { return !plan_->Samples && !plan_->Map; }

void RowConverter::Convert(const std::uint8_t* src, std::uint8_t* dst,
                           std::size_t pixels) const {
  const Plan& p = *plan_;
  if (pixels == 0) return;
  if (!p.Samples && !p.Map) {
    if (src != dst) std::memmove(dst, src, pixels * p.FromPixelBytes);
    return;
  }
  const unsigned inCh = p.Channels.FromChannels;
  const unsigned outCh = p.Channels.ToChannels;
  if (!p.Map) {
    p.Samples(src, dst, pixels * inCh);
    return;
  }
  if (!p.Samples) {
    p.Map(src, dst, pixels, p.Channels);
    return;
  }
  // Both steps, a chunk at a time through the stack.
  alignas(16) std::uint8_t middle[kChunkPixels * kMaxChannels * 4];
  for (std::size_t done = 0; done < pixels; done += kChunkPixels) {
    const std::size_t n = std::min(kChunkPixels, pixels - done);
    const std::uint8_t* in = src + done * p.FromPixelBytes;
    std::uint8_t* out = dst + done * p.ToPixelBytes;
    if (p.MapFirst) {
      p.Map(in, middle, n, p.Channels);
      p.Samples(middle, out, n * outCh);
    } else {
      p.Samples(in, middle, n * inCh);
      p.Map(middle, out, n, p.Channels);
    }
  }
}

}  // namespace trelvi
