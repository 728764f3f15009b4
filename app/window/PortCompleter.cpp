// The COM field's list of the ports there are, and its tooltip.
#include "PortCompleter.h"

#include "SerBlocking.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QStandardItemModel>
#include <QStyle>

#include <algorithm>

namespace {

// The role that holds what the field takes; the list shows the display role.
constexpr int kValueRole = Qt::UserRole;

QString FieldToolTip() {
    const QString number =
        QStringLiteral("5 is ") +
        QString::fromStdString(ComPortDeviceName(5)).remove(QStringLiteral("\\\\.\\"));
    return DevicePathPorts
               ? QStringLiteral("The port: a COM number (%1) or a device path beginning with /, "
                                "such as /dev/ttyUSB0. Down lists the ports there are.")
                     .arg(number)
               : QStringLiteral("The port: a COM number (%1). Down lists the ports there are.")
                     .arg(number);
}

} // namespace

QString PortLabel(const QString& device, const QString& description, const QString& maker,
                  const QString& serialNumber) {
    QString about = description;
    // Drivers often repeat the maker in the description.
    if (!maker.isEmpty() && !about.contains(maker, Qt::CaseInsensitive))
        about += (about.isEmpty() ? QString() : QStringLiteral(", ")) + maker;
    if (!serialNumber.isEmpty())
        about += (about.isEmpty() ? QString() : QStringLiteral(" ")) +
                 QStringLiteral("(%1)").arg(serialNumber);
    return about.isEmpty() ? device : device + QStringLiteral(" — ") + about;
}

QList<TPortOffer> SystemPorts() {
    QList<TPortOffer> offers;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        // Windows names a port COM5, and the field takes its number.
        const QString value = DevicePathPorts
                                  ? port.systemLocation()
                                  : QString(port.portName()).remove(QStringLiteral("COM"));
        const QString device = DevicePathPorts ? port.systemLocation() : port.portName();
        offers.append({value, PortLabel(device, port.description(), port.manufacturer(),
                                        port.serialNumber())});
    }
    return offers;
}

TPortCompleter::TPortCompleter(QLineEdit* edit, TPortSource source)
    : QObject(edit), edit_(edit), source_(std::move(source)), model_(new QStandardItemModel(this)),
      completer_(new QCompleter(model_, this)) {
    setObjectName(QStringLiteral("PortCompleter"));
    completer_->setCompletionRole(kValueRole);
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    // Not the field's own completer: the field would put the label's text in, and complete only
    // on its own terms.
    completer_->setWidget(edit_);
    // Every line is one line high: the list need not measure each of thousands as it filters.
    if (auto* list = qobject_cast<QListView*>(completer_->popup()))
        list->setUniformItemSizes(true);
    edit_->setToolTip(FieldToolTip());
    edit_->installEventFilter(this);
    // After the completer's own filter, so this one sees the list's keys first.
    completer_->popup()->installEventFilter(this);
    connect(edit_, &QLineEdit::textEdited, this, &TPortCompleter::Offer);
    connect(
        completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
        [this](const QModelIndex& index) { edit_->setText(index.data(kValueRole).toString()); });
}

void TPortCompleter::Read() {
    QAbstractItemView* list = completer_->popup();
    // The list is a window of its own, which the window's font, scaled with the screen, does not
    // reach.
    list->setFont(edit_->font());
    const QFontMetrics metrics = list->fontMetrics();
    QList<QStandardItem*> items;
    int widest = 0;
    for (const TPortOffer& offer : source_()) {
        auto* item = new QStandardItem(offer.label);
        item->setData(offer.value, kValueRole);
        item->setEditable(false);
        items.append(item);
        widest = std::max(widest, metrics.horizontalAdvance(offer.label));
    }
    // All rows at once: one by one, the completer would filter the list again after each.
    model_->clear();
    if (!items.isEmpty())
        model_->appendColumn(items);
    // The field is narrow, and a port's description is what tells one adapter from another: the
    // list is as wide as its longest line, which its items draw with a margin each side.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    width_ = widest + 2 * margin + 2 * list->frameWidth() +
             list->verticalScrollBar()->sizeHint().width();
    read_ = true;
}

void TPortCompleter::Offer(const QString& text) {
    if (!read_)
        Read();
    completer_->setCompletionPrefix(text);
    if (completer_->completionCount() == 0) {
        hidingForNoMatch_ = true;
        completer_->popup()->hide();
        hidingForNoMatch_ = false;
        return;
    }
    completer_->complete(QRect(0, 0, std::max(edit_->width(), width_), edit_->height()));
}

bool TPortCompleter::eventFilter(QObject* watched, QEvent* event) {
    QAbstractItemView* list = completer_->popup();
    if (watched == list) {
        if (event->type() == QEvent::Hide && !hidingForNoMatch_)
            read_ = false;
        // The window's Esc, which the list would keep for itself.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            list->hide();
            QCoreApplication::sendEvent(edit_, event);
            return true;
        }
    } else if (watched == edit_ && event->type() == QEvent::FocusIn &&
               static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // Each visit to the field is a typing of its own, with the ports there are then.
        read_ = false;
    } else if (watched == edit_ && event->type() == QEvent::KeyPress && !list->isVisible()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (key->key() == Qt::Key_Down &&
            (modifiers == Qt::NoModifier || modifiers == Qt::AltModifier)) {
            read_ = false;
            Offer({});
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
