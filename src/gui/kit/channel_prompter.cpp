/*
 * Forwards each Prompter call as a lambda through the channel's Send, which runs it on the
 * target's thread and blocks the worker until it has run or been dropped. The lambdas capture
 * arguments and results by reference. That holds because Send only returns once the call is
 * finished or discarded.
 */
#include "kit/channel_prompter.h"

#include "kit/gui_channel.h"

namespace qirvo {

void ChannelPrompter::ShowMessage(const std::string& text, const std::string& caption,
                                  MessageIcon icon) {
    channel_->Send([&]() { target_.ShowMessage(text, caption, icon); });
}

bool ChannelPrompter::AskOkCancel(const std::string& text, const std::string& caption,
                                  MessageIcon icon) {
    // Starts false so that a call dropped by a detached channel answers Cancel. The same defaults
    // make AskYesNo answer No and the choosers come back empty.
    bool ok = false;
    channel_->Send([&]() { ok = target_.AskOkCancel(text, caption, icon); });
    return ok;
}

bool ChannelPrompter::AskYesNo(const std::string& text, const std::string& caption,
                               MessageIcon icon) {
    bool yes = false;
    channel_->Send([&]() { yes = target_.AskYesNo(text, caption, icon); });
    return yes;
}

std::vector<std::filesystem::path> ChannelPrompter::PickFiles(const std::string& title,
                                                              const std::string& filter,
                                                              bool allowMultiple, bool forSaving) {
    std::vector<std::filesystem::path> chosen;
    channel_->Send([&]() { chosen = target_.PickFiles(title, filter, allowMultiple, forSaving); });
    return chosen;
}

std::optional<std::filesystem::path> ChannelPrompter::PickFolder(const std::string& title) {
    std::optional<std::filesystem::path> chosen;
    channel_->Send([&]() { chosen = target_.PickFolder(title); });
    return chosen;
}

}  // namespace qirvo
