/*
 * Shows the Prompter's message boxes and file and folder choosers with Qt widgets, each routed
 * through OnGuiThread. When the object was built on the application's thread, a GuiChannel runs
 * the dialog there and blocks a calling worker until it closes. Otherwise the dialog runs directly
 * on the calling thread. Answers come back through variables captured by reference.
 * ToQtFileFilters turns a '|'-separated list of name and pattern pairs into Qt filter strings, and
 * the path helpers convert through Qt's local file-name encoding.
 */
#include "kit/qt_prompter.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <utility>

#include "kit/gui_channel.h"

namespace qirvo {
namespace {

QString Caption(const std::string& caption) {
    if (!caption.empty()) return QString::fromStdString(caption);
    return QStringLiteral("QirvoTool");
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            // None, and any value not listed, falls through to NoIcon.
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton Ask(const std::string& text, const std::string& caption,
                                MessageIcon icon, QMessageBox::StandardButtons buttons) {
    // The box is owned by the active window, or is top-level when there is none.
    QMessageBox box(ToQtIcon(icon), Caption(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// "*.BIN" -> "*.bin *.BIN"; "*.*" -> "*".
QStringList PatternsOf(const QString& patternList) {
    QStringList out;
    for (QString p : patternList.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        p = p.trimmed();
        if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        // Each pattern is added in lower case, upper case and as written, skipping duplicates, so
        // a case-sensitive file dialog lists both "a.bin" and "a.BIN".
        for (const QString& variant : {p.toLower(), p.toUpper(), p}) {
            if (!variant.isEmpty() && !out.contains(variant)) out.append(variant);
        }
    }
    return out;
}

}  // namespace

std::filesystem::path PathFromQString(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString QStringFromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QStringList ToQtFileFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    // Parts come in name and pattern pairs. "Firmware (*.bin)|*.bin||" gives "Firmware (*.bin
    // *.BIN)" and stops at the empty name; an unpaired last part is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        if (name.isEmpty()) break;  // the "||" that ends the list
        QStringList patterns = PatternsOf(parts[i + 1]);
        // A pair with no usable pattern yields no filter, and reading goes on with the next pair.
        if (patterns.isEmpty()) continue;
        // The name usually shows its own "(*.ext)"; Qt takes the patterns from the last
        // parenthesis, so the shown one is replaced by the full pattern list.
        qsizetype open = name.lastIndexOf(QLatin1Char('('));
        // The open parenthesis must come after the first character, so a name that is only "(...)"
        // is kept whole.
        if (open > 0 && name.endsWith(QLatin1Char(')'))) name = name.left(open).trimmed();
        out.append(name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')'));
    }
    return out;
}

QtPrompter::QtPrompter() {
    QCoreApplication* app = QCoreApplication::instance();
    // Only a prompter built on the application's thread gets a channel. Without an application, or
    // on another thread, OnGuiThread calls the dialog on the caller's thread.
    if (app != nullptr && QThread::currentThread() == app->thread())
        channel_ = std::make_shared<GuiChannel>(app);
}

QtPrompter::~QtPrompter() {
    // Detach releases a worker still waiting in Send and drops calls queued after it, so none
    // blocks on a prompter that is gone.
    if (channel_) channel_->Detach();
}

void QtPrompter::OnGuiThread(const std::function<void()>& fn) {
    if (channel_) {
        // Send runs fn directly when the caller is already on the application's thread, so the
        // user-interface thread never waits on itself.
        channel_->Send(fn);
    } else {
        fn();
    }
}

void QtPrompter::ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
    OnGuiThread([&]() { Ask(text, caption, icon, QMessageBox::Ok); });
}

bool QtPrompter::AskOkCancel(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
    bool ok = false;
    OnGuiThread([&]() {
        ok = Ask(text, caption, icon, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    });
    return ok;
}

bool QtPrompter::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) {
    bool yes = false;
    OnGuiThread([&]() {
        yes = Ask(text, caption, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    return yes;
}

std::vector<std::filesystem::path> QtPrompter::PickFiles(const std::string& title,
                                                         const std::string& filter,
                                                         bool allowMultiple, bool forSaving) {
    std::vector<std::filesystem::path> out;
    OnGuiThread([&]() {
        // The parent is looked up inside the call, on the thread that shows the dialog.
        QWidget* parent = QApplication::activeWindow();
        const QString caption = QString::fromStdString(title);
        const QString filters = ToQtFileFilters(filter).join(QStringLiteral(";;"));
        QStringList chosen;
        // Saving takes precedence over allowMultiple. A cancelled dialog returns an empty name,
        // which is not added, so cancelling gives an empty vector.
        if (forSaving) {
            QString one = QFileDialog::getSaveFileName(parent, caption, QString(), filters);
            if (!one.isEmpty()) chosen.append(one);
        } else if (allowMultiple) {
            chosen = QFileDialog::getOpenFileNames(parent, caption, QString(), filters);
        } else {
            QString one = QFileDialog::getOpenFileName(parent, caption, QString(), filters);
            if (!one.isEmpty()) chosen.append(one);
        }
        for (const QString& c : chosen) out.push_back(PathFromQString(c));
    });
    return out;
}

std::optional<std::filesystem::path> QtPrompter::PickFolder(const std::string& title) {
    std::optional<std::filesystem::path> folder;
    OnGuiThread([&]() {
        QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                        QString::fromStdString(title), QString(),
                                                        QFileDialog::ShowDirsOnly);
        // A cancelled chooser returns an empty string, which leaves the optional empty.
        if (!dir.isEmpty()) folder = PathFromQString(dir);
    });
    return folder;
}

}  // namespace qirvo
