// SPDX-License-Identifier: GPL-3.0-or-later
// A list written as .xlsx and read back by openpyxl: codes stay text, numbers are numbers,
// the colours are kept, the file appears whole or not at all. Real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include "export/ListXlsx.h"

namespace {

using Kind = XlsxCellValue::Kind;

// One text and how it should be stored. For kText the last two fields are placeholders and are not
// compared.
struct ClassifyCase {
  const char* text;
  Kind kind;
  // For a percent this is the fraction, so "10.03%" expects 0.1003.
  double number;
  // Digits after the point as shown, trailing zeros included: "0.50" has 2, and "8.8%" has 1
  // although its fraction 0.088 has three.
  int decimals;
};

TEST(ClassifyCellTextTest, NumbersOnlyWhereTheCellShowsTheSameText) {
  // The limit is 15 significant digits, what a double keeps reliably: 123456789012345 is a number,
  // one digit more is text. Leading zeros do not count, so 0.000012345678901234 passes with 14
  // significant digits and 18 decimals.
  const ClassifyCase cases[] = {
      {"12.03", Kind::kNumber, 12.03, 2},
      {"-5.25", Kind::kNumber, -5.25, 2},
      {"38", Kind::kNumber, 38, 0},
      {"0", Kind::kNumber, 0, 0},
      {"0.50", Kind::kNumber, 0.5, 2},
      {"123456789012345", Kind::kNumber, 123456789012345.0, 0},
      {"0.000012345678901234", Kind::kNumber, 0.000012345678901234, 18},
      {"10.03%", Kind::kPercent, 0.1003, 2},
      {"8.8%", Kind::kPercent, 0.088, 1},
      {"-1%", Kind::kPercent, -0.01, 0},
      // A number would drop a leading zero, a sign or digits, or cannot stand for the text.
      {"000965", Kind::kText, 0, 0},
      {"01", Kind::kText, 0, 0},
      {"00.5", Kind::kText, 0, 0},
      {"-0.00", Kind::kText, 0, 0},
      {"-0.00%", Kind::kText, 0, 0},
      {"+1", Kind::kText, 0, 0},
      {"1234567890123456", Kind::kText, 0, 0},
      {"1.234567890123456", Kind::kText, 0, 0},
      {"--", Kind::kText, 0, 0},
      {"", Kind::kText, 0, 0},
      {"-", Kind::kText, 0, 0},
      {"%", Kind::kText, 0, 0},
      {"12.", Kind::kText, 0, 0},
      {".5", Kind::kText, 0, 0},
      {"1e5", Kind::kText, 0, 0},
      {" 12", Kind::kText, 0, 0},
      {"12 ", Kind::kText, 0, 0},
      {"1,000", Kind::kText, 0, 0},
      {"1.2.3", Kind::kText, 0, 0},
      {"12%%", Kind::kText, 0, 0},
      {"inf", Kind::kText, 0, 0},
      {"nan", Kind::kText, 0, 0},
      {"１２", Kind::kText, 0, 0},
      {"平安银行", Kind::kText, 0, 0},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.text);
    const XlsxCellValue v = ClassifyCellText(QString::fromUtf8(c.text));
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == Kind::kText) continue;
    // Compared with a small tolerance, as dividing a percentage by 100 may not give the nearest
    // double to the literal.
    EXPECT_DOUBLE_EQ(v.number, c.number);
    EXPECT_EQ(v.decimals, c.decimals);
  }
}

constexpr COLORREF kRed = RGB(255, 0, 0), kYellow = RGB(255, 255, 0), kBlue = RGB(0, 0, 255),
                   kGreen = RGB(0, 128, 0), kGrey = RGB(192, 192, 192);

// A list as the window fills one: captions, codes, a name, prices, percents, a blank.
void Fill(ListCtrlModel& list) {
  list.SetHeaderTextColor(kBlue);
  const char* captions[] = {"代码", "名称", "现价", "涨幅", "量比", "备注"};
  for (int c = 0; c < 6; ++c) list.InsertColumn(c, QString::fromUtf8(captions[c]), LVCFMT_CENTER, 60 + 10 * c);
  // The values are chosen to be mistaken easily: 300301 looks like a number but is a code, 01
  // would lose its zero, and the second name holds a quote and a comma.
  const char* rows[2][6] = {{"000965", "平安银行", "12.03", "10.03%", "--", ""},
                            {"300301", "Kel\"va,ro", "-5.25", "8.8%", "38", "01"}};
  for (int r = 0; r < 2; ++r) {
    list.InsertItem(r, QString::fromUtf8(rows[r][0]));
    for (int c = 0; c < 6; ++c) {
      list.SetItemText(r, c, QString::fromUtf8(rows[r][c]));
      list.SetItemColors(r, c, r == 0 ? kRed : kGreen, r == 0 ? kYellow : kGrey);
    }
  }
  // Overrides the row's green on grey for one cell; it is expected back as 000000 on FFFFFF in E3.
  list.SetItemColors(1, 4, kWindowTextColor, kWindowColor);
}

