// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's looks: the theme (浅色, the template's own colours; 深色, a dark palette made
// for this window) and the trader's rise/fall convention (红涨绿跌 as the lists were drawn
// from the start, 绿涨红跌, 低调: neutral text with ▲/▼ before the value). Every drawing site
// asks here: the dialog's palette and label colours, the lists' cells and headers, the
// status strip. The logic keeps writing the template's colours (Trend.h, ListSetup.h); the
// look maps them when they are drawn, so what a list holds never depends on the look.
//
// In 深色 every text has 4.5:1 contrast or better against the background it is drawn on; so
// has every rise, fall, flat and stale text of 低调 in 浅色, whose other colours (the header
// captions) are the template's. Pure: any thread.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "surface/Color.h"
#include "trend/Trend.h"

// The template's colour pairs, which the placeholders and the renderer write.
inline constexpr COLORREF kRiseText = TrendTextColor(Trend::Rise), kRiseBk = TrendCellBk(Trend::Rise);
inline constexpr COLORREF kFallText = TrendTextColor(Trend::Fall), kFallBk = TrendCellBk(Trend::Fall);
// An emptied pick-list row, and the ranking list's columns 0 to 2 (light when rising).
inline constexpr COLORREF kBlankText = RGB(240, 240, 240), kBlankBk = RGB(240, 240, 240);
inline constexpr COLORREF kMaroonText = RGB(128, 0, 0), kMaroonLightBk = RGB(240, 240, 240),
                          kMaroonGreyBk = RGB(229, 229, 229);
inline constexpr COLORREF kPickHeaderColor = RGB(56, 142, 142);
inline constexpr COLORREF kRankingHeaderColor = RGB(238, 118, 0);

enum class ThemeKind : std::uint8_t { Light, Dark };
enum class RiseFall : std::uint8_t { RedRise, GreenRise, Muted };

struct Look {
  ThemeKind theme = ThemeKind::Light;
  RiseFall riseFall = RiseFall::RedRise;
  bool operator==(const Look&) const = default;
};

// 浅色 with 红涨绿跌: the colours exactly as the template and the lists have them.
inline constexpr Look kTemplateLook{};

// The settings' words for each, the default first (the settings table's allowed values).
inline constexpr const char* kThemeWords[] = {"浅色", "深色"};
inline constexpr const char* kRiseFallWords[] = {"红涨绿跌", "绿涨红跌", "低调"};
// The look a theme word and a convention word name; a word that is none of them gives the
// default. Blanks around a word are allowed.
Look LookOf(const QString& themeWord, const QString& riseFallWord);

// The colours of the window itself in a theme.
struct WindowColors {
  COLORREF window;            // the dialog's background, behind the labels and group boxes
  COLORREF text;              // captions, group box titles, list titles
  COLORREF base;              // edit boxes and a list's empty area
  COLORREF baseText;          // the text in edit boxes
  COLORREF button, buttonText;
  COLORREF highlight, highlightedText;  // a selected row while its list has the focus
  COLORREF disabledText;      // on `window` and `button`
  COLORREF selectionBk;       // a selected row while its list has not the focus
  COLORREF headerBk, headerPressedBk, headerLine;
  COLORREF stale;             // texts of old data (grey)
  // The status strip: normal, a warning, a replay (a replay's failure takes the warning's).
  COLORREF stripBk, stripText, stripWarningBk, stripWarningText, stripReplayBk, stripReplayText;
};
const WindowColors& ColorsOf(ThemeKind theme);

// The text colour `trend` is drawn in (the status bar's labels).
COLORREF TrendTextColor(Trend trend, const Look& look);
// The text colour of old data (a stale list or label) in `look`.
COLORREF StaleTextColor(const Look& look);
// What comes before a value of `trend`: "▲" or "▼" in 低调, nothing otherwise (nor for flat).
QString TrendMark(Trend trend, const Look& look);

// A list cell as drawn: its colours and the mark before its text.
struct DrawnCell {
  COLORREF text = 0, bk = 0;
  QString mark;
};
// How a cell that holds `text` on `bk` (the renderer's and the set-up's colours, kStaleTextColor
// for a stale list's text) is drawn in `look`. `value`: the text is a value (a number,
// not the stock's code), which 低调 marks by its trend. Colours no rule knows pass as they are.
DrawnCell DrawCell(const Look& look, COLORREF text, COLORREF bk, bool value);
// A header caption colour (kPickHeaderColor, kRankingHeaderColor) as drawn in `theme`.
COLORREF DrawHeaderText(ThemeKind theme, COLORREF caption);

// The WCAG 2 contrast ratio of two colours (1 to 21). Pure.
double ContrastRatio(COLORREF a, COLORREF b);
