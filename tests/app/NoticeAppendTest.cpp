// SPDX-License-Identifier: GPL-3.0-or-later
// The notice box takes each notice as an append, not as a re-set of the whole text: it must
// show exactly the whole notice text all the same, after many notices, after a user edit and
// whatever line breaks the notices carry.
#include <QPlainTextEdit>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "session/Session.h"
#include "FrameBuilder.h"
#include "feed/Wire.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"

using namespace apptest;

namespace {

// No zero unit: the payload ends the text.
std::vector<std::uint8_t> NoticeFrame(const QString& text) {
  return EncodeNoticeFrame(EncodeNoticePayload(text, /*zeroUnit=*/false));
}

// The live window with its feed receiver on one end of a socket pair; the test writes
// notice frames into the other end and reads them on a receive thread of its own.
class NoticeAppendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApp(); }

  void SetUp() override {
    dlg = std::make_unique<CVennorDlg>(presenter, Settings{});
    ASSERT_TRUE(dlg->Create());
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    dlg->SessionPart().Prepare().Feed().SetConnector([fd = sp[0]](TcpSocket& s) { return s.Adopt(fd); });
    ASSERT_TRUE(dlg->SessionPart().Prepare().Feed().Connect());
  }
  void TearDown() override {
    ::close(sp[1]);
    dlg->SendCommand(IDCANCEL);
    dlg.reset();
  }

  // Sends the notices and lets the receiver handle them while the UI thread runs.
  void Deliver(const std::vector<QString>& texts) {
    std::vector<std::uint8_t> bytes;
    for (const QString& t : texts) {
      const auto f = NoticeFrame(t);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    std::thread writer([&] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t w = ::send(sp[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
      }
    });
    std::atomic<std::size_t> handled{0};
    std::thread receiver([&] {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        dlg->SessionPart().Prepare().Feed().ReceiveFrame();
        if (dlg->SessionPart().Prepare().Feed().LastOutcome().action != FrameAction::Notice) break;
        ++handled;
      }
    });
    const bool done = WaitUntil([&] { return handled == texts.size(); }, std::chrono::seconds(60));
    if (!done) dlg->SessionPart().Prepare().Feed().Stop();
    receiver.join();
    writer.join();
    ASSERT_TRUE(done);
  }

  QString Box() const { return dlg->GetDlgItemText(IDC_NOTICE_EDIT); }
  EditBox* Edit() const { return qobject_cast<EditBox*>(dlg->GetDlgItem(IDC_NOTICE_EDIT)); }

  RecordingPresenter presenter;
  std::unique_ptr<CVennorDlg> dlg;
  int sp[2] = {-1, -1};
};

TEST_F(NoticeAppendTest, ShowsTheWholeNoticeTextAfterManyNotices) {
  std::vector<QString> texts;
  for (int i = 0; i < 1500; ++i) texts.push_back(QStringLiteral("【快讯%1】沪深两市成交额放大").arg(i));
  Deliver(texts);
  EXPECT_EQ(Box(), dlg->NoticeText());
  EXPECT_TRUE(Box().startsWith(QStringLiteral("功能暂未开放，敬请期待！【快讯0】")));
  EXPECT_TRUE(Box().endsWith(QStringLiteral("【快讯1499】沪深两市成交额放大\r\n")));
  // The program's text is no undo step of the user's.
  EXPECT_FALSE(Edit()->document()->isUndoAvailable());
}

