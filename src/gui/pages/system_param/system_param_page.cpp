/*
 * Runs the system parameter page: each combo box is registered under its control-id property, and
 * ParamFields() pairs every field either with such a list or, when none matches, with the volume
 * slider. The controls start at the fields' defaults. Opening the old image reads it through
 * ReadParamImage and rebuilds the UI set list from its UI resource count, and loading copies the
 * image's stored words into the controls. Submit turns the controls back into a SystemParamBlock,
 * checks it with CheckParamSubmit, then writes the new image on the PageRunner's worker.
 * WriteEnded resets the page on success and emits SubmitFinished either way, and the five action
 * buttons stay disabled while the runner is busy.
 */
#include "pages/system_param/system_param_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "config/message_ids.h"
#include "config/messages.h"
#include "editors/editor_messages.h"
#include "kit/dialog_texts.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "ui_system_param_page.h"

namespace qirvo {
namespace {

// A caption as it reads: mnemonic markers ("&x", "(&X)") removed, "&&" kept as "&".
QString PlainCaption(const QString& text) {
    // The text is walked once, an '&' being judged together with what follows it: "Save (&S)"
    // gives "Save " (the space stays), "A&&B" gives "A&B", "&Open" gives "Open"; a lone '&' is
    // dropped and the letter after it kept.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) {
            out += text[i];
            continue;
        }
        // Skipping the second '&' of a pair keeps it from starting a marker of its own.
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
            out += QLatin1Char('&');
            ++i;
        } else if (!out.isEmpty() && out.back() == QLatin1Char('(') && i + 2 < text.size() &&
                   text[i + 2] == QLatin1Char(')')) {
            out.chop(1);  // "(&X)": the whole marker goes
            i += 2;
        }
    }
    return out;
}

// The caption label of a control (the label whose buddy it is).
QString CaptionOf(const QWidget* page, const QWidget* control) {
    // findChildren searches the whole subtree, so labels in nested layouts count; the first label
    // whose buddy matches wins, and a control without one gets an empty caption.
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (label->buddy() == control) return PlainCaption(label->text());
    }
    return QString();
}

// A chosen new image path without any "." gets ".bin"; a dot anywhere (in a folder name too)
// leaves it as chosen.
QString WithImageSuffix(const QString& path) {
    return path.contains(QLatin1Char('.')) ? path : path + QStringLiteral(".bin");
}

}  // namespace

SystemParamPage::SystemParamPage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::SystemParamPage>()),
      services_(services),
      runner_(new PageRunner(this, services.prompter, services.Msgs())) {
    ui_->setupUi(this);
    // The lists must be registered before FillControls runs, since ListOf finds them only through
    // lists_; a combo box without the property lands under 0, the toInt() of an invalid variant.
    for (QComboBox* list : findChildren<QComboBox*>()) {
        lists_[list->property(kControlIdProperty).toInt()] = list;
    }
    // Connected before FillControls, so the slider's first change of value already updates the
    // label.
    connect(ui_->volumeSlider, &QSlider::valueChanged, this, &SystemParamPage::ShowVolume);
    connect(ui_->openOldButton, &QPushButton::clicked, this, &SystemParamPage::OpenOldImage);
    connect(ui_->saveNewButton, &QPushButton::clicked, this, &SystemParamPage::ChooseNewImage);
    connect(ui_->loadValuesButton, &QPushButton::clicked, this,
            &SystemParamPage::LoadCurrentValues);
    connect(ui_->submitButton, &QPushButton::clicked, this, &SystemParamPage::Submit);
    connect(ui_->resetButton, &QPushButton::clicked, this, &SystemParamPage::Reset);
    // While the new image is written, nothing starts another action on the page.
    connect(runner_, &PageRunner::busyChanged, this, [this](bool busy) {
        for (QPushButton* button : {ui_->openOldButton, ui_->saveNewButton, ui_->loadValuesButton,
                                    ui_->submitButton, ui_->resetButton}) {
            button->setEnabled(!busy);
        }
    });
    FillControls();
    // The window puts the language file's texts on the page after making it.
    QTimer::singleShot(0, this, &SystemParamPage::NamePathFields);
}

SystemParamPage::~SystemParamPage() = default;

bool SystemParamPage::Busy() const {
    return runner_->Busy();
}

