// SPDX-License-Identifier: GPL-3.0-or-later
#include "overview/MarketOverview.h"

#include <rapidjson/document.h>

#include <array>
#include <cfloat>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <limits>
#include <stop_token>
#include <utility>


#include "platform/Log.h"
#include "platform/Numbers.h"
#include "settings/Settings.h"
#include "web/Fetch.h"
#include "web/Fields.h"

namespace {

using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using JsonValue = JsonDocument::ValueType;

// Strict JSON as with the default flags; the iterative parser keeps a deeply nested
// answer from exhausting the thread's stack.
constexpr unsigned kJsonParseFlags = rapidjson::kParseIterativeFlag;

// A NUL-terminated UTF-16 text as a rapidjson input stream that ends (reads as NUL) once
// a stop is requested, so that the parse of a large answer fails at once, not
// at its end.
class StoppableStream {
 public:
  using Ch = char16_t;
  StoppableStream(const Ch* text, std::stop_token stop) : m_text(text), m_at(text), m_stop(std::move(stop)) {}
  Ch Peek() const { return m_stopped ? Ch{0} : *m_at; }
  Ch Take() {
    if (m_stopped) return 0;
    if ((++m_taken & 0xFFF) == 0 && m_stop.stop_requested()) m_stopped = true;
    return *m_at++;
  }
  std::size_t Tell() const { return static_cast<std::size_t>(m_at - m_text); }
  // Only for in-situ parsing, which is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const Ch* m_text;
  const Ch* m_at;
  std::stop_token m_stop;
  std::size_t m_taken = 0;
  bool m_stopped = false;
};

void ParseJson(JsonDocument& doc, const QString& text, std::stop_token stop) {
  // utf16() is NUL-terminated, also for an empty text.
  StoppableStream in(reinterpret_cast<const char16_t*>(text.utf16()), std::move(stop));
  doc.ParseStream<kJsonParseFlags, rapidjson::UTF16<char16_t>>(in);
}

// Index fields far longer than any real level or change are not shown.
constexpr qsizetype kMaxIndexFieldLength = 64;

// The member `name` of `object` when `object` is an object that has it, else nullptr.
const JsonValue* FindMember(const JsonValue& object, const char16_t* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// The value of `object`'s member `name` when it is a 32-bit integer. Anything else
// (missing, a string, a fraction, out of range) counts as missing.
bool FindInt(const JsonValue& object, const char16_t* name, std::int32_t& out) {
  const JsonValue* v = FindMember(object, name);
  if (v == nullptr || !v->IsInt()) return false;
  out = v->GetInt();
  return true;
}

// Wrapping 32-bit addition: a sum of absurd counts must not be undefined behaviour.
std::int32_t AddWrapping(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// double -> float with IEEE round-to-nearest, also for magnitudes beyond the float range
// (a plain conversion of those is undefined behaviour in C++).
float NarrowToFloat(double d) {
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;  // half an ulp above
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Percent-encodes everything but the unreserved characters, so the token stays one query
// value whatever the setting holds. A well-formed token (lowercase hex) is unchanged.
QString EncodeQueryValue(const QString& value) {
  return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

QString FormatCount(std::int32_t n) { return QString::asprintf("%d", n); }

// How the strip names a failed fetch.
QString ProblemOf(const FetchResult& r) {
  switch (r.error) {
    case FetchError::None: return {};
    case FetchError::HttpStatus: return QStringLiteral("HTTP %1").arg(r.httpStatus);
    case FetchError::Resolve: return QStringLiteral("无法解析主机");
    case FetchError::Connect: return QStringLiteral("无法连接");
    case FetchError::Timeout: return QStringLiteral("超时");
    case FetchError::TooLarge: return QStringLiteral("应答过大");
    case FetchError::Stopped: return {};
    case FetchError::BadUrl: return QStringLiteral("地址无效");
    case FetchError::Other: break;
  }
  return QStringLiteral("传输失败");
}

const char* const kSourceLogNames[kOverviewSourceCount] = {"limit statistics", "breadth", "index quotes"};

}  // namespace

QString OverviewSourceName(OverviewSource source) {
  switch (source) {
    case OverviewSource::LimitStats: return QStringLiteral("涨跌停");
    case OverviewSource::Breadth: return QStringLiteral("涨跌统计");
    case OverviewSource::IndexQuotes: return QStringLiteral("指数");
  }
  return {};
}

MarketOverview::MarketOverview(IDialogPort& dialog, QString limitStatsHost, QString breadthHost,
                               QString indexQuoteHost, QString indexQuoteToken, Clock& clock)
    : m_dialog(dialog),
      m_clock(clock),
      m_limitStatsHost(std::move(limitStatsHost)),
      m_breadthHost(std::move(breadthHost)),
      m_indexQuoteHost(std::move(indexQuoteHost)),
      m_indexQuoteToken(std::move(indexQuoteToken)),
      m_fetches(clock) {}

MarketOverview::MarketOverview(IDialogPort& dialog, const Settings& settings, Clock& clock)
    : MarketOverview(dialog, settings.Value(kLimitStatsHost), settings.Value(kBreadthHost),
                     settings.Value(kIndexQuoteHost), settings.Value(kIndexQuoteToken), clock) {}

OverviewSource SourceOf(StatusLabel label) {
  switch (label) {
    case StatusLabel::LimitUp: case StatusLabel::LimitDown: return OverviewSource::LimitStats;
    case StatusLabel::Advance: case StatusLabel::Decline: case StatusLabel::Unchanged: return OverviewSource::Breadth;
    case StatusLabel::ShIndex: case StatusLabel::SzIndex: case StatusLabel::SmeIndex: case StatusLabel::GemIndex: break;
  }
  return OverviewSource::IndexQuotes;
}

const QString& MarketOverview::HostOf(OverviewSource source) const {
  switch (source) {
    case OverviewSource::LimitStats: return m_limitStatsHost;
    case OverviewSource::Breadth: return m_breadthHost;
    case OverviewSource::IndexQuotes: break;
  }
  return m_indexQuoteHost;
}

QString MarketOverview::Url(OverviewSource source, const QString& stamp) const {
  switch (source) {
    case OverviewSource::LimitStats:
      return QStringLiteral("http://") + m_limitStatsHost +
             QStringLiteral("/action/stock-dynamic/dpwdj/getWdjInfo.jspa?vname=wdjData&_=") + stamp;
    case OverviewSource::Breadth:
      // The same in every pass: no stamp.
      return QStringLiteral("http://") + m_breadthHost +
             QStringLiteral("/data/feed/HSRANK_COUNT_SHA,HSRANK_COUNT_SZA?callback=time_123&[object%20Object]");
    case OverviewSource::IndexQuotes: break;
  }
  return QStringLiteral("http://") + m_indexQuoteHost +
         QStringLiteral("/EM_Finance2014NumericApplication/JS.aspx?type=CT&cmd=0000011,3990012,3990052,3990062"
                        "&sty=FCOIATA&sortType=(Code)&sortRule=1&page=1&pageSize=12"
                        "&js=var%20bULcZHor={rank:[(x)],pages:(pc),total:(tot)}&token=") +
         EncodeQueryValue(m_indexQuoteToken) + QStringLiteral("&jsName=quote_123&_g=7.003012547470692&_=") + stamp;
}

OverviewStatus MarketOverview::Status() const {
  MutexLock lock(m_statusMutex);
  return m_status;
}

std::array<QString, kStatusLabelCount> MarketOverview::LabelTexts() const {
  MutexLock lock(m_statusMutex);
  return m_labelTexts;
}

void MarketOverview::ShowPass(const std::array<QString, kStatusLabelCount>& labels,
                              const std::array<float, 4>& indexChange, unsigned staleSources) {
  constexpr unsigned kAllSources = (1u << kOverviewSourceCount) - 1;
  m_staleSources = staleSources & kAllSources;
  for (std::size_t i = 0; i < indexChange.size(); ++i) m_indexChange[i] = indexChange[i];
  for (int l = 0; l < kStatusLabelCount; ++l) Write(static_cast<StatusLabel>(l), labels[static_cast<std::size_t>(l)]);
}

void MarketOverview::Write(StatusLabel label, const QString& text) {
  m_writtenLabels |= 1u << static_cast<unsigned>(label);
  {
    MutexLock lock(m_statusMutex);
    m_labelTexts[static_cast<std::size_t>(label)] = text;
  }
  m_dialog.SetLabelText(label, text);
}

void MarketOverview::DashPlaceholders(OverviewSource source) {
  for (int l = 0; l < kStatusLabelCount; ++l) {
    const auto label = static_cast<StatusLabel>(l);
    if (SourceOf(label) == source && (m_writtenLabels & (1u << static_cast<unsigned>(l))) == 0)
      Write(label, QStringLiteral("--"));
  }
}

void MarketOverview::Record(OverviewSource source, QString problem) {
  const int i = static_cast<int>(source);
  QString previous;
  int failed = 0;
  {
    MutexLock lock(m_statusMutex);
    const OverviewStatus::Source& s = m_status.sources[static_cast<std::size_t>(i)];
    previous = s.problem;
    failed = problem.isEmpty() ? 0 : s.failedPasses + 1;
  }
  // What the labels show follows first, so that whoever sees the failure in the strip sees
  // the labels that go with it. Only this thread writes the status, so the count read above
  // still holds.
  if (failed >= OverviewStatus::kFailingPasses) {
    m_staleSources.fetch_or(SourceBit(source));
    DashPlaceholders(source);
  } else if (failed == 0) {
    MarkFresh(source);
  }
  {
    MutexLock lock(m_statusMutex);
    OverviewStatus::Source& s = m_status.sources[static_cast<std::size_t>(i)];
    s.failedPasses = failed;
    if (failed == 0) s.lastOkAtMs = m_clock.NowMs();
    s.problem = problem;
  }
  // State changes only: a source that keeps failing the same way is one line, not one a pass.
  if (problem != previous) {
    if (problem.isEmpty())
      LogInfo(lcOverview(), QStringLiteral("%1: answers again").arg(QLatin1String(kSourceLogNames[i])));
    else
      LogWarning(lcOverview(), QStringLiteral("%1: %2").arg(QLatin1String(kSourceLogNames[i]), problem));
  } else if (failed == OverviewStatus::kFailingPasses) {
    LogWarning(lcOverview(), QStringLiteral("%1: failing for %2 passes in a row (%3)")
                                 .arg(QLatin1String(kSourceLogNames[i]))
                                 .arg(failed)
                                 .arg(problem));
  }
}

void MarketOverview::UpdateMarketOverview(std::stop_token stop) {
  if (stop.stop_requested()) return;
  // One stamp for the limit-statistics and the index-quote requests of this pass.
  const QString stamp = QString::asprintf("%lld", static_cast<long long>(NowMillis(m_clock)));
  const std::int64_t deadline = m_clock.SteadyMs() + m_answerWait.count();
  std::array<bool, kOverviewSourceCount> asked{}, answered{};
  for (int i = 0; i < kOverviewSourceCount; ++i) {
    const auto source = static_cast<OverviewSource>(i);
    if (m_fetches.Running(i)) continue;  // still out from an earlier pass: not asked twice
    if (!IsUsableHost(HostOf(source))) {
      // Without a host no answer can ever come: no pass to wait for before the dashes.
      DashPlaceholders(source);
      Record(source, QStringLiteral("主机设置无效"));
      answered[static_cast<std::size_t>(i)] = true;
      continue;
    }
    m_fetches.Start(i, Url(source, stamp), kStatusBodyLimit);
    asked[static_cast<std::size_t>(i)] = true;
    MutexLock lock(m_statusMutex);
    ++m_status.sources[static_cast<std::size_t>(i)].requests;
  }
  for (;;) {
    // A source that was late before is not waited for: its answer is taken when it is in.
    bool waiting = false;
    for (int i = 0; i < kOverviewSourceCount; ++i)
      waiting = waiting || (asked[static_cast<std::size_t>(i)] && !answered[static_cast<std::size_t>(i)] &&
                            (m_lateSources & SourceBit(static_cast<OverviewSource>(i))) == 0);
    // Answers still out from an earlier pass are taken if they are in, never waited for.
    const std::vector<FetchSet::Done> done = m_fetches.Wait(waiting ? deadline : m_clock.SteadyMs(), stop);
    if (stop.stop_requested()) return;
    for (const FetchSet::Done& answer : done) {
      Take(answer, stop);
      if (stop.stop_requested()) return;
      answered[static_cast<std::size_t>(answer.key)] = true;
    }
    if (done.empty() || !waiting) break;
  }
  for (int i = 0; i < kOverviewSourceCount; ++i) {
    if (answered[static_cast<std::size_t>(i)]) continue;
    m_lateSources |= SourceBit(static_cast<OverviewSource>(i));
    Record(static_cast<OverviewSource>(i), QStringLiteral("超时"));
  }
  MutexLock lock(m_statusMutex);
  ++m_status.passes;
}

void MarketOverview::Take(const FetchSet::Done& answer, std::stop_token stop) {
  const auto source = static_cast<OverviewSource>(answer.key);
  m_lateSources &= ~SourceBit(source);
  QString problem = ProblemOf(answer.result);
  bool usable = false;
  switch (source) {
    case OverviewSource::LimitStats: usable = ApplyLimitCounts(answer.text, stop); break;
    case OverviewSource::Breadth: usable = ApplyBreadthCounts(answer.text, stop); break;
    case OverviewSource::IndexQuotes: usable = ApplyIndexQuotes(answer.text, stop); break;
  }
  if (stop.stop_requested()) return;
  if (!usable && problem.isEmpty()) problem = QStringLiteral("应答无效");
  Record(source, problem);
}

bool MarketOverview::ApplyLimitCounts(QString text, std::stop_token stop) {
  m_limitUpCount = 0;
  m_limitDownCount = 0;
  // A script assignment: drop the assignment and the semicolon after the closing "}.
  text.remove(QStringLiteral("var wdjData="));
  text.replace(QStringLiteral("\"};"), QStringLiteral("\"}"));

  JsonDocument doc;
  ParseJson(doc, text, stop);
  if (stop.stop_requested()) return false;
  const JsonValue* data = FindMember(doc, u"data");
  const JsonValue* marketVO = data ? FindMember(*data, u"marketVO") : nullptr;
  if (marketVO == nullptr || !marketVO->IsObject()) return false;  // labels keep their text
  FindInt(*marketVO, u"limitUpNum", m_limitUpCount);
  FindInt(*marketVO, u"limitDownNum", m_limitDownCount);
  MarkFresh(OverviewSource::LimitStats);
  Write(StatusLabel::LimitUp, FormatCount(m_limitUpCount));
  Write(StatusLabel::LimitDown, FormatCount(m_limitDownCount));
  return true;
}

bool MarketOverview::ApplyBreadthCounts(QString text, std::stop_token stop) {
  // A JSONP call: drop the callback name and its closing.
  text.remove(QStringLiteral("time_123("));
  text.remove(QStringLiteral(");"));

  JsonDocument doc;
  ParseJson(doc, text, stop);
  if (stop.stop_requested()) return false;
  // No answer, or one that is not JSON, says nothing about the market: zeros would read as
  // a real count, so the labels keep what they show.
  if (doc.HasParseError()) return false;
  m_advanceCount = 0;
  m_declineCount = 0;
  m_unchangedCount = 0;
  bool found = false;
  for (const char16_t* market : {u"HSRANK_COUNT_SHA", u"HSRANK_COUNT_SZA"}) {
    const JsonValue* counts = FindMember(doc, market);
    if (counts == nullptr || !counts->IsObject()) continue;
    found = true;
    std::int32_t n = 0;
    if (FindInt(*counts, u"equal", n)) m_unchangedCount = AddWrapping(m_unchangedCount, n);
    if (FindInt(*counts, u"up", n)) m_advanceCount = AddWrapping(m_advanceCount, n);
    if (FindInt(*counts, u"down", n)) m_declineCount = AddWrapping(m_declineCount, n);
  }
  if (found) MarkFresh(OverviewSource::Breadth);
  Write(StatusLabel::Unchanged, FormatCount(m_unchangedCount));
  Write(StatusLabel::Advance, FormatCount(m_advanceCount));
  Write(StatusLabel::Decline, FormatCount(m_declineCount));
  return found;
}

bool MarketOverview::ApplyIndexQuotes(const QString& text, std::stop_token stop) {
  // The records are the quoted strings that carry the marker; the envelope and the commas
  // between the quotes are dropped.
  int k = 0;
  bool written = false;
  for (const QString& piece : SplitFields(text, QStringLiteral("\""), stop)) {
    if (k == 4 || stop.stop_requested()) break;
    if (!piece.contains(QStringLiteral(",-,-,-,-"))) continue;
    const int slot = k++;
    const QStringList fields = SplitFields(piece, QStringLiteral(","), stop);
    if (stop.stop_requested()) break;
    if (fields.size() < 6) continue;  // keeps its label and change value
    if (fields[3].size() > kMaxIndexFieldLength || fields[4].size() > kMaxIndexFieldLength ||
        fields[5].size() > kMaxIndexFieldLength) {
      continue;  // as one with too few fields
    }
    if (!written) MarkFresh(OverviewSource::IndexQuotes);
    const float v = NarrowToFloat(WToF(fields[4]));
    // The colour rule reads the value when the label repaints: store it first.
    m_indexChange[slot].store(v);
    const QString arrow = v >= 0 ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193");  // NaN: down
    Write(kIndexStatusLabels[slot], fields[3] + arrow + fields[5]);
    written = true;
  }
  return written;
}
