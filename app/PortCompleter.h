// The COM field's offers: the ports there are, read afresh each time the list opens, as
// completions of the field, and the field's tooltip.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

// One port as the field offers it.
struct TPortOffer {
    QString value; // what the field takes for it: a device path, or on Windows the COM number
    QString label; // what the list shows
};

using TPortSource = std::function<QList<TPortOffer>()>;

// What the list shows of a port: its device, and what the system knows of it,
// "/dev/ttyUSB0 — FT232R USB UART, FTDI (A50285BI)"; parts it does not know are left out.
QString PortLabel(const QString& device, const QString& description, const QString& maker,
                  const QString& serialNumber);

// The ports the system lists (QSerialPortInfo).
QList<TPortOffer> SystemPorts();

// Offers `source`'s ports as completions of `edit`: all of them when the field gets the focus
// from the user (Tab, a click) and on Down, those that contain the text while it is typed.
// Taking one puts its value into the field. Adds no control to the window.
class TPortCompleter : public QObject {
public:
    explicit TPortCompleter(QLineEdit* edit, TPortSource source = SystemPorts);

    QCompleter* Completer() const { return completer_; }
    void SetSource(TPortSource source) { source_ = std::move(source); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads the ports afresh, unless the list is open, and shows those that contain `text`.
    void Offer(const QString& text);

    QLineEdit* edit_;
    TPortSource source_;
    QStandardItemModel* model_;
    QCompleter* completer_;
};
