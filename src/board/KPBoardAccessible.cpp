/*
 * Describes the board and its button to screen readers through Qt's accessibility layer. The
 * factory gives the board a list interface, which makes one child per card on demand, registers it
 * with Qt and remembers its id under the note's id. A card stores no position: it looks its note
 * up again for each answer and turns invalid once the note is gone. The board's side reports
 * changes through the two functions at the end, one dropping stale children and announcing a new
 * order, the other announcing the focused card.
 */
#include "KPBoardAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>
#include <string>
#include <unordered_map>

#include "KPBoardButton.h"
#include "KPBoardView.h"
#include "KPNote.h"
#include "KTCutText.h"

namespace {

// How many lines of a note's text below its title a card describes itself by.
constexpr int DescriptionLines = 2;
// How much of a line (the title, a line of the description) is read out: a
// note of one long paragraph is not read whole on every visit to its card.
constexpr qsizetype ReadUnits = 80;

// Searches only positions that have both a note and a rectangle, so callers may index either list
// with the result. A null note or one without an id counts as the empty id, as in child(). With
// duplicate ids the first position wins.
int indexOfId(const KPBoardView* board, const std::string& id) {
    const auto& notes = board->notes();
    for (size_t i = 0; i < notes.size() && i < board->rects().size(); ++i) {
        const std::string* nid = notes[i] ? notes[i]->ktString("id") : nullptr;
        if ((nid ? *nid : std::string()) == id) return int(i);
    }
    return -1;
}

// One card, found again by its note's id on every question, so a child kept
// by a screen reader across a change of the list never reads a wrong card.
class KPCardAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    KPCardAccessible(KPBoardView* board, std::string id) : board_(board), id_(std::move(id)) {}

    // Also -1 once the board is destroyed, so a caller that has checked the index may use board_
    // without a further check.
    int index() const { return board_ ? indexOfId(board_, id_) : -1; }
    const std::string& id() const { return id_; }

