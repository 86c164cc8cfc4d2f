// SPDX-License-Identifier: GPL-3.0-or-later
#include "Options.h"

#include <utility>

#include "VennorVersion.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "platform/ProgramOptions.h"

namespace feedserver {

namespace {

// What --replay works with; every other switch shapes the synthetic frames.
bool WorksWithReplay(const QString& option) {
  // Compared with the names from Given(), which carry their dashes, unlike the keys passed to
  // IsSet. A new switch is refused together with --replay until it is listed here.
  for (const char* ok : {"--address", "--port", "--replay", "--date", "--speed", "--fragment", "--byte-at-a-time",
                         "--fragment-pause-us"})
    if (option == QLatin1String(ok)) return true;
  return false;
}

// Declares the switches that ParseOptions then looks up by the same names, so a new switch needs
// an entry here and a reader there. Ranges and defaults in the help are only text: the limits that
// count are those in the number calls, and the defaults are whatever Options holds beforehand.
void AddOptions(ProgramOptions& p) {
  auto value = [&p](const char* name, const char* valueName, const char* help) {
    p.AddValue(QString::fromLatin1(name), QString::fromLatin1(valueName), QString::fromUtf8(help));
  };
  auto flag = [&p](const char* name, const char* help) {
    p.AddFlag({QString::fromLatin1(name)}, QString::fromUtf8(help));
  };
  value("address", "IPV4", "listen address (default 127.0.0.1)");
  value("port", "N", "listen port (default 12345)");
  value("list-interval-ms", "N", "one round of the five list frames every N ms (default 1000)");
  value("notice-interval-ms", "N", "one notice every N ms (default 3000; 0 = no notices)");
  value("frames-per-second", "F", "send list frames one by one at F per second instead of rounds");
  value("ranking-records", "N", "records in each ranking list frame, 1..234 (default 20)");
  value("seed", "N", "market seed (default 1)");
  value("replay", "PATH",
        "replay: serve the frames and notices a window recorded in the journal PATH, in order, to every client "
        "from the start of the day, then idle");
  value("date", "YYYY-MM-DD", "replay: the day to replay, a Beijing date (default: the latest day in the journal)");
  value("speed", "X", "replay: play X times as fast as recorded (default 1; 0.01..100000)");
  flag("fragment", "fault: write every frame in random pieces of 1..16 bytes");
  flag("byte-at-a-time", "fault: write every frame one byte at a time");
  value("fragment-pause-us", "N", "fault: pause between pieces (default 200)");
  flag("bad-magic", "fault: every K-th frame is replaced by a lone header opening CE EF");
  flag("bad-checksum", "fault: every K-th frame carries a checksum off by one");
  flag("oversize", "fault: every K-th list frame is a lone header claiming 235 records");
  flag("unknown-kind", "fault: every K-th frame is preceded by a lone header of kind 1002");
  flag("letter-code", "fault: every K-th list frame starts with a code beginning with a letter");
  value("bad-list-id", "ID", "fault: every K-th list frame carries list id ID (-2147483648..2147483647)");
  value("notice-bytes", "N", "fault: pad every notice to N payload bytes, 4..16382 (huge notices)");
  flag("notice-flood", "fault: send notices back to back, as fast as the client reads them");
  value("fault-every", "K", "the K of the fault switches above (default 5)");
  value("drop-after", "N", "fault: close each connection after N frames");
  value("raw", "FILE",
        "fault: send the bytes of FILE to each client instead of frames, then idle; repeatable: the k-th "
        "connection gets the k-th file, later ones the last");
  flag("raw-then-close", "fault: with --raw, close the connection after the file");
  flag("raw-then-reset", "fault: with --raw, reset the connection (RST) after the file");
  value("stamp", "FILE",
        "bench: every list frame's first record gets the frame's sequence number (1, 2, ... per connection) as "
        "its change and the CLOCK_MONOTONIC write time (ns) in its unused bytes; FILE gets \"seq listId ns\" "
        "lines");
  value("only-list", "ID", "bench: send list ID (1000..1004) only");
  value("frame-limit", "N", "bench: send no more list frames after N on a connection (it stays open)");
  flag("back-to-back", "bench: write pre-built list frames back to back, as fast as the client reads");
}

}  // namespace

// Returns -1 when the program should go on, otherwise the status to end with. Values are read
// first and the rules between switches are checked last, so after a failure `o` may be partly
// filled and should not be used.
int ParseOptions(int argc, char** argv, Options& o) {
  ProgramOptions p(QStringLiteral("feed-server"), QStringLiteral("[options]"),
                   QStringLiteral("Pushes feed frames (five lists and notices) to every client on ADDRESS:PORT.\n"
                                  "With --replay only --address, --port, --fragment, --byte-at-a-time and\n"
                                  "--fragment-pause-us work; the other switches are refused.\n"
                                  "Ends on SIGINT or SIGTERM."),
                   QStringLiteral(VENNOR_VERSION));
  AddOptions(p);
  // Zero counts as an end too, which is why going on is marked by -1 rather than 0.
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;

  // An absent switch passes and leaves `out` at its default. `out` is generic so that each number
  // is stored in its member's own type.
  auto number = [&](const char* name, auto& out, double lo, double hi) {
    const QString key = QString::fromLatin1(name);
    return !p.IsSet(key) || p.Number(key, lo, hi, out);
  };
  // The local 8-bit encoding is the form in which file calls such as fopen take a path. An absent
  // switch leaves the default alone.
  auto text = [&](const char* name, std::string& out) {
    const QString key = QString::fromLatin1(name);
    if (p.IsSet(key)) out = p.Text(key).toLocal8Bit().toStdString();
  };
  auto flag = [&](const char* name) { return p.IsSet(QString::fromLatin1(name)); };

  text("address", o.address);
  text("stamp", o.stampFile);
  text("replay", o.replayPath);
  for (const QString& raw : p.Texts(QStringLiteral("raw"))) o.rawFiles.push_back(raw.toLocal8Bit().toStdString());
  // One row ties a switch to the member it sets. bad-list-id stands here although it takes a
  // value: every 32-bit number is a valid id, 0 and -1 included, so no value could mean "not
  // given" and a separate bool has to say so. The id itself goes to badListIdValue below.
  static constexpr std::pair<const char*, bool Options::*> kFlags[] = {
      {"fragment", &Options::fragment},         {"byte-at-a-time", &Options::byteAtATime},
      {"bad-magic", &Options::badMagic},        {"bad-checksum", &Options::badChecksum},
      {"oversize", &Options::oversize},         {"unknown-kind", &Options::unknownKind},
      {"letter-code", &Options::letterCode},    {"bad-list-id", &Options::badListId},
      {"notice-flood", &Options::noticeFlood},  {"raw-then-close", &Options::rawThenClose},
      {"raw-then-reset", &Options::rawThenReset}, {"back-to-back", &Options::backToBack},
  };
  // Assigns every member of the table, so an absent switch means false whatever Options held
  // before.
  for (const auto& [name, member] : kFlags) o.*member = flag(name);
  // The chain stops at the first number that is refused, and the switches after it are not read.
  // Some limits follow from the types and the wire: the seed ends at the largest unsigned 32-bit
  // value, a notice needs at least 4 bytes for one character and the zero unit, and only-list
  // spans the five ids from kFirstListId.
  const bool numbersOk =
      number("port", o.port, 1, 65535) && number("list-interval-ms", o.listIntervalMs, 1, 3600000) &&
      number("notice-interval-ms", o.noticeIntervalMs, 0, 3600000) &&
      number("frames-per-second", o.framesPerSecond, 0.001, 1e7) && number("ranking-records", o.rankingRecords, 1, 234) &&
      number("seed", o.seed, 0, 4294967295.0) && number("fragment-pause-us", o.fragmentPauseUs, 0, 1000000) &&
      number("bad-list-id", o.badListIdValue, -2147483648.0, 2147483647.0) &&
      number("notice-bytes", o.noticeBytes, 4, kPayloadBufferSize - 2) && number("fault-every", o.faultEvery, 1, 1e9) &&
      number("drop-after", o.dropAfter, 1, 1e15) && number("only-list", o.onlyList, kFirstListId, kFirstListId + 4) &&
      number("frame-limit", o.frameLimit, 1, 1e15) && number("speed", o.speed, 0.01, 100000);
  if (!numbersOk) return 2;
  if (p.IsSet(QStringLiteral("date"))) {
    o.replayDay = p.Text(QStringLiteral("date"));
    // Checks the form before the day is used to look anything up. Without --date, replayDay keeps
    // its default.
    if (!journal::IsDay(o.replayDay)) return p.BadValue(QStringLiteral("date"), o.replayDay);
  }

  // Looks at which switches were given, not at their values, because a switch set to its default
  // would otherwise go unnoticed: --speed 1 without --replay is refused although 1 is the default
  // speed. The first offending switch ends the check.
  for (const QString& given : p.Given()) {
    // --replay is on the accepted list itself, so it does not trip its own rule.
    if (!o.replayPath.empty() && !WorksWithReplay(given)) return p.Fail(given + QStringLiteral(" does not work with --replay"));
    if (o.replayPath.empty() && (given == QLatin1String("--date") || given == QLatin1String("--speed")))
      return p.Fail(given + QStringLiteral(" needs --replay"));
  }
  return -1;
}

}  // namespace feedserver
