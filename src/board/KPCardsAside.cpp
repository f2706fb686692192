#include "KPCardsAside.h"

#include <algorithm>

KPCardsAside::KPCardsAside(std::vector<Card> cards) {
    slots_.reserve(cards.size());
    for (Card& card : cards) {
        Slot slot;
        slot.card = std::move(card);
        slots_.push_back(std::move(slot));
    }
    thread_ = std::thread([this] { run(); });
}

KPCardsAside::~KPCardsAside() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& slot : slots_)
            if (slot.state == State::Waiting) slot.state = State::Gone;
    }
    thread_.join();
}

void KPCardsAside::run() {
    // From the last card up: the board paints from the first down and draws
    // the cards not begun itself, so the two meet in the middle and neither
    // waits for the other but at the card where they meet.
    for (size_t i = slots_.size();; --i) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (i > 0 && slots_[i - 1].state != State::Waiting) --i;
        if (i == 0) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        Slot& slot = slots_[i - 1];
        slot.state = State::Drawing;
        lock.unlock();
        // The slot is this thread's alone while it is drawn.
        auto picture = std::make_shared<KPCardPicture>(slot.card.facts);
        picture->image = KPCardImage(slot.card.sheet, slot.card.facts.dpr);
        lock.lock();
        slot.picture = picture->image.isNull() ? nullptr : std::move(picture);
        slot.state = State::Done;
        ++drawn_;
        changed_.notify_all();
    }
}

std::shared_ptr<KPCardPicture> KPCardsAside::take(int index, const std::string& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.card.index != index || slot.card.id != id) continue;
        changed_.wait(lock, [&] { return slot.state != State::Drawing; });
        // One not begun is the caller's to draw now: the thread leaves it.
        std::shared_ptr<KPCardPicture> picture =
            slot.state == State::Done ? std::move(slot.picture) : nullptr;
        slot.state = State::Gone;
        return picture;
    }
    return nullptr;
}

std::vector<std::pair<std::string, std::shared_ptr<KPCardPicture>>> KPCardsAside::takeDrawn() {
    std::vector<std::pair<std::string, std::shared_ptr<KPCardPicture>>> out;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.state != State::Done) continue;
        if (slot.picture) out.emplace_back(slot.card.id, std::move(slot.picture));
        slot.state = State::Gone;
    }
    return out;
}

bool KPCardsAside::holds(const std::vector<Card>& cards) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Card& card : cards) {
        const auto same = [&card](const Slot& slot) {
            return slot.state != State::Gone && slot.card.index == card.index &&
                   slot.card.id == card.id && slot.card.facts.sameFacts(card.facts);
        };
        if (std::none_of(slots_.begin(), slots_.end(), same)) return false;
    }
    return true;
}

void KPCardsAside::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
}

size_t KPCardsAside::drawn() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return drawn_;
}
