/*
 * Holds the RAW-dimensions dialog as plain data: two text fields with their selections, the bit
 * depth and the file size, from which NumPixel is derived. Each text change goes through SetText,
 * which calls ProposeFrom. When the typed side divides NumPixel, ProposeFrom writes the quotient
 * into the other field through SetText, which proposes back. The view calls Prepare before showing
 * the dialog, forwards edits, keys and radio changes, and closes when SpeedButton1Click returns
 * true or after SpeedButton2Click. Result then gives the outcome.
 */
#include "ui/raw_info_model.h"

#include <algorithm>
#include <limits>

#include "engine/utils.h"

namespace trelvi {

namespace {
// Largest side the dialog accepts or proposes.
constexpr std::int32_t kMaxSide = 150000;
// Sides below this are not used to propose the other side.
constexpr std::int32_t kMinProposingSide = 100;
// Digits a field takes from the keyboard unless a selection is overwritten.
constexpr std::size_t kMaxTypedDigits = 6;
}  // namespace

// Accumulates in 64 bits and stops once the magnitude passes 2^31. So "-2147483648" is returned,
// but "2147483648" fails the final range check. "", "+", "-" and any text with a non-digit give 0.
std::int32_t StrToIntOrZero(const std::string& text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  if (i == text.size()) return 0;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value >
        static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
      return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

void RawInfoModel::Prepare(std::int64_t fileSize, std::uint32_t width,
                           std::uint32_t height, std::uint16_t /*bits*/) {
  state_ = State::Open;
  ImgFileSize = fileSize;
  sizeText_ = FormatGrouped(fileSize);
  NumPixel = GetNumPixel();
  // Only a size that comes from the name replaces the width. Otherwise the width text left by the
  // previous file stays.
  if (width > 0 && height > 0) {
    ImgWidth = width;
    ImgHeight = height;
    SetText(Field::Width, std::to_string(width));
  }
  // The height field is always set to "0" here, and EdWidthChange then proposes it from the width.
  // Example: a 3,000,000-byte file at 8 bits has NumPixel 1,000,000, so width "1000" proposes
  // height "1000".
  ImgHeight = 0;
  SetText(Field::Height, "0");
  EdWidthChange();
}

std::int64_t RawInfoModel::GetNumPixel() const {
  // Integer division drops any trailing bytes that do not make a whole pixel.
  return ImgFileSize / (is8Bit_ ? 3 : 6);
}

const std::string& RawInfoModel::Text(Field field) const {
  return edit(field).Text;
}

void RawInfoModel::SetText(Field field, const std::string& text) {
  Edit& e = edit(field);
  // Returning on unchanged text ends the back-and-forth proposals. Width 1000 sets height 1000,
  // and height's proposal of 1000 for the width then stops here.
  if (e.Text == text) return;
  e.Text = text;
  // The caret goes to the end of the new text, with nothing selected.
  e.SelStart = text.size();
  e.SelLength = 0;
  ProposeFrom(field);
}

void RawInfoModel::SetSelection(Field field, std::size_t start,
                                std::size_t length) {
  Edit& e = edit(field);
  // Start and length are clamped, so the selection never runs past the text.
  e.SelStart = std::min(start, e.Text.size());
  e.SelLength = std::min(length, e.Text.size() - e.SelStart);
}

void RawInfoModel::Set8Bit(bool checked) {
  if (is8Bit_ == checked) return;
  is8Bit_ = checked;
  RB8bitChange();
}

void RawInfoModel::LeaveField(Field field) { ProposeFrom(field); }

void RawInfoModel::EdWidthChange() { ProposeFrom(Field::Width); }

void RawInfoModel::ProposeFrom(Field field) {
  std::int32_t side = StrToIntOrZero(Text(field));
  // Writing kMaxSide back re-enters ProposeFrom through SetText before this call goes on.
  if (side > kMaxSide) {
    side = kMaxSide;
    SetText(field, std::to_string(kMaxSide));
  }
  // The short-circuit keeps 0 and negative sides away from the modulo. Example: NumPixel 1,000,000
  // and width 800 propose height 1250, while width 64 proposes nothing.
  if (side >= kMinProposingSide && NumPixel % side == 0) {
    const std::int64_t other = NumPixel / side;
    // A quotient of kMaxSide or more is not proposed.
    if (other < kMaxSide)
      SetText(field == Field::Width ? Field::Height : Field::Width,
              std::to_string(other));
  }
}

void RawInfoModel::edWidthEnter() {
  SetSelection(Field::Width, 0, width_.Text.size());
}

bool RawInfoModel::edWidthKeyDown(Field field, int key) const {
  switch (key) {
    case vk::Back:
    case vk::Tab:
    case vk::End:
    case vk::Home:
    case vk::Left:
    case vk::Right:
    case vk::Delete:
      return true;
    default:
      break;
  }
  // Codes 48–57 and 96–105 are the digits.
  const bool digit = (key >= vk::Digit0 && key <= vk::Digit0 + 9) ||
                     (key >= vk::Numpad0 && key <= vk::Numpad0 + 9);
  if (!digit) return false;
  const Edit& e = edit(field);
  // Digits pass while the text has fewer than 6 characters, or when a selection will be
  // overwritten. Up, Down and all other keys are blocked.
  return e.Text.size() < kMaxTypedDigits || e.SelLength > 0;
}

void RawInfoModel::RB8bitChange() {
  // A new depth changes NumPixel, so the height is proposed again from the width.
  NumPixel = GetNumPixel();
  EdWidthChange();
}

bool RawInfoModel::SpeedButton1Click() {
  const std::int32_t w = StrToIntOrZero(width_.Text);
  const std::int32_t h = StrToIntOrZero(height_.Text);
  // Two negative numbers can multiply to the pixel count too; no side is
  // negative.
  if (w < 0 || h < 0) return false;
  // The product is taken in 64 bits so it cannot overflow. A side of 0 passes only when NumPixel
  // is 0.
  if (static_cast<std::int64_t>(w) * h != NumPixel) return false;
  ImgWidth = static_cast<std::uint32_t>(w);
  ImgHeight = static_cast<std::uint32_t>(h);
  state_ = State::Accepted;
  return true;
}

void RawInfoModel::SpeedButton2Click() {
  ImgWidth = 0;
  ImgHeight = 0;
  state_ = State::Cancelled;
}

RawDialogResult RawInfoModel::Result() const {
  RawDialogResult result;
  result.Ok = state_ == State::Accepted;
  if (result.Ok) {
    result.Width = ImgWidth;
    result.Height = ImgHeight;
  }
  // Bits is reported even after a cancel.
  result.Bits = Bits();
  return result;
}

}  // namespace trelvi