QLineEdit* SystemParamPage::OldPathEdit() const {
    return ui_->oldImageEdit;
}
QLineEdit* SystemParamPage::NewPathEdit() const {
    return ui_->newImageEdit;
}
QSlider* SystemParamPage::VolumeSlider() const {
    return ui_->volumeSlider;
}
QLabel* SystemParamPage::VolumeLabel() const {
    return ui_->volumeValue;
}

QComboBox* SystemParamPage::ListOf(const ParamField& field) const {
    auto it = lists_.find(field.listId);
    return it == lists_.end() ? nullptr : it->second;
}

void SystemParamPage::NamePathFields() {
    // The path fields have no label: the buttons beside them name them.
    ui_->oldImageEdit->setAccessibleName(PlainCaption(ui_->openOldButton->text()));
    ui_->newImageEdit->setAccessibleName(PlainCaption(ui_->saveNewButton->text()));
}

void SystemParamPage::FillList(QComboBox* list, const std::vector<std::string>& items,
                               int selected) {
    list->clear();
    for (const std::string& item : items) list->addItem(QString::fromStdString(item));
    // The dropped list shows every item without scrolling.
    list->setMaxVisibleItems(std::max(1, list->count()));
    // An index past the items leaves the list without a selection: a default of 3 on a two-item
    // list gives -1, which BlockFromControls turns into the largest 32-bit value.
    list->setCurrentIndex(selected < list->count() ? selected : -1);
}

void SystemParamPage::FillControls() {
    for (const ParamField& field : ParamFields()) {
        if (QComboBox* list = ListOf(field)) {
            // Each field's default value doubles as the index of its list item; the UI set list
            // gets its items without a UI count here until FillUiSetList replaces them.
            FillList(list, ParamItems(field, std::nullopt), static_cast<int>(field.defaultValue));
        }
    }
    ui_->volumeSlider->setRange(0, static_cast<int>(kVolumeMax));
    ui_->volumeSlider->setTickInterval(1);
    ui_->volumeSlider->setValue(static_cast<int>(kDefaultVolume));
    // Set directly because setValue emits valueChanged only when the value changes, so a Reset
    // with the slider already at the default would leave the label untouched.
    ShowVolume(ui_->volumeSlider->value());
}

void SystemParamPage::FillUiSetList(uint32_t uiCount) {
    // FindParamField is dereferenced unchecked, so the field list has to hold this name; after
    // each image read the list starts again at its first item, dropping an earlier selection.
    const ParamField& field = *FindParamField("UISetInex");
    FillList(ListOf(field), ParamItems(field, uiCount), 0);
}

void SystemParamPage::ShowVolume(int value) {
    ui_->volumeValue->setText(QString::number(value));
}

std::optional<ParamImageInfo> SystemParamPage::ReadOldImage(const std::filesystem::path& path) {
    if (path.empty()) {
        ShowError(kOldPathEmpty);
        return std::nullopt;
    }
    // The image is read as Submit will read it, so one it cannot change is refused now.
    auto info = ReadParamImage(path, services_.prompter);
    // On a refused image the UI set list keeps the items it had.
    if (info) FillUiSetList(info->uiCount);
    return info;
}

void SystemParamPage::ShowError(const std::string& text) {
    services_.prompter.ShowMessage(text, msg::kErrorCaption, MessageIcon::Error);
}

void SystemParamPage::OpenOldImage() {
    std::vector<std::filesystem::path> chosen = services_.prompter.PickFiles(
        services_.Msgs().Optional("IDD144_1102_DIALOG", kOpenTitle),
        services_.Msgs().Optional("IDD144_1102_FILTER", kOpenFilter), false, false);
    // A cancelled chooser changes nothing; of several chosen files only the first is used.
    if (chosen.empty()) return;
    const std::filesystem::path& path = chosen.front();
    // The field shows the path even when ReadOldImage then refuses the image.
    ui_->oldImageEdit->setText(QStringFromPath(path));
    // Only list 1127 changes, the other lists keep their selections.
    ReadOldImage(path);
}