    bool isValid() const override { return index() >= 0; }
    // A card is painted by the board and is no QObject; Qt knows it by its registered id alone.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return board_ ? board_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return board_ ? QAccessible::queryAccessibleInterface(board_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const int i = index();
        if (i < 0) return {};
        const KTObject& note = board_->notes()[size_t(i)];
        if (t == QAccessible::Name)
            return KTCutName(QString::fromStdString(KPNoteTitle(note)), ReadUnits);
        if (t == QAccessible::Description) {
            const std::string* text = note ? note->ktString("text") : nullptr;
            QStringList lines =
                KPBoardView::bodyOfUtf8(text ? std::string_view(*text) : std::string_view())
                    .split(QLatin1Char('\n'))
                    .mid(0, DescriptionLines);
            // The limit holds for each line by itself, so a long first line does not use up the
            // second's share.
            for (QString& line : lines) line = KTCutName(line, ReadUnits);
            return lines.join(QLatin1Char('\n')).trimmed();
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const int i = index();
        if (i < 0) return {};
        // Rounds outwards to whole pixels: a card from x 10.4 to 15.6 is reported as 10 to 16, 6
        // pixels wide.
        const QRect r = board_->rects()[size_t(i)].toAlignedRect();
        return QRect(board_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const int i = index();
        if (i < 0) {
            // A reader may still hold this card after its note has left; the flag tells it to let
            // go.
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        // The board's current card counts as focused only while the board itself has the keyboard
        // focus.
        s.focused = s.selected = board_->hasFocus() && board_->focused() == i;
        // visibleRegion leaves out what the parents clip away, so a card scrolled out of view is
        // reported as offscreen.
        const QRect seen = board_->visibleRegion().boundingRect();
        s.offscreen = s.invisible = !seen.intersects(board_->rects()[size_t(i)].toAlignedRect());
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast is needed because the result travels as void*: the action base lies at another
        // address within the object than the first base, and the caller casts straight to it.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                 : nullptr;
    }
    QStringList actionNames() const override {
        return {pressAction(), showMenuAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        const int i = index();
        if (i < 0) return;
        // The keys sent below name no card, so the board must have this one as its focused card
        // before they arrive.
        if (name == setFocusAction() || name == pressAction() || name == showMenuAction()) {
            board_->setFocus(Qt::OtherFocusReason);
            board_->setFocused(i);
            board_->scrollCardIntoView(i);
        }
        if (name == pressAction()) {
            QKeyEvent open(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // sendEvent delivers before it returns, so the event may live on the stack.
            QCoreApplication::sendEvent(board_.data(), &open);
        } else if (name == showMenuAction()) {
            QKeyEvent menu(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
            QCoreApplication::sendEvent(board_.data(), &menu);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    // Turns null when the board is deleted, which a card still held by Qt can outlive.
    QPointer<KPBoardView> board_;
    std::string id_;
};

class KPBoardListAccessible : public QAccessibleWidget {
  public:
    explicit KPBoardListAccessible(KPBoardView* board)
        : QAccessibleWidget(board, QAccessible::List) {}
    ~KPBoardListAccessible() override {
        // Qt drops an interface by itself when its QObject dies; the cards have none, so they are
        // deleted here.
        for (const auto& [id, child] : children_) QAccessible::deleteAccessibleInterface(child);
    }

    KPBoardView* board() const { return static_cast<KPBoardView*>(widget()); }

    int childCount() const override {
        // The two lists can differ in length: 5 notes with 4 rectangles give 4 children.
        return int(std::min(board()->notes().size(), board()->rects().size()));
    }
    QAccessibleInterface* child(int i) const override {
        if (i < 0 || i >= childCount()) return nullptr;
        const KTObject& note = board()->notes()[size_t(i)];
        const std::string* nid = note ? note->ktString("id") : nullptr;
        const std::string id = nid ? *nid : std::string();
        // Looked up by note id and not by position, so a card that moves in the list keeps its
        // interface.
        auto it = children_.find(id);
        if (it != children_.end())
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second))
                return iface;
        auto* iface = new KPCardAccessible(board(), id);
        // Registering hands the interface to Qt, which owns it from here on; the map keeps just
        // the id. An entry whose interface Qt no longer knows is overwritten.
        children_[id] = QAccessible::registerAccessibleInterface(iface);
        return iface;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // An interface of another kind gives a null cast and so -1.
        const auto* card = dynamic_cast<const KPCardAccessible*>(child);
        return card ? card->index() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Qt passes screen coordinates, while cardAt is asked in the board's own.
        const int i = board()->cardAt(board()->mapFromGlobal(QPoint(x, y)));
        return i >= 0 ? child(i) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const int i = board()->focused();
        return board()->hasFocus() && i >= 0 ? child(i) : nullptr;
    }

    // Lets go of the children whose notes left the board.
    void prune() {
        // erase returns the next entry, so the iterator advances by hand only when the entry
        // stays.
        for (auto it = children_.begin(); it != children_.end();) {
            if (indexOfId(board(), it->first) < 0) {
                QAccessible::deleteAccessibleInterface(it->second);
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
    }

  private:
    // Mutable because Qt declares child() const, yet children are made at the first request.
    mutable std::unordered_map<std::string, QAccessible::Id> children_;
};

// The board button: a button that also offers its menu of boards.
class KPBoardButtonAccessible : public QAccessibleWidget {
  public:
    explicit KPBoardButtonAccessible(KPBoardButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu) {}
    KPBoardButton* button() const { return static_cast<KPBoardButton*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Only the value 1 counts as pressed; other values leave the flag off.
        s.pressed = button()->pressed() == 1;
        s.hasPopup = true;
        s.checkable = true;
        s.checked = button()->on();
        return s;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            button()->click();
        else if (name == showMenuAction())
            button()->showMenu();
    }
};

// Decides by the object's real type and ignores the class name. A null result lets Qt go on to its
// other factories and its built-in interfaces.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* board = dynamic_cast<KPBoardView*>(object)) return new KPBoardListAccessible(board);
    if (auto* button = dynamic_cast<KPBoardButton*>(object))
        return new KPBoardButtonAccessible(button);
    return nullptr;
}

}  // namespace

void KPInstallAccessibleFactory() {
    // The static's initialiser runs once, so repeated calls install the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void KPBoardAccessibleChanged(KPBoardView* board) {
    // Pruning comes before the event, so a reader that responds to it finds no children of removed
    // notes.
    if (auto* list =
            dynamic_cast<KPBoardListAccessible*>(QAccessible::queryAccessibleInterface(board)))
        list->prune();
    QAccessibleEvent event(board, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

void KPBoardAccessibleFocus(KPBoardView* board, int index) {
    // Without an active accessibility client no interfaces are built, which keeps focus moves
    // cheap.
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(board);
    // An index outside the list, such as -1 for no card, gives null here and no event is sent.
    QAccessibleInterface* card = list ? list->child(index) : nullptr;
    if (!card) return;
    QAccessibleEvent event(card, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}
