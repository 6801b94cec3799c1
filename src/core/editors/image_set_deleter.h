// The background deletion of sets of unpacked UI images: each set goes on a short-lived thread of
// its own with copies of its base name and count, so the caller never waits for the files and
// the thread never touches the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qirvo {

class ImageSetDeleter {
public:
    ImageSetDeleter() = default;
    ImageSetDeleter(const ImageSetDeleter&) = delete;
    ImageSetDeleter& operator=(const ImageSetDeleter&) = delete;
    ~ImageSetDeleter();  // waits for the deletions still running

    // Deletes the unpacked files baseName + 1 ... count (DeleteExtractedImages) on a new thread.
    void Start(std::string baseName, uint32_t count);
    // Waits until every deletion started so far has ended.
    void WaitAll();

private:
    struct Deletion {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Joins the threads whose deletion has ended.
    void ReapEnded();

    std::vector<Deletion> running_;
};

}  // namespace qirvo
