// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pick record's code as text: its bytes up to the first NUL or the end of the 10 bytes, in
// code page 936 (GBK), the first six characters. The window and vennor-cli both read codes
// through this.
#include <QString>
#include <QStringDecoder>
#include <cstdint>

class RecordCodeDecoder {
 public:
  RecordCodeDecoder();
  // Into `code`, reusing its buffer. `record` points at a record's first byte. A GBK lead byte
  // cut off by the end of the code comes out as U+FFFD. One thread at a time per object.
  void Decode(const std::uint8_t* record, QString& code);
  QString Decode(const std::uint8_t* record) {
    QString code;
    Decode(record, code);
    return code;
  }

 private:
  QStringDecoder m_decoder;
};
