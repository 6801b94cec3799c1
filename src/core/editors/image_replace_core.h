// The UI resource core (session, unpacking, list files, replacement) for the replacement page.
// The desktop program's build takes every include of a header named ui_*.h in its own sources
// for a generated form, so its page reaches ui_resource.h and ui_replace.h through this header.
#pragma once

#include "editors/editor_messages.h"
#include "editors/image_names.h"
#include "editors/image_set_deleter.h"
#include "editors/ui_count_limit.h"
#include "editors/ui_replace.h"
#include "editors/ui_resource.h"
