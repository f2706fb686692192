#include "KTPreferences.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolBar>
#include <QVBoxLayout>

#include "KTControls.h"
#include "KTDefaults.h"
#include "KTFiles.h"

namespace {

constexpr double kPaneWidth = 500;

// The action KTTakes gave a control, kept as its child so it lives and dies
// with it and can be found again when editing is ended from outside.
class KTTaker : public QObject {
  public:
    KTTaker(QObject* control, std::function<void()> action)
        : QObject(control), action_(std::move(action)) {
        setObjectName(kName);
    }
    static constexpr const char* kName = "KTTakes";
    // The taker of a control, if KTTakes gave it one.
    static const KTTaker* of(const QWidget* control) {
        return static_cast<const KTTaker*>(
            control->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
    }
    void take() const {
        if (action_) action_();
    }

  private:
    std::function<void()> action_;
};

// The point text "{x, y}", as the corner is kept in the defaults.
QString pointText(const QPoint& p) {
    return QString("{%1, %2}").arg(p.x()).arg(p.y());
}

std::optional<QPoint> pointFrom(const QString& text) {
    static const QRegularExpression form(
        R"(^\s*\{\s*(-?\d+(?:\.\d*)?)\s*,\s*(-?\d+(?:\.\d*)?)\s*\}\s*$)");
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return QPoint(qRound(m.captured(1).toDouble()), qRound(m.captured(2).toDouble()));
}

// Whether a window at `corner`, `width` wide, can still be grabbed: a piece of
// its title strip near the corner lies on some screen.
bool onSomeScreen(const QPoint& corner, int width) {
    const QPoint grip = corner + QPoint(std::min(width / 2, 40), 8);
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(grip)) return true;
    return false;
}

}  // namespace

void KTPrefsTextSize(QWidget* control, double size) {
    QFont font = control->font();
    font.setPixelSize(qRound(size));
    control->setFont(font);
}

// The panel: closing hides it (it is made once) and tells the owner first;
// moves are reported so the corner is remembered.
class KTPrefsWindow : public QWidget {
  public:
    explicit KTPrefsWindow(KTPreferences& owner)
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint),
          owner_(owner) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        owner_.windowWillClose();
        event->accept();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (isVisible()) owner_.windowDidMove();
    }
    // Escape closes the panel as a dialog's would; what was typed is kept,
    // as every close keeps it.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

  private:
    KTPreferences& owner_;
};

