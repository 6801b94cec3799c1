// The program icon: a player with a down arrow (firmware going in), drawn at run time.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace qirvo {

QPixmap DrawProgramIcon(int size);
QIcon ProgramIcon();

}  // namespace qirvo
