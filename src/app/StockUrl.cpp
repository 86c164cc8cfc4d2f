// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StockUrl.h"

namespace {

bool IsPlainCode(const QString& code) {
  if (code.isEmpty()) return false;
  for (QChar c : code) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))) return false;
  }
  return true;
}

}  // namespace

std::optional<QUrl> StockUrl(const QString& tmpl, const QString& code, QString* refusal) {
  refusal->clear();
  if (tmpl.trimmed().isEmpty()) return std::nullopt;
  // The scheme is judged on the template itself, so that no code can make one.
  if (!tmpl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !tmpl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    *refusal = QStringLiteral("StockUrlTemplate is not an http or https URL: %1").arg(tmpl);
    return std::nullopt;
  }
  if (!IsPlainCode(code)) {
    // Percent-encoded so that the log line stays one line whatever the code holds.
    *refusal = QStringLiteral("code %1 is not only ASCII letters and digits; no page opened")
                   .arg(QString::fromLatin1(code.toUtf8().toPercentEncoding()));
    return std::nullopt;
  }
  QString text = tmpl;
  text.replace(QLatin1String("{code}"), code);
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    *refusal = QStringLiteral("StockUrlTemplate does not make a valid http or https URL: %1").arg(tmpl);
    return std::nullopt;
  }
  return url;
}