namespace {

// A screen reader announces the panel as a window of its own, as it does
// the main window, not as a nameless part of one.
QAccessibleInterface* prefsAccessible(const QString&, QObject* object) {
    if (auto* window = dynamic_cast<KTPrefsWindow*>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}

}  // namespace

KTPreferences::KTPreferences(const QString& name, KTDefaults& defaults)
    : name_(name), defaults_(defaults), window_(new KTPrefsWindow(*this)) {
    static const bool accessible = [] {
        QAccessible::installFactory(prefsAccessible);
        return true;
    }();
    (void)accessible;
    window_->setWindowTitle(QStringLiteral("Preferences"));
    window_->setObjectName(name);
    auto* column = new QVBoxLayout(window_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window is always exactly as big as the toolbar and the pane.
    column->setSizeConstraint(QLayout::SetFixedSize);

    toolbar_ = new QToolBar(window_);
    toolbar_->setObjectName(name + " tabs");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar_->toggleViewAction()->setVisible(false);
    column->addWidget(toolbar_);
    group_ = new QActionGroup(this);
    group_->setExclusive(true);

    content_ = new QWidget(window_);
    content_->setFixedSize(int(kPaneWidth), 200);
    column->addWidget(content_);
}

KTPreferences::~KTPreferences() {
    delete window_;
}

QWidget* KTPreferences::window() const {
    return window_;
}

void KTPreferences::addPane(QWidget* view, const QString& identifier, const QString& label,
                            const QString& picture) {
    idents_ << identifier;
    labels_ << label;
    views_.push_back(view);
    kinds_ << picture;
    view->setParent(content_);
    view->hide();

    QAction* item = toolbar_->addAction(KTPrefsPicture(picture), label);
    item->setData(identifier);
    item->setCheckable(true);
    item->setToolTip(label);
    group_->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { pickPane(item); });
    items_.push_back(item);
}

QString KTPreferences::shown() const {
    for (size_t i = 0; i < views_.size(); ++i)
        if (views_[i] == shown_) return idents_[int(i)];
    return {};
}

int KTPreferences::indexOf(const QString& identifier) const {
    return int(idents_.indexOf(identifier));
}

void KTPreferences::show() {
    const QScreen* centreOn = nullptr;
    if (!shown_ && !idents_.isEmpty()) {
        QString pane = QString::fromStdString(
            defaults_.string((name_ + " pane").toStdString()).value_or(std::string()));
        if (indexOf(pane) < 0) pane = idents_.first();
        showPane(pane);
        const std::optional<std::string> at = defaults_.string((name_ + " at").toStdString());
        std::optional<QPoint> corner = at ? pointFrom(QString::fromStdString(*at)) : std::nullopt;
        if (corner && !onSomeScreen(*corner, window_->width())) corner.reset();
        if (corner)
            window_->move(*corner);
        else
            centreOn = QGuiApplication::primaryScreen();
    }
    // A minimized panel comes back too: showing alone leaves it minimized.
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    if (centreOn) {
        // Once shown, the frame's size is known, so the whole window is centred.
        QRect frame = window_->frameGeometry();
        frame.moveCenter(centreOn->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->raise();
    window_->activateWindow();
}

void KTPreferences::showPane(const QString& identifier) {
    const int i = indexOf(identifier);
    if (i < 0 || views_[size_t(i)] == shown_) return;
    endEditing();
    if (delegate_.willShowPane) delegate_.willShowPane(*this, identifier);

    if (shown_) shown_->hide();
    shown_ = nullptr;
    // The content takes the new pane's height; the window's corner, and so its
    // top edge, stays where it is while its height follows.
    QWidget* view = views_[size_t(i)];
    content_->setFixedSize(int(kPaneWidth), view->height());
    // Laid out now, not when the loop next turns, so the size is right before
    // the window is placed (the toolbar has grown its buttons since).
    toolbar_->updateGeometry();
    window_->layout()->invalidate();
    window_->layout()->activate();
    view->move(0, 0);
    view->show();
    shown_ = view;

    window_->setWindowTitle(labels_[i]);
    items_[size_t(i)]->setChecked(true);
    defaults_.set((name_ + " pane").toStdString(), identifier.toStdString());
    if (delegate_.didShowPane) delegate_.didShowPane(*this, identifier);
}

void KTPreferences::pickPane(QAction* item) {
    showPane(item->data().toString());
}

void KTPreferences::endEditing() {
    QWidget* focus = window_->focusWidget();
    if (!focus) return;
    const KTTaker* taker = KTTaker::of(focus);
    {
        // The action is sent once, here, whether or not the window is active
        // (an inactive window's field gets no focus-out of its own).
        const QSignalBlocker quiet(focus);
        focus->clearFocus();
    }
    if (taker && qobject_cast<QLineEdit*>(focus)) taker->take();
}

void KTPreferences::windowWillClose() {
    endEditing();
    if (delegate_.willClose) delegate_.willClose(*this);
}

void KTPreferences::windowDidMove() {
    defaults_.set((name_ + " at").toStdString(), pointText(window_->pos()).toStdString());
}

QWidget* KTPrefsPane(double height) {
    auto* pane = new QWidget;
    pane->setFixedSize(int(kPaneWidth), int(height));
    return pane;
}

QLabel* KTPrefsLabel(QWidget* pane, double y, const QString& text) {
    QLabel* label =
        KTLabel(KTFlipped(QRectF(12, y + 2, 116, 17), pane->height()), text, 13, false, pane);
    KTPrefsTextSize(label, 13);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(false);
    return label;
}

QLineEdit* KTPrefsField(QWidget* pane, double y, const QString& placeholder, bool secure) {
    auto* field = new QLineEdit(pane);
    field->setGeometry(KTFlipped(QRectF(136, y, 344, 22), pane->height()).toAlignedRect());
    KTPrefsTextSize(field, 13);
    if (secure) field->setEchoMode(QLineEdit::Password);
    if (!placeholder.isNull()) field->setPlaceholderText(placeholder);
    return field;
}

QLabel* KTPrefsHint(QWidget* pane, double y, int lines, const QString& text) {
    QLabel* hint = KTLabel(KTFlipped(QRectF(138, y, 342, 14.0 * lines + 2), pane->height()), text,
                           11, false, pane);
    KTPrefsTextSize(hint, 11);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette grey = hint->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1.0f));
    hint->setPalette(grey);
    return hint;
}

QIcon KTPrefsPicture(const QString& kind) {
    const std::optional<std::string> dir = KTFiles::resourceDir();
    if (kind.isEmpty() || !dir) return {};
    const QString base = QString::fromStdString(*dir) + "/prefs-" + kind;
    QIcon icon;
    for (const QString& file : {base + ".png", base + "@2x.png"})
        if (KTFiles::exists(file.toStdString())) icon.addFile(file);
    return icon;
}

void KTTakes(QWidget* control, std::function<void()> action) {
    auto* taker = new KTTaker(control, action);
    if (auto* field = qobject_cast<QLineEdit*>(control)) {
        QObject::connect(field, &QLineEdit::editingFinished, taker, [taker] { taker->take(); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QObject::connect(button, &QAbstractButton::clicked, taker, [taker] { taker->take(); });
    }
}
