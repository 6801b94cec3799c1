// What the main window hands to each of its pages: the prompter, the clock, the USB backend and
// the configuration read at start-up. All of them outlive the pages.
#pragma once

#include "common/clock.h"
#include "common/prompter.h"
#include "config/messages.h"
#include "config/tool_config.h"
#include "usb/usb_backend.h"

namespace qirvo {

struct PageServices {
    Prompter& prompter;
    Clock& clock;
    UsbBackend& backend;
    const ToolConfig& config;

    Messages Msgs() const { return ConfigMessages(config); }
};

}  // namespace qirvo
