// The instrument's version reply: its bytes as the link hands them on (each
// one character), the text the window shows and the number it compares.
// The text holds no padding or surrounding blanks; the number is finite,
// and it is the text's value whenever the text is a finite number.
#include "fuzz_support.h"

#include "firmwareversion.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString reply = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = firmwareVersionText(reply);
    FUZZ_CHECK(!text.contains(QChar(u'\0')) && text == text.trimmed(), "shown as \"%s\"", qPrintable(text));
    FUZZ_CHECK(reply.startsWith(text) || reply.trimmed().startsWith(text), "\"%s\" is not from the reply",
               qPrintable(text));
    const double number = firmwareVersionNumber(text);
    FUZZ_CHECK(std::isfinite(number), "\"%s\" compares as %g", qPrintable(text), number);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok && std::isfinite(value))
        FUZZ_CHECK(number == value, "\"%s\" compares as %g", qPrintable(text), number);
    else
        FUZZ_CHECK(number == 0, "\"%s\", no number, compares as %g", qPrintable(text), number);
    return 0;
}
