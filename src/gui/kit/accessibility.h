// Keyboard and screen reader access to a dialog's inputs, after its texts are set.
#pragma once

class QWidget;

namespace qirvo {

// Every label that is an input's buddy gets a mnemonic unless its text has one: an '&' before
// the first letter of its text that no other mnemonic of the window uses (Alt+letter then
// reaches the input; letters of scripts typed through an input method are skipped). Every
// input that no label names (an edit or list alone in its group box) takes the group's title as
// its accessible name, so a screen reader says what it is for.
void MakeAccessible(QWidget* window);

}  // namespace qirvo
