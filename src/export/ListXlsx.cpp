// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/ListXlsx.h"

#include <xlsxwriter.h>

#include <QFile>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "platform/FileWriter.h"

namespace {

// Digits a spreadsheet keeps of a number; a longer one would show other digits.
constexpr int kSignificantDigits = 15;
// What a sheet name may hold, in characters.
constexpr int kSheetNameMax = 31;

// ASCII digits only: QChar::isDigit would also take the digits of other scripts, such as
// full-width ones, which a number cell would not show as written.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// libxlsxwriter packs 0xRRGGBB and takes 0 for "no colour", so black has a value of its own.
lxw_color_t ToLxwColor(COLORREF c) {
  // A COLORREF keeps red in its lowest byte, so the outer bytes change places: RGB(255, 128, 0) is
  // 0x0080FF as a COLORREF and 0xFF8000 here.
  const lxw_color_t rgb = (static_cast<lxw_color_t>(GetRValue(c)) << 16) |
                          (static_cast<lxw_color_t>(GetGValue(c)) << 8) | static_cast<lxw_color_t>(GetBValue(c));
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

// Builds the format that shows the number with the decimals its text had: two decimals give
// "0.00", or "0.00%" for a percentage, and none give "0".
std::string NumberFormat(const XlsxCellValue& value) {
  std::string format = "0";
  if (value.decimals > 0) {
    format += '.';
    format.append(static_cast<std::size_t>(value.decimals), '0');
  }
  if (value.kind == XlsxCellValue::Kind::kPercent) format += "%";
  return format;
}

// One format per (text colour, background, number format), as the workbook wants them shared.
class Formats {
 public:
  // The workbook owns the formats and frees them in workbook_close; the map only borrows them, so
  // this object must not be used after that.
  explicit Formats(lxw_workbook* workbook) : m_workbook(workbook) {}
  lxw_format* Get(COLORREF text, COLORREF background, const std::string& numberFormat) {
    const auto key = std::make_tuple(text, background, numberFormat);
    if (auto it = m_formats.find(key); it != m_formats.end()) return it->second;
    lxw_format* format = workbook_add_format(m_workbook);
    if (format == nullptr) return nullptr;
    format_set_font_color(format, ToLxwColor(text));
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, ToLxwColor(background));
    // Text cells and the header pass an empty number format and so keep the library's default.
    if (!numberFormat.empty()) format_set_num_format(format, numberFormat.c_str());
    m_formats.emplace(key, format);
    return format;
  }

 private:
  lxw_workbook* m_workbook;
  std::map<std::tuple<COLORREF, COLORREF, std::string>, lxw_format*> m_formats;
};

// Makes `wanted` fit a spreadsheet's rules for sheet names. The result may be empty, which
// WriteSheet handles.
QString SheetName(const QString& wanted) {
  QString name;
  for (QChar c : wanted) {
    if (QStringLiteral("[]:*?/\\").contains(c) || c.category() == QChar::Other_Control) c = QLatin1Char('_');
    name += c;
  }
  while (name.startsWith(QLatin1Char('\''))) name.remove(0, 1);
  // Cut before the trailing apostrophes go, since the cut can bring one to the end: if the 31st of
  // 40 characters is an apostrophe, 30 remain.
  name.truncate(kSheetNameMax);
  while (name.endsWith(QLatin1Char('\''))) name.chop(1);
  // A surrogate pair cut in two is no character.
  if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
  return name;
}

// The cells, header first. Returns the first error libxlsxwriter reports for a cell.
lxw_error WriteSheet(lxw_workbook* workbook, const ListCtrlModel& model, const XlsxListOptions& options) {
  const QByteArray name = SheetName(options.sheetName).toUtf8();
  // A name the library still refuses does not fail the export: the null passed below makes it
  // choose its own default name.
  const bool nameOk = !name.isEmpty() && workbook_validate_sheet_name(workbook, name.constData()) == LXW_NO_ERROR;
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nameOk ? name.constData() : nullptr);
  if (sheet == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  Formats formats(workbook);
  const std::vector<ListCtrlModel::Column>& columns = model.Columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    if (columns[c].width > 0) worksheet_set_column_pixels(sheet, col, col, static_cast<std::uint32_t>(columns[c].width), nullptr);
    // The header paints its captions on white.
    lxw_format* format = formats.Get(model.HeaderTextColor(), kWindowColor, std::string());
    if (format == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
    if (const lxw_error e = worksheet_write_string(sheet, 0, col, columns[c].caption.toUtf8().constData(), format)) return e;
  }
  worksheet_freeze_panes(sheet, 1, 0);
  for (int r = 0; r < model.GetItemCount(); ++r) {
    for (int c = 0; c < model.GetColumnCount(); ++c) {
      const ListCtrlModel::Cell* cell = model.CellAt(r, c);
      if (cell == nullptr) continue;
      // The code column stays text whatever it holds. Otherwise "600000" would become a number
      // while "000001", with its leading zeros, stayed text in the same column.
      const XlsxCellValue value = c == options.codeColumn ? XlsxCellValue{} : ClassifyCellText(cell->text);
      const bool number = value.kind != XlsxCellValue::Kind::kText;
      lxw_format* format = formats.Get(cell->textColor, cell->bkColor, number ? NumberFormat(value) : std::string());
      if (format == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
      // Row 0 holds the captions, so model row 0 goes to sheet row 1.
      const auto row = static_cast<lxw_row_t>(r + 1);
      const auto col = static_cast<lxw_col_t>(c);
      lxw_error e = LXW_NO_ERROR;
      if (number) e = worksheet_write_number(sheet, row, col, value.number, format);
      else if (cell->text.isEmpty()) e = worksheet_write_blank(sheet, row, col, format);
      else e = worksheet_write_string(sheet, row, col, cell->text.toUtf8().constData(), format);
      if (e != LXW_NO_ERROR) return e;
    }
  }
  return LXW_NO_ERROR;
}

}  // namespace

// Takes a text for a number only when the number and its format show the same text again. "-3.20%"
// gives -0.032 with two decimals, shown through "0.00%" as "-3.20%". Each early return leaves the
// value as text, so "+1.5", "1,234" and "" stay as they are.
XlsxCellValue ClassifyCellText(const QString& text) {
  XlsxCellValue value;
  QStringView s(text);
  const bool percent = s.endsWith(u'%');
  if (percent) s.chop(1);
  qsizetype i = 0;
  const bool negative = i < s.size() && s[i] == u'-';
  if (negative) ++i;
  const qsizetype whole = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  const qsizetype wholeDigits = i - whole;
  // "007" would lose its zeros as a number and ".5" would gain one; "0" and "0.50" pass.
  if (wholeDigits == 0 || (wholeDigits > 1 && s[whole] == u'0')) return value;
  int decimals = 0;
  if (i < s.size() && s[i] == u'.') {
    const qsizetype fraction = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    decimals = static_cast<int>(i - fraction);
    // "12." stays text, as no format built here ends in a bare point.
    if (decimals == 0) return value;
  }
  // Anything left over, as in "1e5" or "5%%", makes it text.
  if (i != s.size()) return value;
  // Zeros before the first other digit do not count, later ones do: "0.0012" has 2 significant
  // digits, "100" has 3 and "0.00" has none.
  int significant = 0;
  bool leading = true;
  for (QChar c : s) {
    if (!IsDigit(c)) continue;
    if (leading && c == u'0') continue;
    leading = false;
    ++significant;
  }
  if (significant > kSignificantDigits) return value;
  if (negative && significant == 0) return value;  // "-0.00": a number has no sign to show
  bool ok = false;
  const double number = s.toDouble(&ok);
  if (!ok || !std::isfinite(number)) return value;
  value.kind = percent ? XlsxCellValue::Kind::kPercent : XlsxCellValue::Kind::kNumber;
  // A percent format multiplies by 100 for display, so "12.5%" is stored as 0.125; `decimals`
  // still counts those of the text.
  value.number = percent ? number / 100 : number;
  value.decimals = decimals;
  return value;
}

// Builds the workbook at the transaction's temporary path and commits only once every step has
// succeeded. `error` may be null, and is left untouched on success.
bool WriteListXlsx(const ListCtrlModel& model, const QString& path, const XlsxListOptions& options, QString* error) {
  FileTransaction file(path);
  if (!file.Open()) {
    if (error) *error = file.Result().problem;
    return false;
  }
  const QByteArray native = QFile::encodeName(file.TemporaryPath());
  lxw_workbook_options workbookOptions{};
  lxw_workbook* workbook = workbook_new_opt(native.constData(), &workbookOptions);
  lxw_error result = workbook == nullptr ? LXW_ERROR_MEMORY_MALLOC_FAILED : WriteSheet(workbook, model, options);
  if (workbook != nullptr) {
    // Closing writes the file and frees the workbook, also after a failed cell.
    const lxw_error closed = workbook_close(workbook);
    // A cell's error is kept over the one from closing, as it came first.
    if (result == LXW_NO_ERROR) result = closed;
  }
  if (result != LXW_NO_ERROR) {
    if (error) *error = QString::fromUtf8(lxw_strerror(result));
    return false;  // the transaction removes the temporary
  }
  // Must follow workbook_close: until then the temporary does not hold the finished workbook.
  const FileWriteResult written = file.Commit();
  if (!written.Ok() && error) *error = written.problem;
  return written.Ok();
}
