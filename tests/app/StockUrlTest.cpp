// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a pick's page: the URL rule, and a double-click on the real list with an injected
// opener and the real log.
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/StockUrl.h"
#include "app/VennorDlg.h"
#include "platform/Log.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "support/Files.h"

using namespace apptest;

TEST(StockUrlTest, OnlyHttpTemplatesAndPlainCodesMakeAUrl) {
  // url is nullptr where no page may open. Then refusalHas is a part of the expected reason, or
  // nullptr where there must be no reason at all. It is not looked at in rows that have a url.
  struct Case { const char* name; const char* tmpl; const char16_t* code; const char* url; const char* refusalHas; };
  // In "scheme from the code" the filled-in text would be a valid http address, so the row shows
  // that a code cannot supply the scheme. Refused codes are quoted percent-encoded: a line break
  // comes out as 1%0A2 and cannot split a log line.
  const Case cases[] = {
      {"https", "https://quote.example/s/{code}.html", u"300301", "https://quote.example/s/300301.html", ""},
      {"http, code in the query, twice", "http://q.example/?c={code}&x={code}", u"sh600000", "http://q.example/?c=sh600000&x=sh600000", ""},
      {"upper-case scheme", "HTTPS://q.example/{code}", u"AAPL", "https://q.example/AAPL", ""},
      {"missing setting", "", u"300301", nullptr, nullptr},
      {"file template", "file:///etc/{code}", u"300301", nullptr, "not an http or https"},
      {"javascript template", "javascript:alert('{code}')", u"300301", nullptr, "not an http or https"},
      {"scheme from the code", "{code}://q.example/", u"http", nullptr, "not an http or https"},
      {"no host", "http:///{code}", u"300301", nullptr, "valid http"},
      {"code with a slash", "https://q.example/{code}", u"30/01", nullptr, "30%2F01"},
      {"code with dots", "https://q.example/{code}", u"..", nullptr, "not only ASCII"},
      {"code with a query", "https://q.example/{code}", u"1?x=2", nullptr, "not only ASCII"},
      {"code with a line break", "https://q.example/{code}", u"1\n2", nullptr, "1%0A2"},
      {"full-width digits", "https://q.example/{code}", u"３００", nullptr, "not only ASCII"},
      {"empty code", "https://q.example/{code}", u"", nullptr, "not only ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with text in it, so the checks for an empty refusal also prove that StockUrl clears
    // what the caller left there.
    QString refusal = QStringLiteral("stale");
    const std::optional<QUrl> url = StockUrl(QString::fromUtf8(c.tmpl), QString::fromUtf16(c.code), &refusal);
    if (c.url != nullptr) {
      ASSERT_TRUE(url.has_value()) << refusal.toStdString();
      EXPECT_EQ(url->toString().toStdString(), c.url);
      EXPECT_TRUE(refusal.isEmpty());
    } else {
      EXPECT_FALSE(url.has_value());
      // A missing setting gives neither URL nor reason, which lets the caller tell "switched off"
      // from "refused".
      if (c.refusalHas == nullptr) EXPECT_TRUE(refusal.isEmpty()) << "no setting is no refusal";
      else EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.refusalHas))) << refusal.toStdString();
    }
  }
}

namespace {

// Runs the real dialog with a recording opener and a log file of its own for each test.
class DoubleClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_dir.isValid());
    m_log = m_dir.filePath(QStringLiteral("vennor.log"));
    SetLogToStderr(false);
    SetLogFile(m_log);
  }
  // The dialog goes first, while the log still points at the file. The file is let go before
  // m_dir, destroyed after this, removes its directory.
  void TearDown() override {
    dlg.reset();
    SetLogFile(QString());
    SetLogToStderr(true);
  }
  // A null template leaves the setting out altogether. A second call in the same test replaces the
  // dialog, but opened and the log file carry on, so later checks see earlier results too.
  void Open(const QString& tmpl) {
    Settings settings;
    if (!tmpl.isNull()) settings.Set(kStockUrlTemplate, tmpl);
    dlg = std::make_unique<CVennorDlg>(presenter, settings);
    ASSERT_TRUE(dlg->Create());
    // Stands in for the desktop's browser: it records the address and reports success. It captures
    // the fixture, which outlives the dialog because TearDown resets that first.
    dlg->Lists().SetUrlOpener([this](const QUrl& url) {
      opened.push_back(url.toString());
      return true;
    });
    Settle();
  }
  void DoubleClick(int id, int row, int column) {
    // The cast is unchecked, so id must be that of a list.
    auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(id));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->CellRect(row, column).center());
    Settle();
  }
  QString Log() { return testsupport::ReadText(m_log); }

  RecordingPresenter presenter;
  std::unique_ptr<CVennorDlg> dlg;
  std::vector<QString> opened;

 private:
  QTemporaryDir m_dir;
  QString m_log;
};

}  // namespace

