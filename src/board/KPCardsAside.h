// Card pictures drawn on a thread of its own: the board hands over the sheets
// of the cards it is about to show (its first screen, while the main thread
// still has other work) and takes each picture when it paints the card. A card
// the thread has not begun yet is left to the board to draw itself. Owned by
// the board; made, asked and destroyed on the main thread; the thread it
// starts only draws the sheets it was given.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KPCardPicture.h"
#include "KPCardSheet.h"

class KPCardsAside {
  public:
    // One card to draw: its place in the list, its note's id, what it shows,
    // and the facts its picture is valid for (KPCardPicture without image).
    struct Card {
        int index = -1;
        std::string id;
        KPCardSheet sheet;
        KPCardPicture facts;
    };

    // Starts drawing the cards, from the last to the first, at the pixel ratio
    // of their facts.
    explicit KPCardsAside(std::vector<Card> cards);
    // Drops the cards not begun and waits for the one being drawn.
    ~KPCardsAside();
    KPCardsAside(const KPCardsAside&) = delete;
    KPCardsAside& operator=(const KPCardsAside&) = delete;

    // The picture of the card at `index` with that id: waits while the thread
    // draws it; none when it is not among the cards, was taken already, or
    // was not begun (it is then never drawn here). Each picture is taken once.
    std::shared_ptr<KPCardPicture> take(int index, const std::string& id);
    // Takes every picture drawn by now, with the ids of their notes.
    std::vector<std::pair<std::string, std::shared_ptr<KPCardPicture>>> takeDrawn();
    // Whether every card is among this batch's, with the same facts, and not
    // taken yet: being drawn, drawn, or still to draw.
    bool holds(const std::vector<Card>& cards) const;
    // Waits until the thread has drawn or dropped every card.
    void finish();
    // How many pictures the thread has drawn.
    size_t drawn() const;

  private:
    enum class State { Waiting, Drawing, Done, Gone };
    struct Slot {
        Card card;
        State state = State::Waiting;
        std::shared_ptr<KPCardPicture> picture;
    };

    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    size_t drawn_ = 0;
    bool ended_ = false;  // the thread has left its loop
    std::thread thread_;
};
