// The new images' side of the UI image replacement page: 24-bit BMP files picked one by one or
// named in a ".CFG" list, shown in replacement order with a preview, moved up and down or
// removed.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editors/image_replace_core.h"
#include "kit/page_services.h"

namespace Ui {
class ImageReplacePage;
}

namespace qirvo {

class NewImageList : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kOpenNewTitle = "Select New Image";
    static constexpr const char* kOpenNewFilter = "Bmp 文件 (*.bmp)|*.BMP|CFG 文件 (*.cfg)|*.CFG||";

    // `refusedWhileAnimating` shows why nothing can be opened while the old images animate.
    NewImageList(Ui::ImageReplacePage& ui, const PageServices& services,
                 std::function<bool()> refusedWhileAnimating);

    // The listed images in replacement order, with their paths.
    std::vector<NewImage> Images() const;
    // True when the list came from a ".CFG" file.
    bool FromListFile() const { return configMode_; }
    // An empty list and no preview.
    void Reset();

    void OpenNewImages();           // 1072
    void PreviewNewImage(int row);  // 1074
    void MoveNewImageUp();          // 1091
    void MoveNewImageDown();        // 1092
    void RemoveNewImage();          // 1093

private:
    void FillNewImageList(const std::vector<std::string>& names);
    void AddPickedImages(const std::vector<std::filesystem::path>& files);
    void HidePreview();
    void SelectNewImage(int row);

    Ui::ImageReplacePage& ui_;
    PageServices services_;
    std::function<bool()> refusedWhileAnimating_;
    // The list's texts are relative to newImageDir_.
    std::filesystem::path newImageDir_;
    std::filesystem::path configPath_;
    bool configMode_ = false;
};

}  // namespace qirvo
