// On Linux Qt gives screen readers a combo box's text as its name, whatever its accessible name
// says, so a port field that shows "COM1" is read as "COM1". Once this is installed, a combo box
// that has an accessible name is read by that name on every system, with its text as its value
// and, when it is editable, in its entry; one without a name is read as Qt reads it.
#pragma once

void installNamedComboBoxAccessible();
