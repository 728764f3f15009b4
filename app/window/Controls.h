// The window's controls as it makes them: each named, so that tests find it by name, and set up
// as the window shows it.
#pragma once

#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

template <typename Widget> Widget* Make(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = Make<QLabel>(parent, name);
    label->setText(caption);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

inline QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = Make<QLineEdit>(parent, name);
    edit->setText(text);
    return edit;
}

inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = Make<QPushButton>(parent, name);
    button->setText(caption);
    button->setAutoDefault(false);
    return button;
}
