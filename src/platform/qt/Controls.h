// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The widgets that a dialog template's controls become, where a stock Qt widget does not
// behave like the window system's control it stands for. UI thread only.
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QRect>
#include <QTableView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>

#include "surface/ListCtrl.h"
#include "platform/qt/ControlOwner.h"

// A static text. At every paint it asks the dialog for its colours (WM_CTLCOLORSTATIC
// through the message map), so a label takes its colour from the dialog's state each time
// it repaints. Left-aligned, word-wrapped, clipped to the control.
class StaticControl : public QWidget {
  Q_OBJECT
 public:
  StaticControl(IControlOwner& owner, int id, const QString& text, std::uint32_t style, QWidget* parent);
  void SetText(const QString& text);  // repaints when the text changes
  const QString& Text() const { return m_text; }
  // What assistive technology reads besides the text: the dialog's word for it (for
  // example rising or falling where the colour says so), or empty.
  QString Description() const;
  // The text colour of the last paint (for tests and diagnostics).
  COLORREF LastTextColor() const { return m_lastTextColor; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IControlOwner& m_owner;
  const int m_id;
  QString m_text;
  COLORREF m_lastTextColor = kWindowTextColor;
};

// A multi-line edit. Without ES_WANTRETURN, Enter goes to the dialog (its OK command) and
// Ctrl+Enter starts a new line, as the window system's edit control does; line breaks may
// come as CR LF.
class EditBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  EditBox(std::uint32_t style, QWidget* parent);
  void SetText(const QString& text);
  // The same result as SetText(the text last set or appended + text), but at the end only,
  // without laying out the rest again. After a user edit it sets that whole text.
  void AppendText(const QString& text);
  QString Text() const;                  // line breaks as CR LF
  void ScrollToBottom();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  const std::uint32_t m_style;
  // The text as SetText and AppendText gave it; the document holds it while it is not
  // modified (document()->isModified() is true only after a user edit).
  QString m_text;
};

class ListViewWidget;
class ListSortView;
class QMenu;

// The header of a list view: the column captions in the model's header colour, each section
// as wide as its list view lays it out, the sort arrow where the window sets one, and a frame
// on the column the keyboard is on. A click on a section goes to its list view; a section
// may be dragged to another place; the context menu is the list view's header menu.
class ListHeaderWidget : public QHeaderView {
  Q_OBJECT
 public:
  explicit ListHeaderWidget(ListViewWidget& list);
  QRect SectionRect(int column) const;  // header coordinates; empty when no such column
  int SectionAt(int x) const;           // -1 when none
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  ListViewWidget& m_list;
  int m_pressed = -1;
};

// A report-view list control showing a ListCtrlModel through a sorting view over it (both
// attached by CXListCtrl): every cell in its own text and background colour, centred or
// left-aligned by column format, full-row single selection, no scroll bars.
//
// Columns: each has a width of its own, the column's given width or the one the user dragged
// its edge to. A list wider than its shown columns' own widths shares the extra room among
// the columns the user has not dragged, in proportion to their widths; a dragged column stays
// as the user left it. The user may drag columns into another order and hide or show them
// from the header's context menu (one always stays shown). All of it is the view's: the
// list's columns stay where they are, so cells are written and read by the list's column. A header click is sent to the
// dialog as WM_NOTIFY / LVN_COLUMNCLICK, a double-click on a row as NM_DBLCLK.
//
// Rows here are the rows as shown (the sorting view's); each reaches its row of the list
// through ListSortView::ListRow. The selection stays with the stock: when the list changes,
// the selected row is the one whose key column (the code) holds the selected code, or none
// once the code has left.
//
// Keys while it has the focus: Up, Down, Page Up, Page Down, Home and End move the selected
// row; Left and Right move the column focus (framed in the header); F9 is a click on the
// focused column's header; Ctrl+C goes to the copy hook with the selected row. Every other
// key (Enter, Esc) goes on to the dialog. The context menu holds what the menu hook adds,
// told what the list showed when the menu opened.
class ListViewWidget : public QTableView {
  Q_OBJECT
 public:
  ListViewWidget(IControlOwner& owner, int id, std::uint32_t style, QWidget* parent);
  ~ListViewWidget() override;

  // The list to show and the sorting view over it that gives the rows' order (both null:
  // none). The list detaches itself before it goes away.
  void Attach(const ListCtrlModel* model, ListSortView* shown);
  const ListCtrlModel* Model() const { return m_model; }
  int ControlId() const { return m_id; }
  // The list's row shown at `row`, and where the list's `listRow` is shown; -1 for none.
  int ListRow(int row) const;
  int ShownRow(int listRow) const;
  // A copy of the list holding its rows in the order shown.
  ListCtrlModel ShownCopy() const;

