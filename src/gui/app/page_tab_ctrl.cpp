/*
 * Keeps fixed arrays of titles, pages and dialog numbers that AddPage fills in registration order.
 * InitPages later turns those arrays into tabs, so a page gets a tab only if AddPage came before
 * InitPages. DialogIdAt and PageAt read the arrays by index; PageAt returns the page InitPages
 * created in place of a null one.
 */
#include "app/page_tab_ctrl.h"

#include "kit/dialog_texts.h"

namespace qirvo {

PageTabCtrl::PageTabCtrl(QWidget* parent) : QTabWidget(parent) {}

bool PageTabCtrl::AddPage(const QString& title, QWidget* page, int dialogId) {
    if (count_ >= kMaxPages) return false;
    titles_[count_] = title;
    pages_[count_] = page;
    dialogIds_[count_] = dialogId;
    ++count_;
    return true;
}

void PageTabCtrl::InitPages() {
    for (int i = 0; i < count_; ++i) {
        if (pages_[i] == nullptr) {
            // A null page is replaced by a new empty widget carrying the registered dialog number,
            // which makes ApplyDialogTexts skip it as a nested dialog.
            pages_[i] = new QWidget;
            pages_[i]->setProperty(kDialogIdProperty, dialogIds_[i]);
        }
        insertTab(i, pages_[i], titles_[i]);
    }
    if (count_ > 0) setCurrentIndex(0);
}

int PageTabCtrl::DialogIdAt(int index) const {
    return index >= 0 && index < count_ ? dialogIds_[index] : 0;
}

QWidget* PageTabCtrl::PageAt(int index) const {
    return index >= 0 && index < count_ ? pages_[index] : nullptr;
}

}  // namespace qirvo
