#include "engine/pyramid/row_halving.h"

#include <cstring>
#include <type_traits>

namespace trelvi {

namespace {

// Samples are read and written through memcpy for the wider types, so that
// nothing hangs on a row's alignment; the compiler makes plain loads of it.
template <class T>
T Load(const std::uint8_t* p, std::uint64_t i) {
  if constexpr (sizeof(T) == 1) {
    return p[i];
  } else {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof v);
    return v;
  }
}

template <class T>
void Store(std::uint8_t* p, std::uint64_t i, T v) {
  if constexpr (sizeof(T) == 1)
    p[i] = v;
  else
    std::memcpy(p + i * sizeof(T), &v, sizeof v);
}

template <class T>
T MeanOfFour(T a, T b, T c, T d) {
  if constexpr (std::is_floating_point_v<T>)
    return (a + b + c + d) * 0.25f;
  else
    return static_cast<T>((std::uint32_t{a} + std::uint32_t{b} + c + d + 2) >>
                          2);
}

template <class T>
T MeanOfTwo(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return (a + b) * 0.5f;
  else
    return static_cast<T>((std::uint32_t{a} + b + 1) >> 1);
}

// Per channel count, so that the compiler sees fixed strides.
template <class T, int C>
void HalveTwoRows(const std::uint8_t* a, const std::uint8_t* b,
                  std::uint8_t* out, std::uint64_t width) {
  const std::uint64_t pairs = width / 2;
  for (std::uint64_t x = 0; x < pairs; ++x)
    for (int c = 0; c < C; ++c) {
      const std::uint64_t i = 2 * C * x + c;
      Store<T>(out, C * x + c,
               MeanOfFour<T>(Load<T>(a, i), Load<T>(a, i + C), Load<T>(b, i),
                             Load<T>(b, i + C)));
    }
  if (width & 1)
    for (int c = 0; c < C; ++c) {
      const std::uint64_t i = 2 * C * pairs + c;
      Store<T>(out, C * pairs + c, MeanOfTwo<T>(Load<T>(a, i), Load<T>(b, i)));
    }
}

template <class T, int C>
void HalveOneRow(const std::uint8_t* a, std::uint8_t* out,
                 std::uint64_t width) {
  const std::uint64_t pairs = width / 2;
  for (std::uint64_t x = 0; x < pairs; ++x)
    for (int c = 0; c < C; ++c) {
      const std::uint64_t i = 2 * C * x + c;
      Store<T>(out, C * x + c, MeanOfTwo<T>(Load<T>(a, i), Load<T>(a, i + C)));
    }
  if (width & 1)
    for (int c = 0; c < C; ++c)
      Store<T>(out, C * pairs + c, Load<T>(a, 2 * C * pairs + c));
}

template <class T, int C>
void Halve(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
           std::uint64_t width) {
  if (b)
    HalveTwoRows<T, C>(a, b, out, width);
  else
    HalveOneRow<T, C>(a, out, width);
}

template <class T>
RowHalver HalverOf(unsigned channels) {
  switch (channels) {
    case 1:
      return Halve<T, 1>;
    case 2:
      return Halve<T, 2>;
    case 3:
      return Halve<T, 3>;
    case 4:
      return Halve<T, 4>;
    default:
      return Halve<T, 5>;
  }
}

}  // namespace

RowHalver HalverFor(const PixelFormat& format) {
  switch (format.Sample) {
    case SampleType::U8:
      return HalverOf<std::uint8_t>(format.Channels());
    case SampleType::U16:
      return HalverOf<std::uint16_t>(format.Channels());
    case SampleType::F32:
      break;
  }
  return HalverOf<float>(format.Channels());
}

}  // namespace trelvi
