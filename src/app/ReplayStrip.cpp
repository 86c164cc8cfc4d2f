// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReplayStrip.h"

#include "exchange/BeijingTime.h"

// Composes the strip's text for a replay from the day, the speed and the recorded time, then adds
// a suffix chosen by the replay's state; only a failed replay sets the warning flag.
QString ReplaySpeedText(double speed) { return QStringLiteral("×") + QString::number(speed, 'g', 6); }

StripView BuildReplayStrip(const QString& day, double speed, const ReplayProgress& progress) {
  StripView view;
  // A recorded time of 0 or less counts as no frame played yet.
  const QString at = progress.recordedAtMs > 0 ? BeijingDateTime(progress.recordedAtMs).toString(QStringLiteral("HH:mm:ss"))
                                               : QStringLiteral("--:--:--");
  view.text = QStringLiteral("回放 %1 %2 %3").arg(day, ReplaySpeedText(speed), at);
  switch (progress.state) {
    case ReplayProgress::State::Playing: break;
    case ReplayProgress::State::Ended: view.text += QStringLiteral(" · 回放结束"); break;
    case ReplayProgress::State::Failed:
      view.text += QStringLiteral(" · 回放中断: ") + progress.problem;
      view.warning = true;
      break;
  }
  return view;
}
