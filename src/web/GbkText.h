#pragma once
// GBK text for CodeNameMap.txt: a line goes into the file only when GBK holds it, that is
// when the encoder reports no error and its bytes decode to the same text again.
#include <QByteArray>
#include <QStringView>
#include <initializer_list>
#include <optional>
#include <string_view>

// The GBK bytes of `text`, or nothing when GBK cannot hold it. A fresh converter pair per
// call. Any thread.
std::optional<QByteArray> EncodeGbk(QStringView text);

// Appends the GBK bytes of `pieces`, taken as one text, and then the bytes `then` as they
// are, to `out` and returns true when GBK holds that text; returns false and leaves `out`
// as it was otherwise. Gives the bytes
// EncodeGbk gives, without a converter per call: each UTF-16 unit is looked up in a table
// that fills as units are first met (GBK is stateless, so a text's bytes are those of its
// units one after another). Any thread; the table is shared and safe to fill from several.
bool AppendGbk(std::initializer_list<QStringView> pieces, QByteArray& out, std::string_view then = {});

// AppendGbk for many texts into one buffer without resizing it for each: writes from offset
// `at` of `out`, growing `out` when it is too short, and returns the offset after the bytes
// written; -1 when GBK cannot hold the text, which then counts as not written. The bytes of
// `out` from the returned offset on are room for the next text: the caller cuts `out` to
// the last offset when done. Any thread.
qsizetype WriteGbk(std::initializer_list<QStringView> pieces, std::string_view then, QByteArray& out, qsizetype at);