void SystemParamPage::ChooseNewImage() {
    std::vector<std::filesystem::path> chosen = services_.prompter.PickFiles(
        services_.Msgs().Optional("IDD144_1104_DIALOG", kSaveTitle),
        services_.Msgs().Optional("IDD144_1104_FILTER", kSaveFilter), false, true);
    if (chosen.empty()) return;
    ui_->newImageEdit->setText(WithImageSuffix(QStringFromPath(chosen.front())));
}

void SystemParamPage::LoadCurrentValues() {
    // The path is taken from the field, so a typed path is read as well as a chosen one; a failed
    // read has already shown its message.
    auto info = ReadOldImage(PathFromQString(ui_->oldImageEdit->text()));
    if (!info) return;
    // Every control takes its stored value; a value the control cannot show is listed, and the
    // control keeps what it had.
    QString notOffered;
    for (const ParamField& field : ParamFields()) {
        // For example, a list of 4 items with a stored 6 cannot show it, keeps its selection and
        // adds a line "\n<caption> 6".
        const uint32_t value = info->block.words[field.word];
        QWidget* control = ListOf(field);
        bool shown = false;
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            shown = value < static_cast<uint32_t>(list->count());
            if (shown) list->setCurrentIndex(static_cast<int>(value));
        } else {
            // Every field without a list is treated as the volume, which takes 0 to kVolumeMax.
            control = ui_->volumeSlider;
            shown = value <= kVolumeMax;
            if (shown) ui_->volumeSlider->setValue(static_cast<int>(value));
        }
        if (!shown)
            notOffered += QStringLiteral("\n%1 %2").arg(CaptionOf(this, control)).arg(value);
    }
    if (!notOffered.isEmpty()) {
        const std::string intro = services_.Msgs().Text(msg::kStoredValuesNotOffered);
        // The warning has no caption; its text is the intro followed by one line per value not
        // offered.
        services_.prompter.ShowMessage(intro + notOffered.toStdString(), std::string(),
                                       MessageIcon::Warning);
    }
}

SystemParamBlock SystemParamPage::BlockFromControls() const {
    // Starting from the default block leaves each word that no field covers at its default.
    SystemParamBlock block = DefaultParamBlock();
    for (const ParamField& field : ParamFields()) {
        if (const QComboBox* list = ListOf(field)) {
            const int index = list->currentIndex();
            block.words[field.word] =
                index < 0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(index);
        } else {
            block.words[field.word] = static_cast<uint32_t>(ui_->volumeSlider->value());
        }
    }
    return block;
}

void SystemParamPage::Submit() {
    // Guards against a second write when the slot is called directly while the buttons are
    // disabled.
    if (runner_->Busy()) return;
    Prompter& prompter = services_.prompter;
    if (!prompter.AskOkCancel(msg::kAskModify, std::string(), MessageIcon::Question)) return;
    // The paths as the fields hold them, typed ones included.
    const std::filesystem::path oldPath = PathFromQString(ui_->oldImageEdit->text());
    const std::filesystem::path newPath = PathFromQString(ui_->newImageEdit->text());
    const SystemParamBlock block = BlockFromControls();
    const auto uiChoices = static_cast<uint32_t>(ui_->uiSetCombo->count());
    if (!CheckParamSubmit(oldPath, newPath, block, uiChoices, prompter)) return;
    PageJob<bool> job;
    // Paths and block are captured by value, so the worker touches no widget while the user
    // interface goes on.
    job.work = [oldPath, newPath, block](JobContext& ctx) {
        // The core's boxes are shown by the page's prompter on the user-interface thread.
        return WriteParamImage(oldPath, newPath, block, ctx.prompter);
    };
    job.done = [this](bool written) { WriteEnded(written); };
    // false is the result handed on when the work throws, so a thrown write ends as not written
    // and SubmitFinished reports false.
    job.ifThrown = false;
    runner_->Start(std::move(job));
}

void SystemParamPage::WriteEnded(bool written) {
    if (written) {
        services_.prompter.Show(msg::kUpdateSuccessfully);
        // Reset runs before the signal, so a listener sees the cleared page; after a failed write
        // the fields keep their values for another try.
        Reset();
    }
    Q_EMIT SubmitFinished(written);
}

void SystemParamPage::Reset() {
    ui_->oldImageEdit->clear();
    ui_->newImageEdit->clear();
    // FillControls brings back the default selections and volume, and the UI set list without an
    // image's UI count.
    FillControls();
}

}  // namespace qirvo
