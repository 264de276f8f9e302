#pragma once

#include "registerstate.h"

#include <QObject>

#include <span>

// Where each register field lives on the main window's form: the widget's
// object name and the property that holds the field. A radio group has one
// row per button, whose `checked` stands for the field holding `choice`.
// Fields without a row are members of the main window, not widgets.
namespace RegisterMap {

struct Binding {
    RegisterField field;
    const char* objectName;
    const char* property;
    int choice;        // -1: the property holds the field's value itself
    bool blockSignals; // set without firing the widget's signals
};

std::span<const Binding> bindings();

// Reads the widgets of a register group below `form` into the state. A radio
// group with no button checked reads as -1. Fields without a widget, and
// widgets that cannot be found, leave the state as it was.
void gather(const QObject& form, int number, RegisterState& state);

// Shows a register group's fields in its widgets, in the order a read-back
// sets them. Only the button of a radio group's choice is checked (the group
// unchecks the others); -1 checks none.
void apply(QObject& form, int number, const RegisterState& state);

} // namespace RegisterMap
