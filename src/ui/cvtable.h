#pragma once

#include <QString>

// The layout of the CV table: column 0 names the rows CV1 to CV64; the coach with consist ID N
// owns the columns 3N−2 (decimal), 3N−1 (hexadecimal) and 3N (binary).
namespace cvtable {

inline constexpr int kRows = 64;
inline constexpr int kMaxConsistId = 31; // five bits of the KYR command

inline constexpr int decColumn(int consistId) { return 3 * consistId - 2; }

// The translated header of a coach column (context MainWindow).
QString headerText(int column);

QString decText(int value);
QString hexText(int value); // "0x0a"
QString binText(int value); // "0b0000.1010"

} // namespace cvtable
