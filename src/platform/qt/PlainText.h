// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Outside text (names, notices, server texts, paths) on widgets: shown as the characters it
// holds. Qt reads a text that looks like markup as rich text wherever a widget is left on
// Qt::AutoText, and rich text loads the images it names, draws tags and follows entities, so
// every widget that shows such text takes it through here.
#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// `text` as rich text that shows exactly `text`: &, <, > and " as entities, each line break
// (LF, CR LF, a lone CR) as <br>, and every space after a space (or at a line's start) as
// &nbsp;, so that runs of spaces keep their width. For widgets that read every text as
// markup (the titles, axis labels and legend of Qt Charts). Inline: the chart module has no
// part of the program linked into it. Any thread.
inline QString RichTextEscaped(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8 + 8);
  bool afterSpace = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
      out += QLatin1String("<br>");
      afterSpace = true;
      continue;
    }
    if (c == QLatin1Char(' ')) {
      out += afterSpace ? QLatin1String("&nbsp;") : QLatin1String(" ");
      afterSpace = true;
      continue;
    }
    afterSpace = false;
    if (c == QLatin1Char('&')) out += QLatin1String("&amp;");
    else if (c == QLatin1Char('<')) out += QLatin1String("&lt;");
    else if (c == QLatin1Char('>')) out += QLatin1String("&gt;");
    else if (c == QLatin1Char('"')) out += QLatin1String("&quot;");
    else out += c;
  }
  return out;
}

// A tool tip's text that shows exactly `text`. Qt shows a tool tip as rich text when its
// first line looks like markup (Qt::mightBeRichText): such a text comes back escaped inside a
// paragraph that keeps its spaces; any other comes back as it is. Any thread.
QString PlainToolTipText(const QString& text);

// The widget operations. UI thread only.

// A label that shows its text as plain text, whatever the text holds.
QLabel* NewPlainLabel(const QString& text, QWidget* parent);
// Sets Qt::PlainText on a label made elsewhere (a form layout's, a style's).
void MakePlain(QLabel* label);
// The box's text shown as plain text.
void MakePlain(QMessageBox* box);
void SetPlainToolTip(QWidget* widget, const QString& text);
// A window title shown as written: "[*]", which Qt takes for the modified mark, is doubled,
// as Qt's own escape has it.
void SetPlainWindowTitle(QWidget* window, const QString& title);
