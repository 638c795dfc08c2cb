#pragma once

#include <QStringView>

// Numbers read from the start of a text the way the engine's version and
// progress texts need: leading blanks skipped, an optional sign, then as many
// digits (and for decimals one "." and its digits) as follow; the rest is
// ignored, and a text without a leading number reads as 0. Independent of
// the locale.
namespace QVNumberText {

int integerValue(QStringView text);
double decimalValue(QStringView text);

} // namespace QVNumberText
