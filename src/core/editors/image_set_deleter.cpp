/*
 * Runs each deletion on a thread that sets a shared flag once DeleteExtractedImages returns. Start
 * first joins threads already flagged, so the list of threads does not keep growing. WaitAll and
 * the destructor join whatever is still running. The flag is the only state a thread shares with
 * its owner.
 */
#include "editors/image_set_deleter.h"

#include <algorithm>
#include <utility>

#include "editors/ui_resource.h"

namespace qirvo {

ImageSetDeleter::~ImageSetDeleter() {
    WaitAll();
}

void ImageSetDeleter::Start(std::string baseName, uint32_t count) {
    ReapEnded();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The lambda owns its own copies of the name and the count, plus a share of the flag, so the
    // flag stays valid no matter which side finishes first.
    std::thread thread([baseName = std::move(baseName), count, ended]() {
        DeleteExtractedImages(baseName, count);
        ended->store(true);
    });
    running_.push_back({std::move(thread), std::move(ended)});
}

void ImageSetDeleter::WaitAll() {
    for (Deletion& d : running_) d.thread.join();
    running_.clear();
}

void ImageSetDeleter::ReapEnded() {
    // The join happens inside the predicate but only for threads whose flag is set, so it waits at
    // most for a thread that is already returning.
    auto ended = std::remove_if(running_.begin(), running_.end(), [](Deletion& d) {
        if (!d.ended->load()) return false;
        d.thread.join();
        return true;
    });
    running_.erase(ended, running_.end());
}

}  // namespace qirvo
