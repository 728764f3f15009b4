// The COM field's list of the ports there are, and its tooltip.
#include "PortCompleter.h"

#include "SerBlocking.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QStandardItemModel>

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
    edit_->setToolTip(FieldToolTip());
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textEdited, this, &TPortCompleter::Offer);
    connect(
        completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
        [this](const QModelIndex& index) { edit_->setText(index.data(kValueRole).toString()); });
}

void TPortCompleter::Offer(const QString& text) {
    if (!completer_->popup()->isVisible()) {
        model_->clear();
        for (const TPortOffer& offer : source_()) {
            auto* item = new QStandardItem(offer.label);
            item->setData(offer.value, kValueRole);
            item->setEditable(false);
            model_->appendRow(item);
        }
    }
    completer_->setCompletionPrefix(text);
    QAbstractItemView* list = completer_->popup();
    if (completer_->completionCount() == 0) {
        list->hide();
        return;
    }
    // The field is narrow, and a port's description is what tells one adapter from another:
    // the list is as wide as its longest line.
    const int width = std::max(edit_->width(), list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                                                   list->verticalScrollBar()->sizeHint().width());
    completer_->complete(QRect(0, 0, width, edit_->height()));
}

bool TPortCompleter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusIn) {
        // Not when the window itself puts the focus here, as it opens.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason)
            Offer({});
    } else if (watched == edit_ && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
               !completer_->popup()->isVisible()) {
        Offer({});
        return true;
    }
    return QObject::eventFilter(watched, event);
}
