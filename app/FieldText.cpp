// The escaping of typed text for the log, by the characters' Unicode categories.
#include "FieldText.h"

#include <QChar>
#include <QList>
#include <QString>

std::string OneLine(const std::string& text) {
    QString shown;
    // Works on code points from UCS-4, so a character outside the basic plane is kept or escaped
    // whole and never as two surrogate halves.
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Other_Control && category != QChar::Separator_Line &&
            category != QChar::Separator_Paragraph && category != QChar::Other_Format) {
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