TEST_F(DoubleClickTest, ARowOpensItsCodesPage) {
  Open(QStringLiteral("https://quote.example/s/{code}"));
  // Rows count from 0 and the placeholder codes from 300301, so row 3 is 300304.
  DoubleClick(IDC_RANKING_LIST, 3, 5);  // anywhere on the row: the code is the second column
  DoubleClick(IDC_PICK_LIST2, 0, 2);
  EXPECT_EQ(opened, (std::vector<QString>{"https://quote.example/s/300304", "https://quote.example/s/300301"}));
  EXPECT_EQ(static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST))->SelectedRow(), 3);
  EXPECT_TRUE(dlg->Window()->isVisible()) << "a double-click is no OK command";
  // A page that opens leaves no line in the log.
  EXPECT_EQ(Log(), "");
}

TEST_F(DoubleClickTest, TheStockOfTheFirstPressOpensWhenAFrameMovedItBeforeTheSecond) {
  Open(QStringLiteral("https://quote.example/s/{code}"));
  auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
  CXListCtrl& list = *dlg->ListControl(IDC_RANKING_LIST);
  // Worked out once, before the rows change, so both presses land on the same spot in row 3.
  const QPoint at = view->CellRect(3, 4).center();
  // The events of a double-click as Qt delivers them, 150 ms from the first press to the second.
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons, ulong t) {
    QMouseEvent event(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    // Set by hand so that the gap between the presses is exactly 150 ms, however slowly the test
    // runs.
    event.setTimestamp(t);
    QCoreApplication::sendEvent(view->viewport(), &event);
  };
  // 100 s after the last mouse event QTest sent, so the first press cannot pair up with an earlier
  // click.
  const ulong t0 = QTest::lastMouseTimestamp + 100000;
  send(QEvent::MouseButtonPress, Qt::LeftButton, t0);  // on 300304
  send(QEvent::MouseButtonRelease, Qt::NoButton, t0 + 60);
  // Redrawing is held back so that both cells change as one update, as a frame would do it.
  list.SetRedraw(false);
  list.SetItemText(3, 1, QStringLiteral("300007"));  // a frame: another stock in that row
  list.SetItemText(6, 1, QStringLiteral("300304"));
  list.SetRedraw(true);
  send(QEvent::MouseButtonPress, Qt::LeftButton, t0 + 150);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton, t0 + 150);
  send(QEvent::MouseButtonRelease, Qt::NoButton, t0 + 210);
  // Moves QTest's own clock past these events; otherwise its next click would carry an earlier
  // time than they do.
  QTest::lastMouseTimestamp = static_cast<int>(t0 + 100000);
  Settle();
  // At the second press row 3 shows 300007, yet the page must be that of 300304, which was there
  // at the first press and now stands in row 6.
  EXPECT_EQ(opened, (std::vector<QString>{"https://quote.example/s/300304"}));
  EXPECT_EQ(view->SelectedRow(), 6) << "the selection is on the stock opened";
}

TEST_F(DoubleClickTest, RefusedPagesAreLoggedAndNeverOpened) {
  Open(QString());
  DoubleClick(IDC_RANKING_LIST, 0, 1);
  EXPECT_TRUE(opened.empty()) << "no setting, no action";
  EXPECT_EQ(Log(), "");

  Open(QStringLiteral("file:///tmp/{code}"));
  DoubleClick(IDC_RANKING_LIST, 0, 1);
  EXPECT_TRUE(opened.empty());
  // The message quotes the template with {code} still in place, as it was set.
  EXPECT_TRUE(Log().contains(QStringLiteral("app: StockUrlTemplate is not an http or https URL: file:///tmp/{code}"))) << Log().toStdString();

  Open(QStringLiteral("https://quote.example/s/{code}"));
  // The pick lists keep the code in column 0, the ranking list in column 1. In the log the slashes
  // appear as %2F and the dots stay.
  dlg->ListControl(IDC_PICK_LIST1)->SetItemText(1, 0, QStringLiteral("../a/b"));
  DoubleClick(IDC_PICK_LIST1, 1, 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(Log().contains(QStringLiteral("app: code ..%2Fa%2Fb is not only ASCII letters and digits"))) << Log().toStdString();
}
