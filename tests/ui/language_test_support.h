// What the language tests share: a language source in memory, and a watcher that answers the
// library's modal boxes and closes the report windows a test leaves open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sysutils.h"
#include "ui/uZGlobalData.h"
#include "ui/uZLanguageSource.h"

namespace zemlo::test_support {

// Texts by identifier, one per language. An identifier in Failing raises EConvertError, one
// without a text in the selected language EZLanguageIdError.
class TMemoryLanguageSource : public TZLanguageSource {
 public:
  explicit TMemoryLanguageSource(std::vector<std::string> languages = {"English", "Deutsch"}) {
    Languages() = std::move(languages);
  }

  void Put(int id, std::vector<std::string> texts) { Texts[id] = std::move(texts); }

  std::string GetText(int id) override {
    Asked.push_back(id);
    if (Failing.contains(id)) throw EConvertError("Broken text store");
    const auto found = Texts.find(id);
    const int index = LanguageIndex();
    if (found == Texts.end() || index < 0 || index >= static_cast<int>(found->second.size()))
      throw EZLanguageIdError("No text for the identifier");
    return found->second[index];
  }
  void SetText(int id, const std::string& text) override {
    std::vector<std::string>& texts = Texts[id];
    texts.resize(Languages().size());
    texts.at(LanguageIndex()) = text;
  }
  std::vector<int> GetLanguageIds() override {
    std::vector<int> ids;
    for (const auto& [id, texts] : Texts) ids.push_back(id);
    return ids;
  }
  void GetTexts(int id, std::vector<std::string>& list) override {
    const auto found = Texts.find(id);
    if (found != Texts.end()) list = found->second;
  }
  void SetTexts(int id, const std::vector<std::string>& list) override { Texts[id] = list; }
  bool IdExists(int id) override { return Texts.contains(id); }

  std::map<int, std::vector<std::string>> Texts;
  std::set<int> Failing;
  std::vector<int> Asked;
};

// Answers every modal dialog as soon as it shows, remembering its message, and at its end
// frees the message dialogs still open, so a test leaves no window behind.
class TDialogWatcher : public QObject {
 public:
  TDialogWatcher() { qApp->installEventFilter(this); }
  ~TDialogWatcher() override {
    qApp->removeEventFilter(this);
    // A form's own pop-ups are windows too, which go with their form.
    std::vector<QPointer<TMessageForm>> forms;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TMessageForm*>(window)) forms.emplace_back(form);
    }
    for (const QPointer<TMessageForm>& form : forms) delete form.data();
  }

  int ModalShown = 0;
  std::vector<std::string> ModalMessages;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (event->type() == QEvent::Show && dialog && dialog->isModal()) {
      ++ModalShown;
      if (auto* label = dialog->findChild<QLabel*>("Message"))
        ModalMessages.push_back(label->text().toStdString());
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    }
    return false;
  }
};

}  // namespace zemlo::test_support
