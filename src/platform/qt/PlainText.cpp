// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

// Keeps outside text literal in labels, message boxes, tool tips and window titles. Labels and
// boxes are switched to plain-text format, tool tips are escaped only when Qt would take them for
// markup, and titles get their modified mark doubled.
QString PlainToolTipText(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + RichTextEscaped(text) + QStringLiteral("</p>");
}

QLabel* NewPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Format before text, so the label never gets to interpret the text as markup.
  MakePlain(label);
  label->setText(text);
  return label;
}

void MakePlain(QLabel* label) { label->setTextFormat(Qt::PlainText); }

void MakePlain(QMessageBox* box) { box->setTextFormat(Qt::PlainText); }

void SetPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(PlainToolTipText(text)); }

void SetPlainWindowTitle(QWidget* window, const QString& title) {
  QString shown = title;
  shown.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
  window->setWindowTitle(shown);
}
