// What a screen reader sees of the send box: an editable text with its name, its whole value, the
// cursor and the selection, and where each character in view is on the screen.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The factory for QAccessible::installFactory(): the send box's interface, null for any other.
QAccessibleInterface* sendBoxAccessible(const QString& className, QObject* object);
