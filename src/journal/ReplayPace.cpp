// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal/ReplayPace.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

#include "exchange/BeijingTime.h"

namespace journal {

ReplayPace::ReplayPace(const QString& day, double speed) : m_speed(speed > 0 ? speed : 1) {
  const QDate date = QDate::fromString(day, Qt::ISODate);
  if (!date.isValid()) return;
  m_dayStartMs = BeijingDayStartMs(date);
  // std::clamp in Due needs a lower bound that is not above the upper one; the max keeps that
  // true.
  m_dayLastMs = std::max<std::int64_t>(m_dayStartMs, BeijingDayEndMs(date) - 1);
}

std::chrono::milliseconds ReplayPace::Due(std::int64_t atMs) {
  const std::int64_t t = std::clamp(atMs, m_dayStartMs, m_dayLastMs);
  if (!m_started) {
    m_started = true;
    m_firstMs = t;
  }
  // Both within one day: the difference is small and never overflows.
  m_lastOffsetMs = std::max(m_lastOffsetMs, t - m_firstMs);
  // The offset is the largest so far: at speed 2, frames 0, 10000 and 4000 ms after the first are
  // due at 0, 5000 and 5000 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(m_lastOffsetMs) / m_speed));
}

}  // namespace journal
