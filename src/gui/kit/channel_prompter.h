// The Prompter a page's worker uses: every box, question and chooser is handed to the page's
// Prompter on the user-interface thread through the page runner's channel, and the worker waits
// for the answer. Whatever Prompter the page has (Qt dialogs, a scripted one in tests) is then
// only ever used on that thread. Once the page has gone nothing is shown any more: questions are
// answered No (Cancel) and choosers come back cancelled.
#pragma once

#include <memory>

#include "common/prompter.h"

namespace qirvo {

class GuiChannel;

class ChannelPrompter final : public Prompter {
public:
    // `target` must outlive the channel's attachment (the page's services do).
    ChannelPrompter(std::shared_ptr<GuiChannel> channel, Prompter& target)
        : channel_(std::move(channel)), target_(target) {}

    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskOkCancel(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    std::vector<std::filesystem::path> PickFiles(const std::string& title,
                                                 const std::string& filter, bool allowMultiple,
                                                 bool forSaving) override;
    std::optional<std::filesystem::path> PickFolder(const std::string& title) override;

private:
    std::shared_ptr<GuiChannel> channel_;
    Prompter& target_;
};

}  // namespace qirvo