TEST_F(NoticeAppendTest, LineBreaksInsideNoticesComeOutAsTheyWouldFromOneWholeText) {
  // Empty notices, lone CR, lone LF and CR LF inside a notice, a CR at a notice's end.
  Deliver({QString(), QStringLiteral("a\rb"), QStringLiteral("c\nd"), QStringLiteral("e\r\nf"), QStringLiteral("g\r"),
           QStringLiteral("\nh")});
  QPlainTextEdit whole;
  whole.setPlainText(dlg->NoticeText().replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  EXPECT_EQ(Edit()->toPlainText(), whole.toPlainText());
}

TEST_F(NoticeAppendTest, ANoticeKeepsItsLineBreaksAndOnlyThose) {
  // Each notice is one entry of the box followed by its line end; its own CR, LF and CR LF
  // are line breaks (CR LF in the text), a TAB a space, and every other control, separator
  // or bidi character U+FFFD.
  const struct {
    const char* name;
    QString sent;
    QString held;  // in the notice text, before the notice's line end
  } rows[] = {
      {"CR", QStringLiteral("甲\r乙"), QStringLiteral("甲\r\n乙")},
      {"LF", QStringLiteral("甲\n乙"), QStringLiteral("甲\r\n乙")},
      {"CR LF", QStringLiteral("甲\r\n乙"), QStringLiteral("甲\r\n乙")},
      {"LF CR: two breaks", QStringLiteral("甲\n\r乙"), QStringLiteral("甲\r\n\r\n乙")},
      {"break at the end", QStringLiteral("甲\r\n"), QStringLiteral("甲\r\n")},
      {"TAB", QStringLiteral("代码\t600000"), QStringLiteral("代码 600000")},
      {"bidi override", QString::fromUtf16(u"\u202eABC"), QString::fromUtf16(u"\uFFFDABC")},
      {"line separator", QString::fromUtf16(u"甲\u2028乙"), QString::fromUtf16(u"甲\uFFFD乙")},
      {"escape, form feed, NEL", QString::fromUtf16(u"\x1b[2J\f\x0085"), QString::fromUtf16(u"\uFFFD[2J\uFFFD\uFFFD")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString before = dlg->NoticeText();
    Deliver({row.sent});
    EXPECT_EQ(dlg->NoticeText(), before + row.held + QStringLiteral("\r\n"));
    EXPECT_EQ(Box(), dlg->NoticeText());
    // The box draws a CR LF as one line break.
    const QString lines = QString(row.held).replace(QLatin1String("\r\n"), QLatin1String("\n")) + QLatin1Char('\n');
    EXPECT_TRUE(Edit()->toPlainText().endsWith(lines)) << Edit()->toPlainText().right(40).toStdString();
  }
}

TEST_F(NoticeAppendTest, AppendsGiveTheTextOfOneWholeSet) {
  // Table of (first text, appended parts): the box shows what setting their sum shows.
  const std::vector<std::pair<QString, std::vector<QString>>> cases = {
      {QStringLiteral("a\r"), {QStringLiteral("\nb")}},  // a CR LF cut between two calls
      {QStringLiteral("a\r"), {QStringLiteral("\r\nb"), QStringLiteral("\n")}},
      {QString(), {QStringLiteral("x"), QString(), QStringLiteral("\ny\r")}},
  };
  for (const auto& [first, parts] : cases) {
    dlg->SetDlgItemText(IDC_NOTICE_EDIT, first);
    QString whole = first;
    for (const QString& part : parts) {
      dlg->AppendDlgItemText(IDC_NOTICE_EDIT, part);
      whole += part;
    }
    const QString appended = Edit()->toPlainText();
    dlg->SetDlgItemText(IDC_NOTICE_EDIT, whole);
    EXPECT_EQ(appended, Edit()->toPlainText()) << whole.toStdString();
  }
}

TEST_F(NoticeAppendTest, AUserEditIsReplacedByTheNoticeTextAtTheNextNotice) {
  Deliver({QStringLiteral("first")});
  QTextCursor cursor(Edit()->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("typed by the user"));  // as typing does: the document is modified
  ASSERT_TRUE(Edit()->document()->isModified());
  Deliver({QStringLiteral("second")});
  EXPECT_EQ(Box(), dlg->NoticeText());
  EXPECT_FALSE(Box().contains(QStringLiteral("typed by the user")));
  Deliver({QStringLiteral("third")});
  EXPECT_EQ(Box(), dlg->NoticeText());
}

}  // namespace
