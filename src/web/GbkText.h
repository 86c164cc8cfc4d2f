// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GBK text for CodeNameMap.txt: a line goes into the file only when GBK holds it, that is
// when the encoder reports no error and its bytes decode to the same text again.
#include <QByteArray>
#include <QStringView>
#include <QtGlobal>
#include <optional>
#include <string_view>

// The GBK bytes of `text`, or nothing when GBK cannot hold it. A fresh converter pair per
// call. Any thread.
std::optional<QByteArray> EncodeGbk(QStringView text);

// Writes the GBK bytes of `text` and then the bytes `then` as they are into `out` from offset
// `at`, and returns the offset after them; returns -1 when GBK cannot hold `text`, which
// then counts as not written. Gives the bytes EncodeGbk gives, without a converter per call:
// each UTF-16 unit is looked up in a table that fills as units are first met (GBK is
// stateless, so a text's bytes are those of its units one after another, and the parts of a
// text split anywhere but inside a surrogate pair may be written one after the other); a
// text with a surrogate goes through the converter whole. Many texts go into one buffer without a
// resize for each: `out` grows (doubling) only when it is too short, and its bytes from the
// returned offset on are room for the next text, so the caller cuts `out` to the last
// offset when done. Any thread; the table is shared and safe to fill from several.
qsizetype WriteGbk(QStringView text, std::string_view then, QByteArray& out, qsizetype at);
