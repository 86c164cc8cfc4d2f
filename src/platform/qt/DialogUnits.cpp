// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <QRawFont>
#include <QStringList>

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // 64 bits hold any product of two ints. The sign is set aside so that adding half the divisor
  // rounds by magnitude: for -7, 6, 4 it is (42 + 2) / 4 = 11, returned as -11.
  const long long product = static_cast<long long>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const long long num = product < 0 ? -product : product;
  const long long den = c < 0 ? -static_cast<long long>(c) : c;
  const long long q = (num + den / 2) / den;
  return static_cast<int>(negative ? -q : q);
}

void EnsureCjkFallback(QFont& font) {
  constexpr char32_t kProbe = U'\u4E2D';  // 中
  if (QRawFont::fromFont(font).supportsCharacter(kProbe)) return;
  const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
  QStringList families = font.families();
  // setFamilies replaces the whole list, so the font's own family must stand first or the fallback
  // would draw everything.
  if (families.isEmpty()) families.append(font.family());
  if (!families.contains(cjk)) families.append(cjk);
  font.setFamilies(families);
}

QFont DialogFont(const DialogTemplate& tmpl) {
  QString face = QString::fromUtf16(tmpl.fontFace);
  if (face.isEmpty() || face == QLatin1String("MS Shell Dlg") || face == QLatin1String("MS Shell Dlg 2"))
    face = QApplication::font().family();
  QFont font(face);
  // Qt accepts only point sizes above zero, hence 9 for a template without one.
  font.setPointSize(tmpl.pointSize > 0 ? tmpl.pointSize : 9);
  EnsureCjkFallback(font);
  return font;
}

QSize DialogBaseUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const int extent = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // An extent of 390 gives 390 / 26 = 15, then (15 + 1) / 2 = 8 for an average of 7.5.
  return QSize((extent / 26 + 1) / 2, fm.height());
}

QRect MapDialogRect(const QSize& base, int x, int y, int cx, int cy) {
  return QRect(MulDiv(x, base.width(), 4), MulDiv(y, base.height(), 8), MulDiv(cx, base.width(), 4),
               MulDiv(cy, base.height(), 8));
}
