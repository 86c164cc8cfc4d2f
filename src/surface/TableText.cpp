// SPDX-License-Identifier: GPL-3.0-or-later
#include "surface/TableText.h"

#include <QRegularExpression>

namespace {

// Formats table rows as text: one row under its captions as tab-separated text, or a whole table
// as CSV bytes. CSV fields pass through CsvField, which first defuses formulas and then quotes;
// tab-separated fields have no quoting, so separators inside them become blanks.
QString TsvField(QString field) {
  for (QChar& c : field)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  return field;
}

// White space of any kind that a spreadsheet may pass over before it looks for a formula:
// every Unicode space (U+00A0, U+3000, ...) and the zero-width ones.
bool IsLeadingBlank(QChar c) { return c.isSpace() || c == QChar(0x200B) || c == QChar(0xFEFF); }

bool RunsAsFormula(const QString& field) {
  if (field.isEmpty()) return false;
  // Checked before blanks are skipped, because the loop below would pass over these two as white
  // space.
  if (field.front() == QLatin1Char('\t') || field.front() == QLatin1Char('\r')) return true;
  qsizetype start = 0;
  while (start < field.size() && IsLeadingBlank(field[start])) ++start;
  if (start == field.size()) return false;
  const QStringView rest = QStringView(field).sliced(start);
  const QChar first = rest.front();
  if (first == QLatin1Char('=') || first == QLatin1Char('@')) return true;
  if (first != QLatin1Char('+') && first != QLatin1Char('-')) return false;
  // Signed numbers are let through, while "-1+A1" does not match the whole pattern and counts as a
  // formula.
  static const QRegularExpression number(QStringLiteral("^[+-]\\d+(\\.\\d+)?%?$"));
  return !number.match(rest).hasMatch();  // "-1.25%" stays a number
}

QString CsvField(const QString& raw) {
  // The apostrophe goes in before quoting so that it lands inside the quotes: =A1,"x" becomes
  // "'=A1,""x""".
  QString field = RunsAsFormula(raw) ? QLatin1Char('\'') + raw : raw;
  const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                     field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
  if (!quote) return field;
  // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
  // too.
  field.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + field + QLatin1Char('"');
}

QString CsvLine(const QStringList& fields) {
  QStringList out;
  out.reserve(fields.size());
  for (const QString& f : fields) out.append(CsvField(f));
  return out.join(QLatin1Char(',')) + QLatin1String("\r\n");
}

}  // namespace

QString RowAsTsv(const QStringList& captions, const QStringList& row) {
  bool empty = true;
  for (const QString& f : row) empty = empty && f.isEmpty();
  // A row without fields, or with only empty ones, gives an empty string and not even the
  // captions.
  if (empty) return QString();
  QStringList head, body;
  for (const QString& c : captions) head.append(TsvField(c));
  for (const QString& f : row) body.append(TsvField(f));
  return head.join(QLatin1Char('\t')) + QLatin1Char('\n') + body.join(QLatin1Char('\t'));
}

// The caption line is written even without rows. The leading byte-order mark lets spreadsheets
// recognise the text as UTF-8.
QByteArray TableAsCsv(const QStringList& captions, const std::vector<QStringList>& rows) {
  QString text = CsvLine(captions);
  for (const QStringList& row : rows) text += CsvLine(row);
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
