// The main window's tab control: the pages registered with it, in tab order, each shown under
// its fixed title. A tab chosen with the mouse or with the keyboard shows its page.
#pragma once

#include <QString>
#include <QTabWidget>
#include <array>

namespace qirvo {

class PageTabCtrl : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;

    explicit PageTabCtrl(QWidget* parent = nullptr);

    // Registers a page; false (and nothing changed) when 16 pages are registered already.
    // A null page still gets its tab, with an empty page in its place.
    bool AddPage(const QString& title, QWidget* page, int dialogId);
    // Creates the tabs of the registered pages in order and shows the first page.
    void InitPages();

    int PageCount() const { return count_; }
    int DialogIdAt(int index) const;
    QWidget* PageAt(int index) const;
    int Current() const { return currentIndex(); }

private:
    std::array<QString, kMaxPages> titles_;
    std::array<QWidget*, kMaxPages> pages_{};
    std::array<int, kMaxPages> dialogIds_{};
    int count_ = 0;
};

}  // namespace qirvo
