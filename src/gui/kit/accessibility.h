// Keyboard and screen reader access to a dialog's inputs, after its texts are set.
#pragma once

class QWidget;

namespace qirvo {

class Messages;

// Every label that is an input's buddy, then every button, gets a mnemonic unless its text has
// one: an '&' before the first letter of its text that no other mnemonic of the window uses
// (Alt+letter then reaches the input or presses the button). A text written only in a script
// typed through an input method (Chinese) gets "(&X)" after it, X a letter of the control's
// object name; a text without letters (an arrow) gets none. Every
// input that no label names (an edit or list alone in its group box) takes the group's title as
// its accessible name, so a screen reader says what it is for.
void MakeAccessible(QWidget* window);

// Gives a control whose text does not say what it does (a second "Open", an arrow, a progress
// bar) its accessible name: the language file's optional `key`, else `builtIn`.
void NameControl(QWidget* control, const Messages& messages, const char* key, const char* builtIn);

}  // namespace qirvo
