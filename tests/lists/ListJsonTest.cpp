// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "QStringPrinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <unistd.h>

#include "ListJson.h"
#include "lists/ListSetup.h"

namespace {

// Turns a set-up list into the JSON render message and checks it twice: as raw bytes, then parsed
// back cell by cell against the list itself. The second test sends the same message through a C
// stream and expects the identical bytes plus one line feed.
TEST(ListJson, EveryCellWithItsColoursAsOneLine) {
  ListCtrlModel list;
  SetUpList(list, FeedList::Ranking);
  // A quote, a backslash and a line feed all need escaping in JSON. A raw line feed would also
  // split the message, which has to stay on one line.
  list.SetItemText(0, 2, QStringLiteral("浦发\"银行\"\\\n"));
  list.SetItemColors(0, 0, RGB(128, 0, 0), RGB(240, 240, 240));
  list.SetItemText(1, 2, QString(QChar(0xD800)));  // a lone surrogate still gives valid UTF-8

  const QByteArray json = ListCellsJson(list, 1011);
  EXPECT_FALSE(json.contains('\n'));
  // The three brackets open the cell array, its first row and that row's first cell. A cell is
  // text, text colour, background: RGB(128, 0, 0) becomes #800000.
  EXPECT_TRUE(json.startsWith(R"({"type":"render","list":1011,"cells":[[["01","#800000","#f0f0f0"],)")) << json.left(80).constData();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonObject o = doc.object();
  EXPECT_EQ(o["type"].toString(), "render");
  EXPECT_EQ(o["list"].toInt(), 1011);
  const QJsonArray rows = o["cells"].toArray();
  ASSERT_EQ(rows.size(), 20);
  for (const QJsonValue& row : rows) ASSERT_EQ(row.toArray().size(), 13);
  EXPECT_EQ(rows[0].toArray()[2].toArray()[0].toString(), QStringLiteral("浦发\"银行\"\\\n"));
  const QString replaced = rows[1].toArray()[2].toArray()[0].toString();
  ASSERT_EQ(replaced.size(), 1);
  EXPECT_FALSE(replaced[0].isSurrogate());
  const QJsonArray cell = rows[19].toArray()[12].toArray();
  EXPECT_EQ(cell[0].toString(), list.GetItemText(19, 12));
  EXPECT_EQ(cell[1].toString(), ColorHex(list.GetItemTextColor(19, 12)));
  EXPECT_EQ(cell[2].toString(), ColorHex(list.GetItemBkColor(19, 12)));
}

TEST(ListJson, LineWriterEndsTheLine) {
  ListCtrlModel list;
  SetUpList(list, FeedList::Pick3);
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  // The stream gets its own duplicate descriptor, so fclose can flush and close it while the
  // temporary file stays open for reading.
  std::FILE* out = fdopen(dup(file.handle()), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(WriteListCellsJsonLine(out, list, 1009));
  std::fclose(out);
  // Both descriptors share one file offset, which the write left at the end.
  file.seek(0);
  EXPECT_EQ(file.readAll(), ListCellsJson(list, 1009) + "\n");
}

}  // namespace