// The reader's lines by coordinate (the sheet line under "sheet").
QMap<QString, QString> ReadBack(const QString& path) {
  QProcess python;
  // The interpreter is fixed at build time, while the script's folder comes from the environment
  // at run time; without that variable the script is not found and the exit code check reports it.
  python.start(QStringLiteral(VENNOR_TEST_PYTHON),
               {qEnvironmentVariable("VENNOR_SOURCE_DIR") + QStringLiteral("/tests/export/read_xlsx.py"), path});
  EXPECT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  QMap<QString, QString> cells;
  // Each line splits at its first tab: "A1", tab, "s", tab and so on is stored under A1 with the
  // remaining fields, tabs kept.
  for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    cells.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1));
  return cells;
}

// Hidden entries are included so that a leftover temporary file with a leading dot would show.
// Sorting by name lets callers compare with a fixed list.
QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

TEST(WriteListXlsxTest, ReaderSeesCodesAsTextNumbersAsNumbersAndTheColours) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ListCtrlModel list;
  Fill(list);
  const QString path = dir.filePath(QStringLiteral("排名.xlsx"));
  QString error;
  // Square brackets and slashes are not allowed in sheet names, so "[1/2]" is expected back as
  // "_1_2_".
  ASSERT_TRUE(WriteListXlsx(list, path, {QStringLiteral("排名 [1/2]"), 0}, &error)) << error.toStdString();
  const QMap<QString, QString> cells = ReadBack(path);
  // Fields are cell type, value, number format, text colour and fill, the colours as RRGGBB. D3
  // spells out the double that 8.8 / 100 gives, 0.08800000000000001; the 0.0% format still shows
  // 8.8%.
  const std::pair<const char*, const char*> expected[] = {
      {"sheet", "排名 _1_2_\tA2"},
      {"A1", "s\t代码\tGeneral\t0000FF\tFFFFFF"},
      {"F1", "s\t备注\tGeneral\t0000FF\tFFFFFF"},
      {"A2", "s\t000965\tGeneral\tFF0000\tFFFF00"},
      {"B2", "s\t平安银行\tGeneral\tFF0000\tFFFF00"},
      {"C2", "n\t12.03\t0.00\tFF0000\tFFFF00"},
      {"D2", "n\t0.1003\t0.00%\tFF0000\tFFFF00"},
      {"E2", "s\t--\tGeneral\tFF0000\tFFFF00"},
      {"F2", "n\t\tGeneral\tFF0000\tFFFF00"},  // blank, in its colours
      {"A3", "s\t300301\tGeneral\t008000\tC0C0C0"},  // the code column is text throughout
      {"B3", "s\tKel\"va,ro\tGeneral\t008000\tC0C0C0"},
      {"C3", "n\t-5.25\t0.00\t008000\tC0C0C0"},
      {"D3", "n\t0.08800000000000001\t0.0%\t008000\tC0C0C0"},
      {"E3", "n\t38\t0\t000000\tFFFFFF"},
      {"F3", "s\t01\tGeneral\t008000\tC0C0C0"},
  };
  for (const auto& [cell, line] : expected)
    EXPECT_EQ(cells.value(QString::fromLatin1(cell)).toStdString(), line) << cell;
  EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("排名.xlsx")}) << "no temporary file left";
}

TEST(WriteListXlsxTest, WholeFileOrNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ListCtrlModel list;
  Fill(list);

  // Replacing a file keeps its permissions.
  const QString path = dir.filePath(QStringLiteral("out.xlsx"));
  // This object is reused after each export. It opens by name every time, so it sees whatever file
  // then stands at the path.
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
  old.close();
  // 0640 is neither the usual mode of a new file (0644) nor that of a private temporary one
  // (0600), so a match means the old mode was carried over.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  ASSERT_TRUE(WriteListXlsx(list, path));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBack(path).value(QStringLiteral("sheet")), QStringLiteral("Sheet1\tA2"));

  // A cell that a workbook cannot hold fails the whole export: the old file stays as it was.
  ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
  // Closing flushes "old" to disk, so the later comparison is against a complete file.
  old.close();
  ListCtrlModel huge;
  Fill(huge);
  // An Excel cell holds at most 32,767 characters, so 40,000 is over the limit.
  huge.SetItemText(1, 1, QString(40000, QLatin1Char('x')));
  QString error;
  EXPECT_FALSE(WriteListXlsx(huge, path, {}, &error));
  EXPECT_FALSE(error.isEmpty());
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("old"));
  old.close();

  // Folders that cannot be written (these refuse root as well): an error, nothing behind.
  QFile plain(dir.filePath(QStringLiteral("plain")));
  // An empty regular file, used below as if it were a folder. That path, one in a missing folder
  // and one that is itself a folder fail whatever the permissions are.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  for (const QString& bad : {dir.filePath(QStringLiteral("plain/out.xlsx")), dir.filePath(QStringLiteral("missing/out.xlsx")), dir.path()}) {
    SCOPED_TRACE(bad.toStdString());
    // Cleared on each pass, or the message from the previous failure would satisfy the check.
    error.clear();
    EXPECT_FALSE(WriteListXlsx(list, bad, {}, &error));
    EXPECT_FALSE(error.isEmpty());
  }
  // Also shows that the missing folder was not created on the way.
  EXPECT_EQ(Entries(dir.path()), (QStringList{QStringLiteral("out.xlsx"), QStringLiteral("plain")}));
}

}  // namespace
