// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the fault tests: crafted feed streams, the live window with data sets of its
// own, and snapshots of what the window shows. Test (UI) thread only.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "LiveWindowFixture.h"
#include "app/VennorDlg.h"
#include "res/resource.h"
#include "support/StandInSettings.h"
#include "support/TestSupport.h"

namespace faults {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// ---- feed streams ---------------------------------------------------------------------

// Rows each list shows: four pick lists, then the ranking list.
constexpr int kListIds[5] = {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4, IDC_RANKING_LIST};
constexpr int kListRows[5] = {6, 6, 4, 4, 20};

// The code of record `row` of list `list` (0..4) in data set `set` (1..9): six digits,
// distinct across sets, lists and rows.
std::string Code(int set, int list, int row);
std::vector<std::string> Codes(int set, int list, int count);

// A verified list frame whose records carry `codes`; `checksumDelta` spoils the checksum.
Bytes ListFrame(int listId, const std::vector<std::string>& codes, int checksumDelta = 0);
// A notice frame of UTF-16LE `text`, with or without a terminating zero unit.
Bytes NoticeFrame(const QString& text, bool zeroUnit = true);
// A header alone.
Bytes LoneHeader(std::uint16_t magic, std::int32_t kind, std::int32_t listId, std::uint32_t listBytes);
Bytes Join(const std::vector<Bytes>& parts);
// One frame for each of the five lists, filled from data set `set`.
Bytes DataSet(int set);

// ---- the window -----------------------------------------------------------------------

using apptest::PacedPresenter;

// Every cell of the five lists and the nine status labels, as text.
struct WindowView {
  std::vector<QStringList> lists;  // list -> row-major cells
  std::map<int, QString> labels;   // control id -> text
  QString notice;
  bool operator==(const WindowView&) const = default;
};

constexpr int kIndexLabels[4] = {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX};
constexpr int kBreadthLabels[3] = {IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT, IDC_UNCHANGED_COUNT};
constexpr int kLimitLabels[2] = {IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT};

// The live window with the fault tests' data sets and views.
class LiveWindowFixture : public apptest::LiveWindowFixture {
 protected:
  // CodeNameMap.txt in the working folder with a name for every code of data sets 1..9.
  void WriteNames();
  static QString NameOf(const std::string& code);

  WindowView View();
  // True when every row of every list listed in `lists` (0..4) shows the codes of `set`.
  bool Shows(int set, std::vector<int> lists = {0, 1, 2, 3, 4});
  // True when no status label shows its placeholder or "--" and the breadth counts are not 0.
  bool LabelsFilled();
  // The code a row of list `list` (0..4) shows.
  QString ShownCode(int list, int row);
};

// A listener that never accepts, its queue filled, so that the SYNs of further connects
// are dropped: a connect to it hangs as one to a host that has gone silent.
class Blackhole {
 public:
  Blackhole(const std::string& address, int port);
  ~Blackhole();
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;

 private:
  int m_listener = -1;
  std::vector<int> m_fillers;
};

using apptest::HoldsFor;
using apptest::kCloseBound;

}  // namespace faults

namespace faults {
// gtest prints a view as its labels, notice tail and the first cells of each list.
void PrintTo(const WindowView& v, std::ostream* os);
}  // namespace faults
