// SPDX-License-Identifier: GPL-3.0-or-later
// The five lists look as the reference images show them at the default window size: the
// idle window's placeholders and a window a frame has written (texts, colours, blank rows,
// an elided name). Only what anti-aliasing explains may differ.
//
// VENNOR_LIST_LOOK_WRITE=DIR writes the images this test would compare into DIR instead
// (how the references are made).
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/ControlMap.h"
#include "lists/ListSetup.h"
#include "res/Resources.h"

using namespace apptest;

namespace {

// The list areas of the window: the four pick lists two by two, then the ranking list's
// header and first rows (every column, both row colours, the elided name).
QImage ListAreas(CVennorDlg& dlg) {
  QDialog* window = dlg.Window();
  const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect picks[4] = {RectIn(dlg.GetDlgItem(IDC_PICK_LIST1), window), RectIn(dlg.GetDlgItem(IDC_PICK_LIST2), window),
                          RectIn(dlg.GetDlgItem(IDC_PICK_LIST3), window), RectIn(dlg.GetDlgItem(IDC_PICK_LIST4), window)};
  QRect ranking = RectIn(dlg.GetDlgItem(IDC_RANKING_LIST), window);
  ranking.setHeight(std::min(ranking.height(), 120));
  const int pickW = picks[0].width(), pickH = std::max({picks[0].height(), picks[1].height(), picks[2].height(), picks[3].height()});
  QImage out(std::max(2 * pickW, ranking.width()), 2 * pickH + ranking.height(), QImage::Format_RGB32);
  out.fill(Qt::magenta);
  QPainter p(&out);
  for (int i = 0; i < 4; ++i) p.drawImage(QPoint((i % 2) * pickW, (i / 2) * pickH), shot.copy(picks[i]));
  p.drawImage(QPoint(0, 2 * pickH), shot.copy(ranking));
  return out;
}

// What a frame leaves in the lists: codes, names (one too long for its cell), numbers,
// rising and falling rows, emptied rows at the end of each pick list.
void WriteFrame(CVennorDlg& dlg) {
  static const char16_t* const names[] = {u"Kelvaro", u"Ardent", u"平安银行", u"Brightwater Holdings Intl", u"万科A"};
  for (FeedList which : kFeedLists) {
    IListCtrl& list = *dlg.ListControl(ControlIdOf(which));
    const bool ranking = which == FeedList::Ranking;
    list.SetRedraw(false);
    for (int r = 0; r < list.GetItemCount(); ++r) {
      const bool blank = !ranking && r >= list.GetItemCount() - 2;
      const bool rise = (r * 7 + static_cast<int>(which)) % 3 != 0;
      const COLORREF text = blank ? kBlankText : rise ? kRiseText : kFallText;
      const COLORREF bk = blank ? kBlankBk : rise ? kRiseBk : kFallBk;
      for (int c = 0; c < list.GetColumnCount(); ++c) {
        QString s;
        const int col = ranking ? c - 1 : c;  // the ranking list has its 序号 first
        if (blank) s.clear();
        else if (ranking && c == 0) s = QString::asprintf("%02d", r + 1);
        else if (col == 0) s = QString::asprintf("%06d", 600000 + r * 37 + static_cast<int>(which) * 5);
        else if (col == 1) s = QString::fromUtf16(names[(r + static_cast<int>(which)) % 5]);
        else s = QString::asprintf("%.2f%%", (rise ? 1 : -1) * (r * 1.37 + col * 0.11));
        list.SetItemText(r, c, s);
        if (ranking && c < 3) list.SetItemColors(r, c, kMaroonText, rise ? kMaroonLightBk : kMaroonGreyBk);
        else list.SetItemColors(r, c, text, bk);
      }
    }
    list.SetRedraw(true);
  }
}

QRgb Px(const QImage& image, int x, int y) { return image.pixel(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1)); }

bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Pixels of `actual` that no pixel within one of the same place in `reference` comes
// close to: a glyph drawn half a pixel off matches its neighbour, a wrong colour, a
// missing text or a moved line does not.
int UnexplainedPixels(const QImage& actual, const QImage& reference, QImage* diff) {
  int bad = 0;
  *diff = actual.copy();
  for (int y = 0; y < actual.height(); ++y)
    for (int x = 0; x < actual.width(); ++x) {
      bool explained = false;
      for (int dy = -1; dy <= 1 && !explained; ++dy)
        for (int dx = -1; dx <= 1 && !explained; ++dx) explained = Near(actual.pixel(x, y), Px(reference, x + dx, y + dy), 48);
      if (!explained) {
        ++bad;
        diff->setPixel(x, y, qRgb(255, 0, 255));
      }
    }
  return bad;
}

class ListLookTest : public WindowTest {
 protected:
  void Compare(const char* name) {
    Settle();
    const QImage actual = ListAreas(*dlg);
    const QString file = QStringLiteral("%1.png").arg(QLatin1String(name));
    if (const char* dir = std::getenv("VENNOR_LIST_LOOK_WRITE")) {
      ASSERT_TRUE(actual.save(QDir(QString::fromLocal8Bit(dir)).filePath(file), "PNG", 0));
      return;
    }
    const QImage reference = QImage(QDir(QStringLiteral(VENNOR_LIST_LOOK_DIR)).filePath(file)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << file.toStdString();
    ASSERT_EQ(actual.size(), reference.size());
    QImage diff;
    const int bad = UnexplainedPixels(actual, reference, &diff);
    if (bad > 0) {
      diff.save(QDir::temp().filePath(QStringLiteral("vennor-diff-") + file));
      actual.save(QDir::temp().filePath(QStringLiteral("vennor-actual-") + file));
    }
    // A few stray pixels where two glyph edges meet; a changed text or colour is hundreds.
    EXPECT_LE(bad, 20) << name << ": " << bad << " pixels differ (marked in " << QDir::temp().filePath(QStringLiteral("vennor-diff-") + file).toStdString() << ")";
  }
};

}  // namespace

TEST_F(ListLookTest, IdleAndWrittenListsLookAsTheReferences) {
  Compare("lists-idle");
  WriteFrame(*dlg);
  Compare("lists-live");
}
