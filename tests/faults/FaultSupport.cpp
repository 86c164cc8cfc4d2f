// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultSupport.h"

#include "FrameBuilder.h"

#include <QStringEncoder>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "feed/Wire.h"
#include "res/resource.h"
#include "support/Files.h"
#include "support/PickRecords.h"

namespace faults {

std::string Code(int set, int list, int row) {
  const char digits[] = "0123456789";
  return {'6', digits[set % 10], digits[list % 10], '1', digits[row / 10 % 10], digits[row % 10]};
}

std::vector<std::string> Codes(int set, int list, int count) {
  std::vector<std::string> codes;
  for (int r = 0; r < count; ++r) codes.push_back(Code(set, list, r));
  return codes;
}

Bytes ListFrame(int listId, const std::vector<std::string>& codes, int checksumDelta) {
  std::vector<PickRecord> records;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    PickRecord r = testsupport::PickRecordOf(codes[i]);
    const float k = static_cast<float>(i);
    r.price = 10.0f + k;
    r.gainPct = 1.0f + k;
    r.changePct = i % 2 ? -1.5f : 2.5f;
    r.riseSpeedPct = 0.5f;
    r.volumeRatio = 3.0f;
    r.mainForce = r.institution = r.boost = r.longShort = r.cumulative = r.bullCatch = 20.0f - k;
    records.push_back(r);
  }
  return EncodeListFrame(listId, records, checksumDelta);
}

Bytes NoticeFrame(const QString& text, bool zeroUnit) { return EncodeNoticeFrame(EncodeNoticePayload(text, zeroUnit)); }

Bytes LoneHeader(std::uint16_t magic, std::int32_t kind, std::int32_t listId, std::uint32_t listBytes) {
  return EncodeHeader(magic, FrameHeader::kSize, kind, listId, 0, listBytes);
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

Bytes DataSet(int set) {
  std::vector<Bytes> frames;
  for (int list = 0; list < 5; ++list) frames.push_back(ListFrame(kFirstListId + list, Codes(set, list, kListRows[list])));
  return Join(frames);
}

Blackhole::Blackhole(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The stand-in it replaces listened with SO_REUSEPORT: its connections still closing (the
  // client's kept-alive one waits in FIN_WAIT2 until the client looks) keep the port taken
  // from a socket without it.
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(m_listener, 0), 0);
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    m_fillers.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);  // the queue fills
}

Blackhole::~Blackhole() {
  for (int fd : m_fillers) ::close(fd);
  ::close(m_listener);
}


QString LiveWindowFixture::NameOf(const std::string& code) {
  return QStringLiteral("股票") + QString::fromStdString(code.substr(2));
}

void LiveWindowFixture::WriteNames() {
  QByteArray bytes;
  QStringEncoder gbk("GBK");
  for (int set = 1; set <= 9; ++set)
    for (int list = 0; list < 5; ++list)
      for (int row = 0; row < 21; ++row) {
        const std::string code = Code(set, list, row);
        bytes += gbk.encode(QString::fromStdString(code) + QLatin1Char(',') + NameOf(code) + QStringLiteral("\r\n"));
      }
  testsupport::WriteBytes(QStringLiteral("CodeNameMap.txt"), bytes);
}

WindowView LiveWindowFixture::View() {
  WindowView v;
  for (int id : kListIds) {
    CXListCtrl& list = *m_dlg->ListControl(id);
    QStringList cells;
    for (int r = 0; r < list.GetItemCount(); ++r)
      for (int c = 0; c < list.GetColumnCount(); ++c)
        cells << list.GetItemText(r, c) + QStringLiteral("|%1/%2").arg(list.GetItemTextColor(r, c)).arg(list.GetItemBkColor(r, c));
    v.lists.push_back(cells);
  }
  for (int id : kIndexLabels) v.labels[id] = Label(id);
  for (int id : kBreadthLabels) v.labels[id] = Label(id);
  for (int id : kLimitLabels) v.labels[id] = Label(id);
  v.notice = Label(IDC_NOTICE_EDIT);
  return v;
}

bool LiveWindowFixture::LabelsFilled() {
  for (int id : kIndexLabels)
    if (Label(id) == QStringLiteral("13164.43|10.01%") || Label(id) == QStringLiteral("--")) return false;
  for (int id : kBreadthLabels)
    if (Label(id) == QStringLiteral("2000") || Label(id) == QStringLiteral("0") || Label(id) == QStringLiteral("--"))
      return false;
  for (int id : kLimitLabels)
    if (Label(id) == QStringLiteral("2000") || Label(id) == QStringLiteral("--")) return false;
  return true;
}

QString LiveWindowFixture::ShownCode(int list, int row) { return Cell(kListIds[list], row, list == 4 ? 1 : 0); }

bool LiveWindowFixture::Shows(int set, std::vector<int> lists) {
  for (int list : lists) {
    for (int r = 0; r < kListRows[list]; ++r) {
      if (ShownCode(list, r) != QString::fromStdString(Code(set, list, r))) return false;
    }
    // Names come from CodeNameMap.txt.
    const int nameCol = list == 4 ? 2 : 1;
    if (Cell(kListIds[list], 0, nameCol) != NameOf(Code(set, list, 0))) return false;
  }
  return true;
}

}  // namespace faults

namespace faults {
void PrintTo(const WindowView& v, std::ostream* os) {
  *os << "\n";
  for (std::size_t i = 0; i < v.lists.size(); ++i) {
    *os << "  list " << kListIds[i] << ":";
    for (int c = 0; c < std::min<int>(26, static_cast<int>(v.lists[i].size())); ++c) *os << " " << v.lists[i][c].toStdString();
    *os << "\n";
  }
  for (const auto& [id, text] : v.labels) *os << "  " << id << "=" << text.toStdString();
  *os << "\n  notice ..." << v.notice.right(60).toStdString() << "\n";
}
}  // namespace faults
