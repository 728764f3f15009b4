// The escaping of typed text for the log, by the characters' Unicode categories.
#include "FieldText.h"

#include <QChar>
#include <QList>
#include <QString>

namespace {

// The characters that the log shows escaped.
bool Escaped(char32_t c) {
    switch (QChar::category(c)) {
    // LF, CR, VT, FF, NEL (U+0085), and the FS, GS and RS separators, which some programs take
    // for line breaks; ESC, which begins a terminal's commands.
    case QChar::Other_Control:
    // U+2028 and U+2029: the log breaks its line at each, and a saved log is read so too.
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    // Overrides of the direction, zero-width characters and the like, which reorder or hide text.
    case QChar::Other_Format:
        return true;
    default:
        // Unicode keeps the noncharacters for a program's own use, and Qt's text document does:
        // it takes U+FDD0 and U+FDD1 for the start and end of a frame, and breaks the line there.
        return QChar::isNonCharacter(c);
    }
}

} // namespace

std::string OneLine(const std::string& text) {
    QString shown;
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        if (!Escaped(c)) {
            shown += QString::fromUcs4(&c, 1);
        } else if (c == U'\n') {
            shown += QLatin1String("\\n");
        } else if (c == U'\r') {
            shown += QLatin1String("\\r");
        } else if (c == U'\t') {
            shown += QLatin1String("\\t");
        } else if (c < 0x100) {
            shown += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        } else if (c < 0x10000) {
            shown += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        }
    }
    return shown.toStdString();
}
