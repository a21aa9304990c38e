#include "engine/row_converter.h"

#include <lcms2.h>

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
  // CMYK to RGB: the Little CMS transform, null for the rule without a
  // profile.
  cmsHTRANSFORM Ink = nullptr;
};
constexpr unsigned kOpaque = 255;
// The colours of the destination are made from ink (CMYK to RGB).
constexpr unsigned kInk = 254;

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

// CMYK to RGB without a profile: (max - ink) x (max - black) / max,
// rounded, per colour; the alpha, when the destination has one, as the map
// says. Exact in integers: the product of two 16-bit numbers fits 64 bits.
template <class T>
T InkToLight(T ink, T black) {
  if constexpr (std::is_floating_point_v<T>) {
    return (T{1} - ink) * (T{1} - black);
  } else {
    constexpr std::uint64_t kMax = static_cast<T>(~T{0});
    const std::uint64_t product =
        (kMax - ink) * static_cast<std::uint64_t>(kMax - black);
    return static_cast<T>((product + kMax / 2) / kMax);
  }
}

template <class T>
void InkToRgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
              const ChannelMap& map) {
  const unsigned inCh = map.FromChannels, outCh = map.ToChannels;
  for (std::size_t x = 0; x < pixels;
       ++x, src += inCh * sizeof(T), dst += outCh * sizeof(T)) {
    const T k = Load<T, false>(src + 3 * sizeof(T));
    for (unsigned c = 0; c < 3; ++c)
      Store<T, false>(dst + c * sizeof(T),
                      InkToLight<T>(Load<T, false>(src + c * sizeof(T)), k));
    if (outCh == 4) {
      if (map.Source[3] == kOpaque)
        PutOpaque<T>(dst, 3);
      else
        Move<T>(src, map.Source[3], dst, 3);
    }
  }
}

// Through the profile: Little CMS converts the colours and copies an alpha
// both sides have; an alpha only the destination has is made opaque.
template <class T>
void InkToRgbProfiled(const std::uint8_t* src, std::uint8_t* dst,
                      std::size_t pixels, const ChannelMap& map) {
  cmsDoTransform(map.Ink, src, dst, static_cast<cmsUInt32Number>(pixels));
  if (map.ToChannels == 4 && map.Source[3] == kOpaque)
    for (std::size_t x = 0; x < pixels; ++x)
      PutOpaque<T>(dst + x * 4 * sizeof(T), 3);
}

template <class T>
MapFn ChooseMapFor(const ChannelMap& map) {
  if (map.FromChannels >= 4 && map.Source[0] == kInk)
    return map.Ink ? InkToRgbProfiled<T> : InkToRgb<T>;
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
  } else if (from.Model == ColorModel::Cmyk && to.Model == ColorModel::Rgb) {
    for (unsigned c = 0; c < colours; ++c) map.Source[c] = kInk;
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

  ~Plan() {
    if (Channels.Ink) cmsDeleteTransform(Channels.Ink);
  }
};

namespace {

// The Little CMS pixel type of CMYK or RGB samples of one type, with an
// extra (alpha) channel or not.
cmsUInt32Number LcmsType(const PixelFormat& f) {
  const cmsUInt32Number bytes = f.Sample == SampleType::U8    ? 1
                                : f.Sample == SampleType::U16 ? 2
                                                              : 4;
  cmsUInt32Number type = f.Model == ColorModel::Cmyk
                             ? (COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4))
                             : (COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3));
  type |= BYTES_SH(bytes == 4 ? 0 : bytes);
  if (bytes == 4) type |= FLOAT_SH(1) | BYTES_SH(4);
  if (f.Alpha) type |= EXTRA_SH(1);
  return type;
}

// The transform from a CMYK profile to sRGB for pixels of `from` into the
// same sample type; null when the profile is no CMYK profile it reads.
cmsHTRANSFORM InkTransform(const PixelFormat& from, const PixelFormat& to,
                           std::span<const std::uint8_t> profile) {
  // Little CMS counts float ink in percent; no reader delivers float CMYK.
  if (profile.empty() || from.Sample == SampleType::F32) return nullptr;
  cmsHPROFILE in = cmsOpenProfileFromMem(
      profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (!in) return nullptr;
  cmsHTRANSFORM transform = nullptr;
  if (cmsGetColorSpace(in) == cmsSigCmykData) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    PixelFormat out = to;
    out.Sample = from.Sample;
    // No cache: a converter may be used from several threads at once.
    cmsUInt32Number flags = cmsFLAGS_NOCACHE;
    if (from.Alpha && out.Alpha) flags |= cmsFLAGS_COPY_ALPHA;
    if (srgb)
      transform = cmsCreateTransform(in, LcmsType(from), srgb, LcmsType(out),
                                     INTENT_PERCEPTUAL, flags);
    if (srgb) cmsCloseProfile(srgb);
  }
  cmsCloseProfile(in);
  return transform;
}

}  // namespace

ByteOrder BigEndianOrder() {
  return std::endian::native == std::endian::big ? ByteOrder::Native
                                                 : ByteOrder::Swapped;
}
ByteOrder LittleEndianOrder() {
  return std::endian::native == std::endian::little ? ByteOrder::Native
                                                    : ByteOrder::Swapped;
}

bool RowConverter::ConvertsInk(const PixelFormat& from, const PixelFormat& to) {
  return from.Model == ColorModel::Cmyk && to.Model == ColorModel::Rgb;
}

bool RowConverter::UsesProfile() const {
  return plan_->Channels.Ink != nullptr;
}

std::optional<RowConverter> RowConverter::Between(
    const PixelFormat& from, const PixelFormat& to,
    std::span<const std::uint8_t> cmykProfile) {
  if (!ConvertsInk(from, to) || cmykProfile.empty()) return Between(from, to);
  cmsHTRANSFORM ink = InkTransform(from, to, cmykProfile);
  std::optional<RowConverter> converter = Between(from, to);
  if (!converter || !ink) {
    if (ink) cmsDeleteTransform(ink);
    return converter;
  }
  converter->plan_->Channels.Ink = ink;
  converter->plan_->Map =
      ChooseMap(converter->plan_->MapType, converter->plan_->Channels);
  return converter;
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
  // Ink is worked out on samples in the machine's order.
  if (ConvertsInk(from, to) && swapIn) return std::nullopt;
  if (from.Sample != to.Sample || swapIn || swapOut)
    plan->Samples = ChooseSampleStep(from.Sample, to.Sample, swapIn, swapOut);
  // Ink becomes light in the source's own samples, before any change of
  // depth, so that an 8-bit result equals the 8-bit rule.
  plan->MapFirst = plan->Channels.ToChannels < plan->Channels.FromChannels ||
                   ConvertsInk(from, to);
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