  ListHeaderWidget* Header() const { return m_header; }
  int HeaderHeight() const;
  int RowHeight() const;
  QRect CellRect(int row, int col) const;  // viewport coordinates (where the mouse goes)
  int RowAt(int y) const;                  // viewport coordinates; -1 when none
  int SelectedRow() const;                 // -1 when none
  void SetSelectedRow(int row);
  // The code of the selected stock (the key column's text when it was selected).
  QString SelectedKey() const { return m_selectedKey; }
  // The column whose text names a row's stock (the code): the selection and a double-click
  // follow it; -1 (the default): none.
  void SetKeyColumn(int column) { m_keyColumn = column; }
  int KeyColumn() const { return m_keyColumn; }
  // The code the last double-click acted on: the stock under the pointer at its first press,
  // even when a frame moved another into that row before the second.
  QString DoubleClickedKey() const { return m_doubleClickedKey; }
  // What a context menu acts on: a copy of the list as it showed when the menu opened (its
  // rows in the order shown) and the row it was opened on there (-1: none).
  struct MenuContext {
    std::shared_ptr<const ListCtrlModel> shown;
    int row = -1;
  };
  // Fills the context menu; without one the menu stays shut.
  using MenuHook = std::function<void(QMenu& menu, const MenuContext& context)>;
  void SetMenuHook(MenuHook hook) { m_menuHook = std::move(hook); }
  // Ctrl+C: called with the selected row (-1: none). Without one the key does nothing.
  using CopyHook = std::function<void(int row)>;
  void SetCopyHook(CopyHook hook) { m_copyHook = std::move(hook); }
  // The context menu for `row` (-1: none), as the menu hook fills it. The caller owns it.
  QMenu* CreateContextMenu(int row);
  // The column the keyboard is on (Left/Right); it names the cell assistive technology
  // reads as focused.
  int FocusColumn() const { return m_focusColumn; }

  // Each list column's own width (its given width, or the user's drag), in the list's order.
  QList<int> ColumnWidths() const;
  // The widths the user dragged, 0 for a column that has its given width.
  QList<int> DraggedWidths() const;
  // Each width other than 0 and its column's given width is kept as a drag would; 0 or the
  // given width: the given width, sharing the extra room. A missing or negative width leaves
  // its column as it is.
  void SetColumnWidths(const QList<int>& widths);
  // The list's columns from left to right as shown (hidden ones too), and putting them in
  // such an order; anything but each column once changes nothing (false).
  QList<int> ColumnOrder() const;
  bool SetColumnOrder(const QList<int>& order);
  // The list's columns not shown, ascending. Hiding a column that is not there, or the last
  // one shown, changes nothing (false).
  QList<int> HiddenColumns() const;
  bool SetColumnHidden(int column, bool hidden);
  // The given widths and order, every column shown.
  void ResetColumns();
  // The header's context menu: a checked entry per column to show or hide it, then what the
  // header menu hook adds. The caller owns it.
  QMenu* CreateHeaderMenu();
  using HeaderMenuHook = std::function<void(QMenu& menu)>;
  void SetHeaderMenuHook(HeaderMenuHook hook) { m_headerMenuHook = std::move(hook); }
  // The sort arrow: on `column` pointing up for ascending, or none (column -1).
  void SetSortArrow(int column, bool ascending);
  // The owner's look changed: the list repaints in it.
  void LookChanged();
  // The cells' and the captions' text at `percent` of the size they had before the first
  // call (100: as they were); rows and the header take its height.
  void SetTextZoom(int percent);

  // Paint diagnostics for tests: paint events so far and the bounding rectangle of the last
  // (viewport coordinates).
  int PaintCount() const { return m_paintCount; }
  QRect LastPaintRect() const { return m_lastPaintRect; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  friend class ListHeaderWidget;
  friend class ListCellDelegate;
  void ColumnClicked(int column);
  // After the shown rows or texts changed: the selection goes to the row with the
  // selected code, or goes.
  void ContentChanged();
  // After columns were inserted: each takes its given width.
  void ColumnsInserted(int first, int last);
  // Gives every shown column its own width and the extra room (see the class comment).
  void FitColumns();
  // A section the user resized (a drag of its edge) keeps that width.
  void SectionResized(int column, int newSize);
  // The shown column next to `column` in the direction `step` (-1 left, 1 right), from left to
  // right as shown; `column` itself when there is none.
  int NextShownColumn(int column, int step) const;
  // The list's stale mark changed: its accessible description says whether its data is old.
  void StaleChanged();
  void Notify(std::uint32_t code, int row, int column);
  void SetFocusColumn(int column);
  int PageRows() const;  // rows a Page Up or Page Down moves by
  QString KeyAt(int row) const;
  bool ShowsSelection() const;

  IControlOwner& m_owner;
  const int m_id;
  const std::uint32_t m_style;
  const ListCtrlModel* m_model = nullptr;
  ListSortView* m_shown = nullptr;
  QList<QMetaObject::Connection> m_connections;  // to the list and its sorting view
  ListHeaderWidget* m_header;
  QList<int> m_ownWidths;  // by list column: the given width or the user's drag
  QList<bool> m_dragged;   // by list column: the user dragged its edge
  bool m_fitting = false;  // the view is resizing sections itself

  int m_focusColumn = 0;
  int m_keyColumn = -1;
  QString m_selectedKey;
  struct Press {
    int row = -1;
    QString key;
    quint64 timestamp = 0;
  };
  Press m_lastPress, m_previousPress;  // the last two presses on a row: the row and its code then
  QString m_doubleClickedKey;
  bool m_following = false;    // the selection is being moved to follow its code
  MenuHook m_menuHook;
  HeaderMenuHook m_headerMenuHook;
  CopyHook m_copyHook;
  int m_paintCount = 0;
  QRect m_lastPaintRect;
  struct ZoomBase {
    QFont cells, header;
  };
  std::optional<ZoomBase> m_zoomBase;  // the fonts at 100 %, from the first SetTextZoom
};
