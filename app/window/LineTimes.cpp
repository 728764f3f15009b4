// The times of the log's lines: kept in each block's state, shown as the line's tooltip.
#include "LineTimes.h"

#include <QDateTime>
#include <QEvent>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolTip>

#include <cstdint>
#include <limits>

namespace {

// Qt's own mark of a block without a state, which is also the last second of the range.
constexpr int kNoState = -1;

QDateTime LocalTime(TLineTime at) {
    return QDateTime::fromSecsSinceEpoch(at);
}

// Watches the log's viewport, where its help events arrive.
class TLineTimeTips : public QObject {
public:
    explicit TLineTimeTips(QPlainTextEdit& log) : QObject(&log), log_(log) {
        log.viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || watched != log_.viewport())
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        const QTextCursor under = log_.cursorForPosition(help->pos());
        // The nearest line may lie above the mouse, in the empty space below the last line.
        const QRect caret = log_.cursorRect(under);
        const QRect line(0, caret.top(), log_.viewport()->width(), caret.height());
        const TLineTime at = LineTimeOf(under.block());
        if (at == kNoLineTime || !line.contains(help->pos())) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(help->globalPos(), ShownTime(at), log_.viewport(), line);
        return true;
    }

private:
    QPlainTextEdit& log_;
};

} // namespace

void SetLineTime(QTextBlock& block, TLineTime at) {
    const bool kept = at >= 0 && at < std::numeric_limits<std::uint32_t>::max();
    block.setUserState(kept ? static_cast<int>(static_cast<std::uint32_t>(at)) : kNoState);
}

TLineTime LineTimeOf(const QTextBlock& block) {
    const int state = block.userState();
    return state == kNoState ? kNoLineTime : static_cast<std::uint32_t>(state);
}

QString ShownTime(TLineTime at) {
    return LocalTime(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString IsoTime(TLineTime at) {
    const QDateTime local = LocalTime(at);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

void ShowLineTimes(QPlainTextEdit& log) {
    new TLineTimeTips(log);
}
