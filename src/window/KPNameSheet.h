// Asks for a short name in a window-modal sheet (a board's name when it is
// made or renamed) and hands the cleaned name and the caller's context to the
// caller's action. Each question is one instance that owns itself from the
// moment it opens until it has closed. Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariant>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class KPNameSheet : public QDialog {
  public:
    using Action = std::function<void(const QString& name, const QVariant& context)>;

    // Opens the sheet on the window with the question, the field holding
    // `value` all selected, "Cancel" and the confirming button titled
    // `button`. A confirmed non-empty name goes to `action` with `context`
    // after the sheet has closed; a cancelled sheet calls nothing. The sheet
    // frees itself when it closes.
    static KPNameSheet* askOn(QWidget* window, const QString& text, const QString& value,
                              const QString& button, Action action, QVariant context = {});

    // The cleaned name of the field's text (see clean).
    QString name() const;
    // Words split at any run of whitespace or line breaks, joined with single
    // spaces; beyond 40 UTF-16 units cut before the character (grapheme
    // cluster) that holds unit 40, then trimmed of spaces and tabs.
    static QString clean(const QString& text);

    QLabel* question() const { return label_; }
    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    KPNameSheet(const QString& text, const QString& value, const QString& button, QWidget* window);
    void ok();
    void ended(int result);

    QLabel* label_;
    QLineEdit* field_;
    QPushButton* ok_;
    QPushButton* cancel_;
    Action action_;
    QVariant context_;
    QString answer_;
};
