// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameSource.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "feed/Wire.h"

namespace feedserver {

namespace {

const char16_t* const kSectors[] = {u"半导体", u"新能源", u"医药生物", u"券商", u"白酒", u"军工",
                                    u"人工智能", u"光伏", u"煤炭", u"房地产", u"汽车整车", u"银行"};

// A frame of the header alone: its length counts no payload, while listBytes may claim one that
// never follows.
Bytes LoneHeader(std::uint16_t magic, std::int32_t kind, std::uint32_t listBytes) {
  return EncodeHeader(magic, FrameHeader::kSize, kind, kFirstListId + 4, 0, listBytes);
}

// Guards the pointer as well as the writes, so that no thread prints to the log while another
// closes it.
std::mutex g_stampMutex;
std::FILE* g_stampLog = nullptr;  // GUARDED_BY(g_stampMutex)

// Nanoseconds on the system-wide monotonic clock, which other processes on the same machine can
// compare with their own readings.
long long MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

// Options are held by reference and must outlive this object. m_lastStep is set through Now(), so
// m_now has to stay declared before it. Rank needs no lock here, as no other thread can have the
// object yet, but it must run before the first frame, which indexes m_ranked.
FrameSource::FrameSource(const Options& o, std::function<Clock::time_point()> now)
    : m_options(o), m_now(std::move(now)), m_market(3000, o.seed), m_lastStep(Now()) {
  Rank();
}

// The lock is held throughout because the prices, the ranking and the random generator all change
// together. Callers must not hold it already, since the mutex is not recursive.
Bytes FrameSource::ListFrame(int listId, bool letterCode) {
  std::lock_guard lock(m_mutex);
  MaybeStep();
  std::uniform_real_distribution<float> gain(-8.0f, 25.0f), speed(-2.0f, 3.0f), ratio(0.3f, 9.0f),
      score(-40.0f, 100.0f);
  std::vector<int> picks;
  const int top = static_cast<int>(m_ranked.size());
  if (listId == kFirstListId + 4) {
    for (int i = 0; i < m_options.rankingRecords; ++i) picks.push_back(m_ranked[i % top]);
  } else {
    // Four to eight picks from the best 300, the part that Rank sorts. The same stock can be drawn
    // twice.
    const int n = 4 + static_cast<int>(m_market.Rng()() % 5);
    for (int i = 0; i < n; ++i) picks.push_back(m_ranked[m_market.Rng()() % std::min(top, 300)]);
  }
  std::vector<PickRecord> records;
  auto& rng = m_market.Rng();
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const SyntheticStock& s = m_market.Stocks()[static_cast<std::size_t>(picks[i])];
    PickRecord r;
    std::memcpy(r.code.data(), s.code.data(), std::min<std::size_t>(s.code.size(), 6));
    if (letterCode && i == 0) r.code[0] = 'A';
    r.price = static_cast<float>(s.price);
    r.changePct = static_cast<float>(m_market.ChangePct(s));
    // Price and change come from the market, the other numbers are independent draws. Their order
    // decides which draw each field gets, so moving a line changes the frames a seed produces.
    r.gainPct = gain(rng);
    r.riseSpeedPct = speed(rng);
    r.volumeRatio = ratio(rng);
    r.mainForce = score(rng);
    r.institution = score(rng);
    r.boost = score(rng);
    r.longShort = score(rng);
    r.cumulative = score(rng);
    r.bullCatch = score(rng);
    records.push_back(r);
  }
  return EncodeListFrame(listId, records);
}

Bytes FrameSource::NoticeFrame(bool faulty) {
  Bytes notice = Notice();
  if (faulty && m_options.badChecksum) notice[FrameHeader::kChecksum] ^= 0x01;
  return notice;
}

// The switches have an order of precedence: the unknown kind adds a header and goes on, then a bad
// magic, then an oversize claim, each ends the list without a real frame. The remaining faults
// alter the real frame and can be combined.
std::vector<Bytes> FrameSource::ListFrames(int listId, bool faulty) {
  std::vector<Bytes> frames;
  if (faulty && m_options.unknownKind) frames.push_back(LoneHeader(kFrameMagic, 1002, 0));
  if (faulty && m_options.badMagic) {
    frames.push_back(LoneHeader(0xEFCE, kListFrameKind, 70));
    return frames;
  }
  if (faulty && m_options.oversize) {
    frames.push_back(LoneHeader(kFrameMagic, kListFrameKind, 235 * PickRecord::kSize));
    return frames;
  }
  Bytes frame = ListFrame(listId, faulty && m_options.letterCode);
  // Done after encoding, which would otherwise compute a matching checksum again. The list id
  // below can change freely, as the checksum covers only the payload.
  if (faulty && m_options.badChecksum) frame[FrameHeader::kChecksum] = static_cast<std::uint8_t>(frame[FrameHeader::kChecksum] + 1);
  if (faulty && m_options.badListId) wire::PutI32(frame.data() + FrameHeader::kListId, m_options.badListIdValue);
  frames.push_back(std::move(frame));
  return frames;
}

Bytes FrameSource::Notice() {
  std::lock_guard lock(m_mutex);
  MaybeStep();
  auto& rng = m_market.Rng();
  const SyntheticStock& s = m_market.Stocks()[static_cast<std::size_t>(m_ranked[rng() % 50])];
  const QString sector = QString::fromUtf16(kSectors[rng() % std::size(kSectors)]);
  const QString code = QString::fromStdString(s.code);
  QString text;
  switch (rng() % 4) {
    case 0:
      text = QStringLiteral("【盘中快讯】%1(%2)快速拉升，现报%3元，涨幅%4%。")
                 .arg(s.name, code, QString::number(s.price, 'f', 2),
                      QString::number(m_market.ChangePct(s), 'f', 2));
      break;
    case 1:
      // The amount runs from 1.00 to 40.99: a draw of 1234 after the modulo gives 13.34.
      text = QStringLiteral("【资金动向】%1板块主力资金净流入%2亿元，%3领涨。")
                 .arg(sector, QString::number(1 + rng() % 4000 / 100.0, 'f', 2), s.name);
      break;
    case 2:
      text = QStringLiteral("【公告速递】%1(%2)发布业绩预告，预计净利润同比增长%3%。")
                 .arg(s.name, code, QString::number(5 + rng() % 300));
      break;
    default:
      text = QStringLiteral("【市场综述】沪深两市成交额%1亿元，%2板块表现活跃。")
                 .arg(QString::number(6000 + rng() % 6000), sector);
      break;
  }
  // Padded with full stops to the asked size (the zero unit included).
  const qsizetype units = m_options.noticeBytes / 2 - 1;
  // Only lengthens: a noticeBytes of 100 asks for 49 units, and the zero unit brings the payload
  // to 100 bytes. Text already longer is sent whole.
  if (units > text.size()) text += QString(units - text.size(), QChar(u'。'));
  // UTF-16LE text and a terminating zero unit.
  return EncodeNoticeFrame(EncodeNoticePayload(text));
}

// Call with m_mutex held. However long the gap, one call makes at most one step, and the next wait
// counts from now: calls at 700 and 1100 ms after the last step move the market once.
void FrameSource::MaybeStep() {
  const auto now = Now();
  if (now - m_lastStep < std::chrono::milliseconds(500)) return;
  m_lastStep = now;
  m_market.Step();
  Rank();
}

// Call with m_mutex held, or before the object is shared. Only the first 300 places end up in
// order; the rest stay in no particular order, so readers should keep to the front.
void FrameSource::Rank() {
  const auto& stocks = m_market.Stocks();
  m_ranked.resize(stocks.size());
  for (std::size_t i = 0; i < m_ranked.size(); ++i) m_ranked[i] = static_cast<int>(i);
  std::partial_sort(m_ranked.begin(), m_ranked.begin() + std::min<std::size_t>(300, m_ranked.size()),
                    m_ranked.end(), [&](int a, int b) {
                      return m_market.ChangePct(stocks[static_cast<std::size_t>(a)]) >
                             m_market.ChangePct(stocks[static_cast<std::size_t>(b)]);
                    });
}


bool OpenStampLog(const std::string& path) {
  std::lock_guard lock(g_stampMutex);
  g_stampLog = std::fopen(path.c_str(), "w");
  return g_stampLog != nullptr;
}

void FlushStampLog() {
  std::lock_guard lock(g_stampMutex);
  if (g_stampLog) std::fflush(g_stampLog);
}

void CloseStampLog() {
  std::lock_guard lock(g_stampMutex);
  if (g_stampLog) std::fclose(g_stampLog);
  // Cleared so that a later flush or stamp finds no log and does nothing.
  g_stampLog = nullptr;
}

// Needs a frame with at least one record, and changes it in place. Both fields must be written
// before the checksum, which covers them.
void StampListFrame(Bytes& frame, long seq) {
  std::uint8_t* record = frame.data() + FrameHeader::kSize;
  wire::PutF32(record + PickRecord::kFloatsAt + 2 * 4, static_cast<float>(seq));  // changePct
  const long long now = MonotonicNs();
  const std::uint64_t stamp = static_cast<std::uint64_t>(now);
  // Least significant byte first, into the first eight of the record's unused bytes.
  for (int i = 0; i < 8; ++i)
    record[PickRecord::kSize - PickRecord::kUnusedBytes + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  const FrameHeader h = FrameHeader::Decode(frame.data());
  frame[FrameHeader::kChecksum] = FrameChecksum(record, static_cast<long>(h.listBytes));
  // Taken after the clock was read, so waiting for the log does not shift the stamp. Lines of
  // different connections may therefore stand slightly out of time order.
  std::lock_guard lock(g_stampMutex);
  if (g_stampLog) std::fprintf(g_stampLog, "%ld %d %lld\n", seq, h.listId, now);
}

}  // namespace feedserver
