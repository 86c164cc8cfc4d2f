// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/Theme.h"

#include <algorithm>
#include <cmath>

namespace {

// The template's dialog colour (COLOR_3DFACE) and what the strip was drawn in from the start.
constexpr WindowColors kLight{
    .window = RGB(240, 240, 240), .text = RGB(0, 0, 0), .base = RGB(255, 255, 255), .baseText = RGB(0, 0, 0),
    .button = RGB(225, 225, 225), .buttonText = RGB(0, 0, 0), .highlight = RGB(0, 103, 192),
    .highlightedText = RGB(255, 255, 255), .disabledText = RGB(109, 109, 109), .selectionBk = RGB(240, 240, 240),
    .headerBk = RGB(255, 255, 255), .headerPressedBk = RGB(204, 228, 247), .headerLine = RGB(229, 229, 229),
    .stale = kStaleTextColor,
    .stripBk = RGB(228, 228, 228), .stripText = RGB(48, 48, 48),
    .stripWarningBk = RGB(255, 236, 179), .stripWarningText = RGB(170, 0, 0),
    .stripReplayBk = RGB(214, 230, 252), .stripReplayText = RGB(0, 40, 112)};

// Near-black greys, the lists' two row tones a step lighter than the window, as in 浅色.
constexpr WindowColors kDark{
    .window = RGB(30, 32, 36), .text = RGB(228, 228, 228), .base = RGB(24, 26, 29), .baseText = RGB(228, 228, 228),
    .button = RGB(52, 55, 61), .buttonText = RGB(228, 228, 228), .highlight = RGB(42, 86, 140),
    .highlightedText = RGB(255, 255, 255), .disabledText = RGB(150, 150, 150), .selectionBk = RGB(34, 48, 68),
    .headerBk = RGB(48, 51, 57), .headerPressedBk = RGB(42, 86, 140), .headerLine = RGB(70, 74, 82),
    .stale = RGB(160, 160, 160),
    .stripBk = RGB(44, 47, 52), .stripText = RGB(220, 220, 220),
    .stripWarningBk = RGB(72, 50, 10), .stripWarningText = RGB(255, 204, 128),
    .stripReplayBk = RGB(24, 42, 72), .stripReplayText = RGB(170, 200, 255)};

// 深色's cell backgrounds for the template's two row tones.
constexpr COLORREF kDarkRowLight = RGB(44, 47, 52), kDarkRowGrey = RGB(36, 38, 43);
// 深色's hues: light enough for 4.5:1 on every dark ground, red and green far apart.
constexpr COLORREF kDarkRed = RGB(255, 112, 112), kDarkGreen = RGB(72, 214, 110), kDarkBlue = RGB(122, 164, 255);
constexpr COLORREF kDarkMaroon = RGB(236, 164, 150);
// 低调's text in 浅色: near black; stale a grey that keeps 4.5:1 on both row tones.
constexpr COLORREF kLightMuted = RGB(33, 33, 33), kLightMutedStale = RGB(96, 96, 96);

template <std::size_t N>
int WordIndex(const QString& text, const char* const (&words)[N]) {
  const QString word = text.trimmed();
  for (std::size_t i = 0; i < N; ++i)
    if (word == QString::fromUtf8(words[i])) return static_cast<int>(i);
  return 0;
}

// The hue of a rise or a fall as the convention has it, in the template's colours.
COLORREF Hue(Trend trend, const Look& look) {
  const bool dark = look.theme == ThemeKind::Dark;
  if (look.riseFall == RiseFall::Muted) return dark ? kDark.text : kLightMuted;
  const bool swapped = look.riseFall == RiseFall::GreenRise;
  switch (trend) {
    case Trend::Rise: return swapped ? (dark ? kDarkGreen : kFallText) : (dark ? kDarkRed : kRiseText);
    case Trend::Fall: return swapped ? (dark ? kDarkRed : kRiseText) : (dark ? kDarkGreen : kFallText);
    case Trend::Flat: return dark ? kDarkBlue : ::TrendTextColor(Trend::Flat);
  }
  return ::TrendTextColor(Trend::Flat);
}

double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(COLORREF c) {
  return 0.2126 * Linear(GetRValue(c)) + 0.7152 * Linear(GetGValue(c)) + 0.0722 * Linear(GetBValue(c));
}

}  // namespace

Look LookOf(const QString& themeWord, const QString& riseFallWord) {
  return Look{static_cast<ThemeKind>(WordIndex(themeWord, kThemeWords)),
              static_cast<RiseFall>(WordIndex(riseFallWord, kRiseFallWords))};
}

const WindowColors& ColorsOf(ThemeKind theme) { return theme == ThemeKind::Dark ? kDark : kLight; }

COLORREF TrendTextColor(Trend trend, const Look& look) {
  if (look == kTemplateLook) return ::TrendTextColor(trend);
  return Hue(trend, look);
}

COLORREF StaleTextColor(const Look& look) {
  if (look.theme == ThemeKind::Dark) return kDark.stale;
  return look.riseFall == RiseFall::Muted ? kLightMutedStale : kStaleTextColor;
}

QString TrendMark(Trend trend, const Look& look) {
  if (look.riseFall != RiseFall::Muted || trend == Trend::Flat) return QString();
  return trend == Trend::Rise ? QStringLiteral("▲") : QStringLiteral("▼");
}

DrawnCell DrawCell(const Look& look, COLORREF text, COLORREF bk, bool value) {
  if (look == kTemplateLook) return DrawnCell{text, bk, QString()};
  const bool dark = look.theme == ThemeKind::Dark;
  DrawnCell cell{text, bk, QString()};
  if (dark) {
    if (bk == kRiseBk) cell.bk = kDarkRowLight;        // also kMaroonLightBk and kBlankBk
    else if (bk == kFallBk) cell.bk = kDarkRowGrey;    // also kMaroonGreyBk
    else if (bk == kWindowColor) cell.bk = kDark.base;  // a row no one has coloured
  }
  if (text == kRiseText || text == kFallText) {
    const Trend trend = text == kRiseText ? Trend::Rise : Trend::Fall;
    cell.text = Hue(trend, look);
    if (value) cell.mark = TrendMark(trend, look);
  } else if (text == kBlankText && bk == kBlankBk) {
    cell.text = cell.bk;  // an emptied row shows nothing
  } else if (text == kStaleTextColor) {
    cell.text = StaleTextColor(look);
  } else if (dark && text == kMaroonText) {
    cell.text = kDarkMaroon;
  } else if (dark && text == kWindowTextColor) {
    cell.text = kDark.text;
  }
  return cell;
}

COLORREF DrawHeaderText(ThemeKind theme, COLORREF caption) {
  if (theme == ThemeKind::Light) return caption;
  if (caption == kPickHeaderColor) return RGB(102, 204, 204);
  if (caption == kRankingHeaderColor) return RGB(255, 166, 77);
  return kDark.text;
}

double ContrastRatio(COLORREF a, COLORREF b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
