// The companion's commands over a session's store: load, act, print, then
// wait for the uploads as quitting does. One per run, made by main; main thread.
#pragma once

#include <optional>
#include <string>

#include "KCArgs.h"
#include "KTJSON.h"

class KCSession;

class KCCommand {
  public:
    KCCommand(KCSession& session, const KCArgs& args) : session_(session), args_(args) {}

    // Runs the command; gives the exit status: 0 done, 1 bad usage, an unknown
    // id or a refused change, 2 ark did not answer or did not take everything.
    int run();

  private:
    int act();  // the command itself, after the first load; 0 or 1
    int watch();
    int add();
    int edit();
    int color();
    int move();
    int rm();
    int boardAdd();
    int boardRename();
    int boardRm();
    int list();
    int show();
    int showBase();
    int boards();
    int status();

    // The TEXT word: itself, or standard input for "-". None with a message
    // when it cannot be read or is not UTF-8.
    std::optional<std::string> textWord(const std::string& word);
    // The live note with the id, or null with the message printed.
    KTObject noteNamed(const std::string& id);
    // Whether boards may be changed now; the message printed when not.
    bool boardsChangeable();
    // After the wait: tells what was not sent and gives 2, else the outcome.
    int concluded(int outcome, bool sent);

    KCSession& session_;
    const KCArgs& args_;
    std::optional<std::string> text_;  // the TEXT of add and edit, read before loading
};
