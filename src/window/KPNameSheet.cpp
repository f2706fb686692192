/*
 * Runs one naming question from opening to deletion. askOn builds the sheet, stores the action and
 * opens it without waiting for an answer. Each change of the field is cleaned again to decide
 * whether the confirming button is enabled. Confirming stores the cleaned name and accepts the
 * dialog; both accepting and rejecting lead to ended, which hides the sheet, runs the action if
 * there is a name, and schedules the deletion.
 */
#include "KPNameSheet.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>

#include "KTControls.h"

namespace {

constexpr int Width = 380, Height = 122, MaxUnits = 40;

// The panel's layout, bottom-up as drawn, turned into Qt's frames.
QRectF at(double x, double y, double w, double h) {
    return KTFlipped(QRectF(x, y, w, h), Height);
}

}  // namespace

QString KPNameSheet::clean(const QString& text) {
    QString joined;
    joined.reserve(text.size());
    bool gap = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            // A gap is only noted here and written before the next visible character, so blanks at
            // either end leave nothing: "  a \n b " becomes "a b".
            gap = !joined.isEmpty();
            continue;
        }
        if (gap) joined += QLatin1Char(' ');
        gap = false;
        joined += c;
    }
    if (joined.size() <= MaxUnits) return joined;

    // Never half a character: cut where the cluster holding unit 40 begins.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, joined);
    clusters.setPosition(MaxUnits);
    int cut = MaxUnits;
    // If a surrogate pair fills units 39 and 40, counted from 0, position 40 lies inside it and
    // the cut moves back to 39.
    if (!clusters.isAtBoundary()) cut = int(clusters.toPreviousBoundary());
    if (cut < 0) cut = 0;
    QString name = joined.left(cut);
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    int a = 0, b = int(name.size());
    while (a < b && blank(name[a])) ++a;
    while (b > a && blank(name[b - 1])) --b;
    // The cut can fall just after a space, which would otherwise end the name.
    return name.mid(a, b - a);
}

KPNameSheet* KPNameSheet::askOn(QWidget* window, const QString& text, const QString& value,
                                const QString& button, Action action, QVariant context) {
    auto* sheet = new KPNameSheet(text, value, button, window);
    sheet->action_ = std::move(action);
    sheet->context_ = std::move(context);
    // open returns at once, so the action and context are set before it. The returned pointer is
    // good only until the sheet has closed and been deleted.
    sheet->open();
    sheet->field_->setFocus(Qt::OtherFocusReason);
    sheet->field_->selectAll();
    return sheet;
}

KPNameSheet::KPNameSheet(const QString& text, const QString& value, const QString& button,
                         QWidget* window)
    : QDialog(window, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // Window modality needs a parent to block; without one the sheet blocks the whole application.
    setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedSize(Width, Height);
    setWindowTitle(text);

    label_ = KTLabel(at(20, 85, 340, 17), QString(), 13, false, this);
    label_->setWordWrap(false);
    // With its buddy, the label would take an "&" of a board's name for an
    // access key and hide it.
    label_->setText(label_->fontMetrics()
                        .elidedText(text, Qt::ElideMiddle, 340)
                        .replace(u'&', QStringLiteral("&&")));
    // The label may be shortened in the middle, so the full question is kept here and in the
    // accessible name.
    label_->setToolTip(text);
    label_->setAccessibleName(text);

    field_ = new QLineEdit(value, this);
    field_->setGeometry(at(20, 55, 340, 22).toRect());
    field_->setAccessibleName(text);
    label_->setBuddy(field_);

    ok_ = KTButton(
        at(276, 12, 90, 32), button, [this] { ok(); }, this);
    cancel_ = KTButton(
        at(174, 12, 90, 32), tr("Cancel"), [this] { reject(); }, this);
    // Return clicks the confirming button when it is enabled; Escape cancels.
    ok_->setDefault(true);
    // An auto-default Cancel would take over Return while it has the focus.
    cancel_->setAutoDefault(false);
    setTabOrder(field_, cancel_);
    setTabOrder(cancel_, ok_);

    connect(field_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!name().isEmpty()); });
    // The field got its value before the connection was made, so the first state is set by hand.
    ok_->setEnabled(!name().isEmpty());
    connect(this, &QDialog::finished, this, &KPNameSheet::ended);
}

QString KPNameSheet::name() const {
    return clean(field_->text());
}

void KPNameSheet::ok() {
    const QString n = name();
    if (n.isEmpty()) return;
    answer_ = n;
    accept();
}

void KPNameSheet::ended(int result) {
    hide();
    // Runs once: the instance is gone after this turn of the loop.
    if (result == QDialog::Accepted && action_ && !answer_.isEmpty()) {
        const Action action = std::move(action_);
        action_ = nullptr;
        action(answer_, context_);
    }
    // The sheet is still emitting its finished signal here, so it must not be deleted directly.
    deleteLater();
}
